// Small-strain shell internal forces against plate mechanics: membrane patch,
// rigid-body modes, pure bending, equilibrium, the S4R hourglass force and the
// kernels' failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_stiffness.hpp"
#include "shell_model_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace shell_fixture;
using kor::db;

constexpr double membrane = young * thick / (1.0 - poisson * poisson);
constexpr double bending = young * thick * thick * thick / (12.0 * (1.0 - poisson * poisson));

// A 2 x 2 patch on [0,2]^2 (nodes 1..9 row by row from y = 0) of S4, S4R or
// of S3 (each square split along its diagonal). The interior node 5 may be
// moved off the grid.
void build_patch(const std::string& type, double dx5, double dy5) {
  std::vector<std::array<double, 2>> xy;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      xy.push_back({1.0 * i, 1.0 * j});
  xy[4] = {1.0 + dx5, 1.0 + dy5};
  std::vector<shell_elem> elems;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int n1 = 3 * j + i + 1;
      const int n2 = n1 + 1;
      const int n3 = n1 + 4;
      const int n4 = n1 + 3;
      if (type == "S3") {
        elems.push_back({"S3", {n1, n2, n3}});
        elems.push_back({"S3", {n1, n3, n4}});
      } else {
        elems.push_back({type, {n1, n2, n3, n4}});
      }
    }
  build(xy, elems);
  ensure_state();
}

struct patch_case {
  const char* type;
  double dx5;
  double dy5;
};

void PrintTo(const patch_case& c, std::ostream* os) {
  *os << c.type << " centre node moved by (" << c.dx5 << ", " << c.dy5 << ")";
}

class shell_membrane_patch : public ::testing::TestWithParam<patch_case> {};

TEST_P(shell_membrane_patch, uniform_stretch_loads_only_the_boundary_by_n_times_half_edges) {
  const patch_case pc = GetParam();
  build_patch(pc.type, pc.dx5, pc.dy5);
  const double eps = 1.0e-4;
  for (int n = 1; n <= db.nnode; ++n)
    set_u(n, {eps * db.node_table.coord0(1, n), 0.0, 0.0, 0.0, 0.0, 0.0});
  // Through the internal-force driver, twice: strains are total and the
  // elastic section keeps no memory, so the second pass repeats the first.
  int ierr = -1;
  kor::element_compute_internal_force(ierr);
  ASSERT_EQ(ierr, 0) << element_fixture::last_message();
  const std::vector<double> first(db.global_vectors.fint.data(),
                                  db.global_vectors.fint.data() + db.ndof);
  kor::element_compute_internal_force(ierr);
  ASSERT_EQ(ierr, 0);
  for (int q = 1; q <= db.ndof; ++q)
    ASSERT_EQ(db.global_vectors.fint(q), first[q - 1]);
  const double nxx = membrane * eps;
  const double nyy = poisson * membrane * eps;
  const double tol = 1.0e-9 * nxx;
  // Tributary edge length of a boundary node: 1 at edge middles, 1/2 at corners.
  for (int n = 1; n <= 9; ++n) {
    const int i = (n - 1) % 3;
    const int j = (n - 1) / 3;
    const double ly = (j == 1) ? 1.0 : 0.5;
    const double lx = (i == 1) ? 1.0 : 0.5;
    const double fx = i == 2 ? nxx * ly : i == 0 ? -nxx * ly : 0.0;
    const double fy = j == 2 ? nyy * lx : j == 0 ? -nyy * lx : 0.0;
    EXPECT_NEAR(fint_at(n, 1), fx, tol) << "node " << n;
    EXPECT_NEAR(fint_at(n, 2), fy, tol) << "node " << n;
    for (int c = 3; c <= 6; ++c)
      EXPECT_NEAR(fint_at(n, c), 0.0, tol) << "node " << n << " component " << c;
  }
  // Every point carries the closed-form resultants, in its element's frame
  // (e1 at angle a to x), and no moment or shear.
  const auto& ip = db.integration_point_state;
  for (int e = 1; e <= db.nelem; ++e) {
    const double* x1 = &db.node_table.coord0(1, db.element_table.elem_conn(1, e));
    const double* x2 = &db.node_table.coord0(1, db.element_table.elem_conn(2, e));
    const double a = std::atan2(x2[1] - x1[1], x2[0] - x1[0]);
    const double c = std::cos(a);
    const double s = std::sin(a);
    for (int g = ip.elem_gp_start(e); g < ip.elem_gp_start(e) + ip.elem_ngp(e); ++g) {
      const auto& r = ip.shell_resultant;
      EXPECT_NEAR(r(1, g), c * c * nxx + s * s * nyy, tol);
      EXPECT_NEAR(r(2, g), s * s * nxx + c * c * nyy, tol);
      EXPECT_NEAR(r(3, g), -c * s * (nxx - nyy), tol);
      for (int k = 4; k <= 8; ++k)
        EXPECT_NEAR(r(k, g), 0.0, tol);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(shell, shell_membrane_patch,
                         ::testing::Values(patch_case{"S4", 0.1, -0.15},
                                           patch_case{"S4R", 0.1, -0.15},
                                           patch_case{"S3", 0.1, -0.15}),
                         [](const ::testing::TestParamInfo<patch_case>& info) {
                           return std::string(info.param.type);
                         });

// One element of each type in a tilted plane: a general quadrilateral for S4
// and S8, a parallelogram for S4R (its hourglass force is blind to rigid
// motion only there), a general triangle for S3 and S6.
void build_single(const std::string& type) {
  std::vector<std::array<double, 2>> c;
  if (type == "S3" || type == "S6")
    c = {{0.0, 0.0}, {2.0, 0.3}, {0.5, 1.5}};
  else if (type == "S4R")
    c = {{0.0, 0.0}, {2.0, 0.0}, {2.5, 1.2}, {0.5, 1.2}};
  else
    c = {{0.0, 0.0}, {2.0, 0.2}, {2.3, 1.5}, {-0.2, 1.1}};
  std::vector<std::array<double, 2>> xy = c;
  if (type == "S6" || type == "S8") {
    const std::size_t nc = c.size();
    for (std::size_t a = 0; a < nc; ++a) {
      const auto& p = c[a];
      const auto& q = c[(a + 1) % nc];
      xy.push_back({0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1])});
    }
  }
  std::vector<int> nodes;
  for (std::size_t a = 1; a <= xy.size(); ++a)
    nodes.push_back(static_cast<int>(a));
  build(xy, {{type, nodes}}, tilted);
  ensure_state();
}

// Rigid displacement c + w x X with rotations w at every node.
void set_rigid(const std::array<double, 3>& c, const std::array<double, 3>& w) {
  for (int n = 1; n <= db.nnode; ++n) {
    const double x = db.node_table.coord0(1, n);
    const double y = db.node_table.coord0(2, n);
    const double z = db.node_table.coord0(3, n);
    set_u(n, {c[0] + w[1] * z - w[2] * y, c[1] + w[2] * x - w[0] * z, c[2] + w[0] * y - w[1] * x,
              w[0], w[1], w[2]});
  }
}

double fint_max() {
  double m = 0.0;
  for (int k = 1; k <= db.ndof; ++k)
    m = std::fmax(m, std::fabs(db.global_vectors.fint(k)));
  return m;
}

TEST(shell_internal_force, rigid_translation_and_rotation_give_no_force_for_every_type) {
  struct motion {
    const char* name;
    std::array<double, 3> c;
    std::array<double, 3> w;
  };
  const motion motions[] = {{"translation", {1.0e-3, 2.0e-3, -1.0e-3}, {0.0, 0.0, 0.0}},
                            {"rotation", {0.0, 0.0, 0.0}, {3.0e-4, -5.0e-4, 8.0e-4}},
                            {"both", {-2.0e-3, 1.0e-3, 4.0e-3}, {-6.0e-4, 2.0e-4, 1.0e-4}}};
  for (const char* type : {"S3", "S4", "S4R", "S6", "S8"}) {
    for (const motion& m : motions) {
      build_single(type);
      set_rigid(m.c, m.w);
      all_internal_forces();
      EXPECT_LT(fint_max(), 1.0e-12 * membrane) << type << " " << m.name;
      // A deformation of the same size does load the element.
      set_u(2, {1.0e-3, 0.0, 0.0, 0.0, 0.0, 0.0});
      all_internal_forces();
      EXPECT_GT(fint_max(), 1.0e-5 * membrane) << type << " " << m.name;
    }
  }
}

// Any displacement: the nodal forces are in equilibrium (sum F = 0 and
// sum X x F + M = 0), and their work equals the integral of the resultants
// times the strains the points stored.
TEST(shell_internal_force, nodal_forces_of_any_displacement_are_in_equilibrium) {
  for (const char* type : {"S3", "S4", "S4R", "S6", "S8"}) {
    build_single(type);
    for (int n = 1; n <= db.nnode; ++n)
      set_u(n, {1e-3 * std::sin(1.0 * n), 1e-3 * std::cos(2.0 * n), 1e-3 * std::sin(3.0 * n + 1),
                1e-3 * std::cos(5.0 * n), 1e-3 * std::sin(7.0 * n), 1e-3 * std::cos(11.0 * n)});
    all_internal_forces();
    double force[3] = {0.0, 0.0, 0.0};
    double moment[3] = {0.0, 0.0, 0.0};
    for (int n = 1; n <= db.nnode; ++n) {
      const double* x = &db.node_table.coord0(1, n);
      const double f[3] = {fint_at(n, 1), fint_at(n, 2), fint_at(n, 3)};
      for (int i = 0; i < 3; ++i)
        force[i] += f[i];
      moment[0] += x[1] * f[2] - x[2] * f[1] + fint_at(n, 4);
      moment[1] += x[2] * f[0] - x[0] * f[2] + fint_at(n, 5);
      moment[2] += x[0] * f[1] - x[1] * f[0] + fint_at(n, 6);
    }
    const double scale = fint_max();
    ASSERT_GT(scale, 0.0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(force[i], 0.0, 1e-10 * scale) << type;
      EXPECT_NEAR(moment[i], 0.0, 1e-10 * scale) << type;
    }
  }
}

TEST(shell_internal_force, pure_bending_of_a_flat_s4_gives_m_equal_d_kappa) {
  struct curvature {
    double kx;
    double ky;
    double kxy;
  };
  for (const curvature k : {curvature{0.02, 0.0, 0.0}, curvature{0.0, -0.03, 0.0},
                            curvature{0.01, 0.02, 0.0}, curvature{0.0, 0.0, 0.04}}) {
    build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}});
    ensure_state();
    // kappa_xx = d th2/dx, kappa_yy = -d th1/dy, kappa_xy = d th2/dy - d th1/dx.
    for (int n = 1; n <= 4; ++n) {
      const double x = db.node_table.coord0(1, n);
      const double y = db.node_table.coord0(2, n);
      set_u(n, {0, 0, 0, -k.ky * y - 0.5 * k.kxy * x, k.kx * x + 0.5 * k.kxy * y, 0});
    }
    all_internal_forces();
    const double mxx = bending * (k.kx + poisson * k.ky);
    const double myy = bending * (k.ky + poisson * k.kx);
    const double mxy = bending * 0.5 * (1.0 - poisson) * k.kxy;
    const auto& r = db.integration_point_state.shell_resultant;
    double work = 0.0;
    for (int g = 1; g <= 4; ++g) {
      EXPECT_NEAR(r(4, g), mxx, 1e-12 * bending);
      EXPECT_NEAR(r(5, g), myy, 1e-12 * bending);
      EXPECT_NEAR(r(6, g), mxy, 1e-12 * bending);
      for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(r(i, g), 0.0);
      const auto& st = db.integration_point_state;
      // The unit square has detJ = 1/4 at unit weights.
      work += 0.25 *
              (r(4, g) * st.statev(10, g) + r(5, g) * st.statev(11, g) +
               r(6, g) * st.statev(12, g) + r(7, g) * st.strain(5, g) + r(8, g) * st.strain(6, g));
    }
    double fu = 0.0;
    for (int q = 1; q <= db.ndof; ++q)
      fu += db.global_vectors.fint(q) * db.global_vectors.u(q);
    EXPECT_NEAR(fu, work, 1e-12 * std::fabs(work));
    // No force or moment on the normal rotation of a flat shell.
    for (int n = 1; n <= 4; ++n)
      EXPECT_EQ(fint_at(n, 6), 0.0);
  }
}

TEST(shell_internal_force, s4r_hourglass_force_is_the_element_matrix_hourglass_term) {
  // The explicit force and the implicit matrix share one hourglass term: on
  // the w, theta and in-plane patterns the force of a unit square equals
  // K q of the element matrix less the centre point's own part, which these
  // patterns do not strain.
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4R", {1, 2, 3, 4}}});
  ensure_state();
  const double c = 1.0e-3;
  const double h[4] = {1.0, -1.0, 1.0, -1.0};
  for (int comp : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(comp);
    for (int n = 1; n <= 4; ++n) {
      std::array<double, 6> u{};
      u[static_cast<std::size_t>(comp - 1)] = c * h[n - 1];
      set_u(n, u);
    }
    all_internal_forces();
    kor::array1<int> dofs(24, 0);
    kor::array2<double> ke(24, 24, 0.0);
    int n_dof = 0, ierr = -1;
    kor::element_linear_stiffness(1, dofs, n_dof, ke, ierr);
    ASSERT_EQ(ierr, 0);
    std::array<double, 24> kq{};
    double fmax = 0.0;
    for (int i = 1; i <= 24; ++i) {
      for (int n = 1; n <= 4; ++n)
        kq[static_cast<std::size_t>(i - 1)] += ke(i, 6 * (n - 1) + comp) * c * h[n - 1];
      fmax = std::max(fmax, std::abs(kq[static_cast<std::size_t>(i - 1)]));
    }
    EXPECT_GT(fmax, 0.0); // every pattern is resisted
    for (int i = 1; i <= 24; ++i) {
      const int node = (i - 1) / 6 + 1, cmp = (i - 1) % 6 + 1;
      if (cmp == 6) continue; // the drilling penalty is the matrix's own
      EXPECT_NEAR(fint_at(node, cmp), kq[static_cast<std::size_t>(i - 1)], 1e-9 * fmax);
    }
  }
}

TEST(shell_internal_force, failures_stop_the_kernel_before_any_force_is_added) {
  struct fail_case {
    const char* type;
    std::function<void()> spoil;
    int code;
    const char* message;
  };
  auto& et = db.element_table;
  auto& mt = db.material_table;
  auto move_node = [](int n, double x, double y) { element_fixture::set_node(n, x, y, 0.0); };
  const fail_case cases[] = {
      {"S4R", [&] { et.elem_nnode(1) = 5; }, 2000, "S4 element must have 4 nodes"},
      {"S3", [&] { et.elem_mat(1) = 0; }, 3000, "S3 element has invalid material index"},
      {"S6", [&] { et.elem_sec(1) = 0; }, 1000, "S6 element has invalid section index"},
      {"S8", [&] { mt.mat_e(1) = 0.0; }, 3000, "S8 elastic modulus must be positive"},
      {"S4", [&] { mt.mat_nu(1) = 0.5; }, 3000, "S4 Poisson ratio must be in (-1,0.5)"},
      {"S3", [&] { mt.mat_nu(1) = -1.0; }, 3000, "S3 Poisson ratio must be in (-1,0.5)"},
      {"S4", [&] { mt.mat_nu(1) = 0.4999; }, 0, ""},
      {"S4", [&] { db.section_table.section_thickness(1) = 0.0; }, 1000,
       "S4 section thickness must be positive"},
      {"S4", [&] { move_node(2, 0.0, 0.0); }, 2000, "S4 has coincident first edge nodes"},
      {"S4",
       [&] {
         move_node(3, 2.0, 0.0);
         move_node(4, 3.0, 0.0);
       },
       2000, "S4 local basis is singular"},
      {"S4",
       [&] {
         move_node(3, 0.0, 1.0);
         move_node(4, 1.0, 1.0);
       },
       2000, "S4 element has non-positive Jacobian"},
      {"S3", [&] { move_node(3, 2.0, 0.0); }, 2000, "S3 local basis is singular"},
      {"S8", [&] { move_node(2, 0.0, 0.0); }, 2000,
       "quadrilateral shell has coincident first edge nodes"},
      {"S6", [&] { move_node(3, 2.0, 0.0); }, 2000, "triangular shell local basis is singular"},
      {"S4", [&] { mt.mat_plastic_model(1) = "MOHR_COULOMB"; }, 3000,
       "shell resultants support ELASTIC, J2 and J2_JC materials"},
      {"S4", [&] { mt.mat_plastic_model(1) = "J2"; }, 9000,
       "plastic shell integration point has no through-thickness layer state"}};
  for (const fail_case& fc : cases) {
    const std::string type = fc.type;
    if (type == "S3" || type == "S6") {
      std::vector<std::array<double, 2>> xy = {{0, 0}, {1, 0}, {0, 1}};
      if (type == "S6") xy.insert(xy.end(), {{0.5, 0}, {0.5, 0.5}, {0, 0.5}});
      build(xy, {{type,
                  type == "S3" ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 2, 3, 4, 5, 6}}});
    } else {
      std::vector<std::array<double, 2>> xy = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      std::vector<int> nodes = {1, 2, 3, 4};
      if (type == "S8") {
        xy.insert(xy.end(), {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}});
        nodes = {1, 2, 3, 4, 5, 6, 7, 8};
      }
      build(xy, {{type, nodes}});
    }
    ensure_state();
    for (int n = 1; n <= db.nnode; ++n)
      set_u(n, {1e-3 * n, 0, 2e-3, 1e-4, 0, 0});
    fc.spoil();
    for (int q = 1; q <= db.ndof; ++q)
      db.global_vectors.fint(q) = 0.0;
    int ierr = -1;
    internal_force(1, ierr);
    EXPECT_EQ(ierr, fc.code) << fc.message;
    if (fc.code != 0) {
      EXPECT_EQ(kor_test::last_error_message(), fc.message);
      EXPECT_EQ(fint_max(), 0.0) << fc.message;
    }
  }
}

TEST(shell_internal_force, nodes_without_equations_receive_nothing) {
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}});
  ensure_state();
  for (int n = 1; n <= 4; ++n)
    set_u(n, {1e-3 * n, -2e-4 * n, 1e-3, 1e-4 * n, 2e-4, 0});
  // Node 3 loses its rotation equations and node 4 all of them: node 3 gets
  // forces only, node 4 nothing, and their old equations stay untouched.
  int dropped[9];
  int k = 0;
  for (int c = 4; c <= 6; ++c) {
    dropped[k++] = db.dof_table.dof_id(c, 3);
    db.dof_table.dof_id(c, 3) = 0;
  }
  for (int c = 1; c <= 6; ++c) {
    dropped[k++] = db.dof_table.dof_id(c, 4);
    db.dof_table.dof_id(c, 4) = 0;
  }
  all_internal_forces();
  double total = 0.0;
  for (int c = 1; c <= 3; ++c)
    total += std::fabs(fint_at(3, c));
  EXPECT_GT(total, 0.0);
  for (int eq : dropped)
    EXPECT_EQ(db.global_vectors.fint(eq), 0.0);
}

} // namespace
