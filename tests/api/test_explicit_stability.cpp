// The automatic explicit time step is stable for every element type: free
// and clamped, one element and a small distorted mesh, 20,000 steps from a
// velocity field that meets every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_control.hpp"
#include "element/dense_matrix_checks.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"
#include "support/assembled_stiffness.hpp"
#include "support/element_meshes.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::control;
using kor::db;
using kor_test::last_error_message;
using kor_test::mesh;

// n x 1 x 1 bricks of a 2 x 1 x 1 box (n = 1 or 2), the middle face's
// nodes moved when distorted; or n x n quadrilaterals of a 10 x 10 plate,
// its centre node moved.
mesh linear_base(bool shell, int n, bool distorted) {
  mesh m;
  if (shell) {
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const bool inner = i > 0 && i < n && j > 0 && j < n;
        m.x.push_back({10.0 * i / n + (inner && distorted ? 1.3 : 0.0),
                       10.0 * j / n + (inner && distorted ? -0.8 : 0.0), 0.0});
      }
    auto id = [n](int i, int j) { return 1 + i + (n + 1) * j; };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        m.elements.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    return m;
  }
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= n; ++i) {
        const bool middle = i > 0 && i < n && distorted;
        m.x.push_back({2.0 * i / n + (middle ? 0.25 * (j - k) : 0.0),
                       1.0 * j + (middle ? 0.1 * k : 0.0), 1.0 * k});
      }
  auto id = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + 2 * k); };
  for (int i = 0; i < n; ++i)
    m.elements.push_back({id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0), id(i, 0, 1),
                          id(i + 1, 0, 1), id(i + 1, 1, 1), id(i, 1, 1)});
  return m;
}

// A lone tetrahedron or triangle, slanted, one face or edge on x = 0: the
// base cut above gives six tetrahedra or two triangles, whose mesh is slower
// than its stiffest element.
mesh lone_simplex(bool shell) {
  mesh m;
  if (shell) {
    m.x = {{0.0, 0.0, 0.0}, {10.0, 2.0, 0.0}, {0.0, 8.0, 0.0}};
    m.elements = {{1, 2, 3}};
  } else {
    m.x = {{0.0, 0.0, 0.0}, {2.0, 0.1, 0.2}, {0.0, 1.0, 0.0}, {0.0, 0.3, 1.0}};
    m.elements = {{1, 2, 3, 4}};
  }
  return m;
}

bool is_simplex(const std::string& type) {
  return type == "C3D4" || type == "C3D10" || type == "S3" || type == "S6";
}

// n = 0: a lone simplex.
mesh build_mesh(const std::string& type, int n, bool distorted) {
  const bool shell = type[0] == 'S';
  return kor_test::cut_to_type(type,
                               n == 0 ? lone_simplex(shell) : linear_base(shell, n, distorted));
}

struct stability_case {
  const char* type;
  int n;
  bool distorted;
  bool clamped;
};

void PrintTo(const stability_case& c, std::ostream* os) {
  *os << c.type
      << (c.n == 0   ? " lone element"
          : c.n == 1 ? " one base element"
                     : " mesh")
      << (c.distorted ? " distorted" : "") << (c.clamped ? " clamped" : " free");
}

class explicit_stability : public kor_test::facade_session {
protected:
  // Reads and builds the deck of the case, with its lumped mass and the
  // automatic step dt.
  void start(const stability_case& c, double& dt) {
    TearDown();
    SetUp();
    dir_.write("deck.inp",
               kor_test::mesh_deck(c.type, build_mesh(c.type, c.n, c.distorted), c.clamped));
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
    dt = 0.0;
    if (ierr == 0) kor::kor_estimate_stable_dt(dt, ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << last_error_message();
    ASSERT_GT(dt, 0.0);
  }
};

TEST_F(explicit_stability, the_automatic_step_bounds_the_highest_frequency_of_every_type) {
  // The highest frequency of the whole free model, from the eigenvalues of
  // its assembled stiffness against its lumped mass: the step is at most
  // 0.8 x 2 / omega_max, and for a lone element not far below it.
  for (const char* type :
       {"C3D4", "C3D8", "C3D8R", "C3D10", "C3D20", "S3", "S4", "S4R", "S6", "S8"})
    for (const int n : {0, 1, 2}) {
      const bool simplex = is_simplex(type);
      if (n == 0 && !simplex) continue;
      const stability_case c{type, n, n == 2, false};
      SCOPED_TRACE(::testing::PrintToString(c));
      double dt = 0.0;
      ASSERT_NO_FATAL_FAILURE(start(c, dt));
      int order = 0;
      std::vector<double> k = kor_test::assembled_stiffness(false, order);
      ASSERT_EQ(order, db.ndof);
      for (int j = 0; j < order; ++j)
        for (int i = 0; i < order; ++i)
          k[static_cast<std::size_t>(j * order + i)] /=
              std::sqrt(db.global_vectors.mass_diag(i + 1) * db.global_vectors.mass_diag(j + 1));
      const std::vector<double> ev = dense_check::symmetric_eigenvalues(k, order);
      const double limit = 0.8 * 2.0 / std::sqrt(ev.back());
      EXPECT_LE(dt, limit * (1.0 + 1e-9));
      if (n == 0 || (n == 1 && !simplex)) {
        EXPECT_GE(dt, 0.97 * limit);
      }
    }
}

TEST_F(explicit_stability, every_type_runs_twenty_thousand_steps_at_the_automatic_step) {
  std::vector<stability_case> cases;
  for (const char* type :
       {"C3D4", "C3D8", "C3D8R", "C3D10", "C3D20", "S3", "S4", "S4R", "S6", "S8"})
    for (const bool clamped : {false, true}) {
      cases.push_back({type, 1, false, clamped});
      cases.push_back({type, 2, true, clamped});
      if (is_simplex(type)) cases.push_back({type, 0, false, clamped});
    }
  for (const stability_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    double dt = 0.0;
    ASSERT_NO_FATAL_FAILURE(start(c, dt));
    int ierr = 0;
    // A velocity field with a share of every mode, on every equation.
    auto& g = db.global_vectors;
    unsigned state = 12345u;
    for (int i = 1; i <= db.ndof; ++i) {
      state = state * 1103515245u + 12345u;
      g.v(i) = 1.0e-3 * (static_cast<double>((state >> 8) % 2001u) / 1000.0 - 1.0);
    }
    // At a sampled step n: u_n and the half-step velocities on both sides.
    // H = 1/2 v(n-1/2) M v(n+1/2) + 1/2 u_n K u_n is what central differences
    // conserve; P = 1/2 v(n+1/2) M v(n+1/2) + 1/2 u_n K u_n is positive and
    // stays within 1 / (1 - (omega dt / 2)^2) of H while the step is stable.
    std::vector<double> u_n(static_cast<std::size_t>(db.ndof) + 1);
    std::vector<double> vh_before(static_cast<std::size_t>(db.ndof) + 1);
    double h_first = 0.0, h_low = 1e300, h_high = -1e300, p_first = 0.0, p_top = 0.0;
    bool finite = true;
    for (int step = 1; step <= 20000 && finite; ++step) {
      const bool sample = step == 2 || step % 100 == 0;
      if (sample)
        for (int i = 1; i <= db.ndof; ++i) {
          u_n[static_cast<std::size_t>(i)] = g.u(i);
          vh_before[static_cast<std::size_t>(i)] = g.vhalf(i);
        }
      kor::kor_advance_explicit(dt, ierr);
      if (ierr != 0) { // a blown-up state is refused by the step
        ADD_FAILURE() << "step " << step << ": " << last_error_message();
        finite = false;
        break;
      }
      if (!sample) continue;
      double h = 0.0, p = 0.0;
      for (int i = 1; i <= db.ndof; ++i) {
        const double strain = 0.5 * u_n[static_cast<std::size_t>(i)] * g.fint(i);
        h += 0.5 * g.mass_diag(i) * vh_before[static_cast<std::size_t>(i)] * g.vhalf(i) + strain;
        p += 0.5 * g.mass_diag(i) * g.vhalf(i) * g.vhalf(i) + strain;
      }
      finite = std::isfinite(p);
      if (step == 2) {
        h_first = h;
        p_first = p;
      }
      h_low = std::min(h_low, h);
      h_high = std::max(h_high, h);
      p_top = std::max(p_top, p);
    }
    EXPECT_TRUE(finite);
    if (!finite) continue;
    EXPECT_GT(h_first, 0.0);
    if (finite) {
      // No work is done on the free or clamped element: its energy stays,
      // at every sampled step.
      EXPECT_NEAR(h_low / h_first, 1.0, 0.01);
      EXPECT_NEAR(h_high / h_first, 1.0, 0.01);
      // An unstable mode grows without bound over 20,000 steps.
      EXPECT_LT(p_top, 4.0 * p_first) << p_top << " from " << p_first;
    }
  }
}

// A free steel cube of one C3D8 (10 mm) whose four base nodes rest on an
// analytical plane through springs of k per node: the spring adds k / m to
// the element's highest eigenvalue, m = rho V / 8 the lumped mass of a
// corner, so the step is safety x 2 / sqrt(omega_e^2 + k / m) with omega_e
// the element's own estimate (the step without the pair). k is chosen so
// that both terms count alike; the step stays below the highest frequency
// of the assembled element and springs.
TEST_F(explicit_stability, contact_springs_shorten_the_step_by_their_stiffness_on_the_nodes_mass) {
  const double rho = 7.85e-9, side = 10.0, k = 1.0e6;
  std::string deck = "*NODE\n";
  for (int n = 0; n < 8; ++n)
    deck += std::to_string(n + 1) + ", " + std::to_string(((n + 1) / 2 % 2) * side) + ", " +
            std::to_string((n / 2 % 2) * side) + ", " + std::to_string((n / 4) * side) + "\n";
  deck += "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
          "*NSET, NSET=BASE\n1, 2, 3, 4\n"
          "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
          "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n*DYNAMIC\n1.0e-4\n";
  const std::string pair = "*SURFACE, NAME=FLOOR, TYPE=ANALYTICAL\nPLANE, 0.0, 0.0, 1.0, 0.0\n"
                           "*CONTACT PAIR, SLAVE=BASE, MASTER=FLOOR, PENALTY=1.0e6\n";
  auto estimate = [&](const std::string& d) {
    TearDown();
    SetUp();
    dir_.write("deck.inp", d);
    int ierr = -1;
    double dt = 0.0;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
    if (ierr == 0) kor::kor_estimate_stable_dt(dt, ierr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ierr, 0) << last_error_message();
    return dt;
  };
  const double dt_element = estimate(deck);
  const double dt = estimate(deck + pair);
  const double safety = control.stable_dt_safety;
  ASSERT_GT(dt_element, 0.0);
  const double omega_e = 2.0 * safety / dt_element;
  const double m = rho * side * side * side / 8.0;
  ASSERT_NEAR(db.global_vectors.mass_diag(1), m, 1e-12 * m);
  EXPECT_GT(k / m, 0.3 * omega_e * omega_e); // the springs matter
  EXPECT_NEAR(dt, safety * 2.0 / std::sqrt(omega_e * omega_e + k / m), 1e-12 * dt);
  // The assembled element with the springs along z at the base.
  int order = 0;
  std::vector<double> kmat = kor_test::assembled_stiffness(false, order);
  ASSERT_EQ(order, 24);
  for (int node = 1; node <= 4; ++node) {
    const int eq = db.dof_table.dof_id(3, node) - 1;
    kmat[static_cast<std::size_t>(eq * order + eq)] += k;
  }
  for (int j = 0; j < order; ++j)
    for (int i = 0; i < order; ++i)
      kmat[static_cast<std::size_t>(j * order + i)] /=
          std::sqrt(db.global_vectors.mass_diag(i + 1) * db.global_vectors.mass_diag(j + 1));
  const std::vector<double> ev = dense_check::symmetric_eigenvalues(kmat, order);
  EXPECT_LE(dt, safety * 2.0 / std::sqrt(ev.back()) * (1.0 + 1e-9));
}

} // namespace
