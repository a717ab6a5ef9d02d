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

#include "analysis/static_decks.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::control;
using kor::db;
using kor_test::last_error_message;

using kor_test::prism;

std::string num(double v) {
  return prism::num(v);
}

struct mesh {
  std::vector<std::array<double, 3>> x;
  std::vector<std::vector<int>> elements; // 1-based node numbers
};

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

double tet_volume(const mesh& m, const std::vector<int>& t) {
  const auto& a = m.x[static_cast<std::size_t>(t[0] - 1)];
  double d[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      d[r][c] = m.x[static_cast<std::size_t>(t[static_cast<std::size_t>(r + 1)] - 1)]
                   [static_cast<std::size_t>(c)] -
                a[static_cast<std::size_t>(c)];
  return d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
         d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
         d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
}

// The base cut into the type's shapes, with mid-side nodes for quadratic
// types in the catalogue's edge order.
mesh build_mesh(const std::string& type, int n, bool distorted) {
  const bool shell = type[0] == 'S';
  mesh m = linear_base(shell, n, distorted);
  if (type == "C3D4" || type == "C3D10") {
    std::vector<std::vector<int>> tets;
    for (const auto& h : m.elements) {
      const int cut[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6},
                             {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
      for (const auto& c : cut) {
        std::vector<int> t = {h[static_cast<std::size_t>(c[0])], h[static_cast<std::size_t>(c[1])],
                              h[static_cast<std::size_t>(c[2])], h[static_cast<std::size_t>(c[3])]};
        if (tet_volume(m, t) < 0.0) std::swap(t[1], t[2]);
        tets.push_back(t);
      }
    }
    m.elements = tets;
  }
  if (type == "S3" || type == "S6") {
    std::vector<std::vector<int>> tris;
    for (const auto& q : m.elements) {
      tris.push_back({q[0], q[1], q[2]});
      tris.push_back({q[0], q[2], q[3]});
    }
    m.elements = tris;
  }
  const auto* edges = type == "C3D20"   ? &kor::element_lists::hex_edges
                      : type == "C3D10" ? &kor::element_lists::tet_edges
                      : type == "S6"    ? &kor::element_lists::tri_edges
                      : type == "S8"    ? &kor::element_lists::quad_edges
                                        : nullptr;
  const int nedge = type == "C3D20" ? 12 : type == "C3D10" ? 6 : type == "S6" ? 3 : 4;
  if (edges != nullptr) {
    std::map<std::pair<int, int>, int> mid;
    for (auto& e : m.elements) {
      const std::vector<int> corners = e;
      for (int k = 0; k < nedge; ++k) {
        const int a =
            corners[static_cast<std::size_t>((*edges)[static_cast<std::size_t>(k)][0] - 1)];
        const int b =
            corners[static_cast<std::size_t>((*edges)[static_cast<std::size_t>(k)][1] - 1)];
        const auto key = std::minmax(a, b);
        auto it = mid.find(key);
        if (it == mid.end()) {
          std::array<double, 3> p{};
          for (int c = 0; c < 3; ++c)
            p[static_cast<std::size_t>(c)] =
                0.5 * (m.x[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(c)] +
                       m.x[static_cast<std::size_t>(b - 1)][static_cast<std::size_t>(c)]);
          m.x.push_back(p);
          it = mid.emplace(key, static_cast<int>(m.x.size())).first;
        }
        e.push_back(it->second);
      }
    }
  }
  return m;
}

std::string deck_of(const std::string& type, const mesh& m, bool clamped) {
  const bool shell = type[0] == 'S';
  std::string d = "*NODE\n";
  for (std::size_t i = 0; i < m.x.size(); ++i)
    d += std::to_string(i + 1) + ", " + num(m.x[i][0]) + ", " + num(m.x[i][1]) + ", " +
         num(m.x[i][2]) + "\n";
  d += "*ELEMENT, TYPE=" + type + ", ELSET=ALL\n";
  for (std::size_t e = 0; e < m.elements.size(); ++e) {
    d += std::to_string(e + 1);
    for (std::size_t k = 0; k < m.elements[e].size(); ++k)
      d += ", " + std::to_string(m.elements[e][k]);
    d += "\n";
  }
  d += "*MATERIAL, NAME=M\n*DENSITY\n7.85e-9\n*ELASTIC\n210000, 0.3\n";
  d += shell ? "*SHELL SECTION, ELSET=ALL, MATERIAL=M\n1.0\n"
             : "*SOLID SECTION, ELSET=ALL, MATERIAL=M\n";
  if (clamped) {
    d += "*NSET, NSET=X0\n";
    for (std::size_t i = 0; i < m.x.size(); ++i)
      if (m.x[i][0] == 0.0) d += std::to_string(i + 1) + "\n";
    d += shell ? "*BOUNDARY\nX0, 1, 6\n" : "*BOUNDARY\nX0, 1, 3\n";
  }
  return d;
}

struct stability_case {
  const char* type;
  int n;
  bool distorted;
  bool clamped;
};

void PrintTo(const stability_case& c, std::ostream* os) {
  *os << c.type << (c.n == 1 ? " one element" : " mesh") << (c.distorted ? " distorted" : "")
      << (c.clamped ? " clamped" : " free");
}

class explicit_stability : public kor_test::facade_session {};

TEST_F(explicit_stability, every_type_runs_twenty_thousand_steps_at_the_automatic_step) {
  std::vector<stability_case> cases;
  for (const char* type :
       {"C3D4", "C3D8", "C3D8R", "C3D10", "C3D20", "S3", "S4", "S4R", "S6", "S8"})
    for (const bool clamped : {false, true}) {
      cases.push_back({type, 1, false, clamped});
      cases.push_back({type, 2, true, clamped});
    }
  for (const stability_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    TearDown();
    SetUp();
    dir_.write("deck.inp", deck_of(c.type, build_mesh(c.type, c.n, c.distorted), c.clamped));
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    if (ierr == 0) kor::kor_compute_lumped_mass(ierr);
    double dt = 0.0;
    if (ierr == 0) kor::kor_estimate_stable_dt(dt, ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << last_error_message();
    ASSERT_GT(dt, 0.0);
    // A velocity field with a share of every mode, on every equation.
    auto& g = db.global_vectors;
    unsigned state = 12345u;
    for (int i = 1; i <= db.ndof; ++i) {
      state = state * 1103515245u + 12345u;
      g.v(i) = 1.0e-3 * (static_cast<double>((state >> 8) % 2001u) / 1000.0 - 1.0);
    }
    const auto energy = [&] {
      double e = 0.0;
      for (int i = 1; i <= db.ndof; ++i)
        e += 0.5 * g.mass_diag(i) * g.vhalf(i) * g.vhalf(i) + 0.5 * g.u(i) * g.fint(i);
      return e;
    };
    double first = 0.0;
    double top = 0.0;
    bool finite = true;
    for (int step = 1; step <= 20000 && finite; ++step) {
      kor::kor_advance_explicit(dt, ierr);
      ASSERT_EQ(ierr, 0) << last_error_message();
      if (step % 100 != 0 && step != 1) continue;
      const double e = energy();
      finite = std::isfinite(e);
      if (step == 1) first = e;
      top = std::max(top, e);
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(first, 0.0);
    // Central differences keep their energy within the factor
    // 1 / (1 - (omega dt / 2)^2) of its start; an unstable mode grows
    // without bound over 20,000 steps.
    if (finite) EXPECT_LT(top, 4.0 * first) << top << " from " << first;
  }
}

} // namespace
