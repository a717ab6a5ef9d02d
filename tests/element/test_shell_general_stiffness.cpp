// S6 and S8 stiffness: zero-energy modes, integrated area, a cantilever strip
// under a tip moment (exact) and a tip shear (Timoshenko beam), the frame
// choices and the failures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "shell_stiffness_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace shell_stiff_fixture;
using kor::control;
using kor::db;

class shell_general_stiffness : public shell_stiffness_test {};

struct general_case {
  const char* type;
  std::vector<std::array<double, 2>> xy;
  double area;
};

// Straight-edged elements with mid-side nodes at the edge midpoints.
std::vector<general_case> straight_elements() {
  const std::array<double, 2> p1{0.0, 0.0}, p2{1.4, 0.1}, p3{1.1, 1.2}, p4{-0.2, 0.9};
  auto midpoint = [](std::array<double, 2> a, std::array<double, 2> b) {
    return std::array<double, 2>{0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])};
  };
  const double tri = 0.5 * ((p2[0] - p1[0]) * (p3[1] - p1[1]) - (p3[0] - p1[0]) * (p2[1] - p1[1]));
  const double quad = 0.5 * ((p3[0] - p1[0]) * (p4[1] - p2[1]) - (p4[0] - p2[0]) * (p3[1] - p1[1]));
  return {{"S6", {p1, p2, p3, midpoint(p1, p2), midpoint(p2, p3), midpoint(p3, p1)}, tri},
          {"S8",
           {p1, p2, p3, p4, midpoint(p1, p2), midpoint(p2, p3), midpoint(p3, p4), midpoint(p4, p1)},
           quad}};
}

std::vector<int> first_nodes(std::size_t n) {
  std::vector<int> v;
  for (std::size_t i = 1; i <= n; ++i)
    v.push_back(static_cast<int>(i));
  return v;
}

TEST_F(shell_general_stiffness, full_rule_leaves_exactly_the_six_rigid_modes) {
  // With drilling the rigid rotation about e3 is resisted, and the in-plane
  // rotation of the translations alone takes its place; without it each
  // node's rotation about e3 adds one more zero mode.
  for (const general_case& c : straight_elements())
    for (const double drill : {1.0e-4, 0.0}) {
      control.shell_drilling_stiffness_factor = drill;
      shell_fixture::build(c.xy, {{c.type, first_nodes(c.xy.size())}}, shell_fixture::tilted);
      db.material_table.mat_e(1) = 1000.0;
      db.section_table.section_thickness(1) = 0.1;
      const element_matrix m = stiffness_of(1);
      ASSERT_EQ(m.n, 6 * static_cast<int>(c.xy.size()));
      EXPECT_LE(dense_check::asymmetry(m.k, m.n), 1e-14 * dense_check::max_abs(m.k));
      const int expected = drill > 0.0 ? 6 : 6 + static_cast<int>(c.xy.size());
      EXPECT_EQ(dense_check::zero_eigenvalue_count(m.k, m.n), expected) << c.type << " " << drill;
    }
}

TEST_F(shell_general_stiffness, drilling_stiffness_uses_the_integrated_area) {
  for (const general_case& c : straight_elements()) {
    kor::control_set_defaults();
    shell_fixture::build(c.xy, {{c.type, first_nodes(c.xy.size())}}, shell_fixture::tilted);
    stiffness_of(1);
    const double coeff_mem = shell_fixture::young * shell_fixture::thick /
                             (1.0 - shell_fixture::poisson * shell_fixture::poisson);
    const double kdrill = 1.0e-4 * coeff_mem * c.area;
    EXPECT_NEAR(control.shell_stability_last_drilling, kdrill, 1e-12 * kdrill) << c.type;
    EXPECT_NEAR(control.shell_stability_max_drilling, kdrill, 1e-12 * kdrill);
    EXPECT_EQ(control.shell_stab_last_shear_scale, 1.0);
    EXPECT_EQ(control.shell_stability_min_shear_scale, 1.0);
    EXPECT_EQ(control.shell_stability_last_elem, 1);
  }
  // The straight-edged S6 has detJ = 2A at every point.
  const general_case s6 = straight_elements()[0];
  shell_fixture::build(s6.xy, {{"S6", first_nodes(6)}}, shell_fixture::tilted);
  kor::shell_frame basis;
  kor::shell_xloc20 xloc;
  int ierr = -1;
  kor::shell_general_basis_linear(1, 6, false, basis, xloc, ierr);
  ASSERT_EQ(ierr, 0);
  for (const std::array<double, 3> r :
       {std::array<double, 3>{1.0 / 6.0, 1.0 / 6.0, 0.0},
        std::array<double, 3>{2.0 / 3.0, 1.0 / 6.0, 0.0}, std::array<double, 3>{0.2, 0.7, 0.0}}) {
    double n[6], dx[6], dy[6], detj = 0.0;
    kor::shell_general_shape_xy_linear("S6", 6, xloc, r.data(), n, dx, dy, detj, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_NEAR(detj, 2.0 * s6.area, 1e-14);
    double sum = 0.0, slope = 0.0;
    for (int a = 0; a < 6; ++a) {
      sum += n[a];
      slope += dx[a] * xloc(1, a + 1);
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    EXPECT_NEAR(slope, 1.0, 1e-13);
  }
}

// A strip of nx cells on [0, length] x [0, 1] clamped at x = 0, with the tip
// load of total (moment about y, force along z) spread over the tip edge as
// the consistent loads of a quadratic edge, 1/6, 2/3, 1/6 of each element edge.
struct strip_result {
  double theta;
  double w;
};

strip_result cantilever_tip(const std::string& type, int nx, double length, double thickness,
                            double moment, double force) {
  build_grid(type, nx, 1, length, 1.0);
  db.material_table.mat_e(1) = 1.0e6;
  db.material_table.mat_nu(1) = 0.0;
  db.section_table.section_thickness(1) = thickness;
  std::vector<int> root;
  int tip_corner_low = 0, tip_corner_high = 0, tip_mid = 0;
  for (int node = 1; node <= db.nnode; ++node) {
    const double x = db.node_table.coord0(1, node), y = db.node_table.coord0(2, node);
    if (x == 0.0) root.push_back(node);
    if (x == length && y == 0.0) tip_corner_low = node;
    if (x == length && y == 1.0) tip_corner_high = node;
    if (x == length && y == 0.5) tip_mid = node;
  }
  std::vector<double> f(static_cast<std::size_t>(db.ndof), 0.0);
  const double share[3] = {1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0};
  const int tip[3] = {tip_corner_low, tip_mid, tip_corner_high};
  for (int k = 0; k < 3; ++k) {
    f[static_cast<std::size_t>(db.dof_table.dof_id(5, tip[k]) - 1)] += share[k] * moment;
    f[static_cast<std::size_t>(db.dof_table.dof_id(3, tip[k]) - 1)] += share[k] * force;
  }
  const std::vector<double> u = solve_clamped(global_stiffness(), f, root);
  return {dof_value(u, tip_mid, 5), dof_value(u, tip_mid, 3)};
}

TEST_F(shell_general_stiffness, tip_moment_on_a_cantilever_strip_gives_the_beam_result_exactly) {
  // Constant curvature M / EI lies in the quadratic fields: theta = M L / EI,
  // w = -M L^2 / (2 EI) at the tip (nu = 0, so the strip bends as a beam).
  const double length = 4.0, t = 0.1, moment = 2.0;
  const double ei = 1.0e6 * t * t * t / 12.0;
  for (const char* type : {"S6", "S8"}) {
    const strip_result r = cantilever_tip(type, 3, length, t, moment, 0.0);
    EXPECT_NEAR(r.theta, moment * length / ei, 1e-9 * moment * length / ei) << type;
    EXPECT_NEAR(r.w, -moment * length * length / (2.0 * ei), 1e-9 * moment * length * length / ei)
        << type;
  }
}

TEST_F(shell_general_stiffness, tip_shear_on_an_s8_strip_approaches_the_timoshenko_beam) {
  // w = P L^3 / (3 EI) + P L / (k G A), k = 5/6, nu = 0.
  const double length = 4.0, t = 0.4, force = 10.0;
  const double ei = 1.0e6 * t * t * t / 12.0;
  const double kga = 5.0 / 6.0 * 0.5e6 * t;
  const double beam = force * length * length * length / (3.0 * ei) + force * length / kga;
  // The fully integrated element is slightly stiff on a coarse mesh and
  // converges from below.
  double previous = 0.0;
  for (const int nx : {2, 4, 8}) {
    const strip_result r = cantilever_tip("S8", nx, length, t, 0.0, force);
    const double tol = nx == 2 ? 0.05 : (nx == 4 ? 0.01 : 0.001);
    EXPECT_LT(std::abs(r.w - beam), tol * beam) << nx;
    EXPECT_GT(r.w, previous) << nx;
    previous = r.w;
  }
}

TEST_F(shell_general_stiffness, frame_follows_the_corner_nodes) {
  struct frame_case {
    const char* type;
    std::vector<std::array<double, 3>> x;
    int ierr;
    const char* message;
    std::array<double, 3> e3;
  };
  const std::array<double, 3> z{0.0, 0.0, 1.0};
  const frame_case cases[] = {
      // Nodes 1, 2, 4 on a line: the diagonal to node 3 gives the normal.
      {"S8",
       {{0, 0, 0},
        {1, 0, 0},
        {1, 1, 0},
        {2, 0, 0},
        {0.5, 0, 0},
        {1, 0.5, 0},
        {1.5, 0.5, 0},
        {1, 0, 0}},
       0,
       "",
       z},
      {"S8",
       {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 0, 0}, {0.5, 0, 0}, {2, 0, 0}, {2.5, 0, 0}, {1, 0, 0}},
       2000,
       "shell stiffness local basis is singular",
       z},
      // An S6 takes its normal from the corners whatever its mid-side nodes.
      {"S6",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0, 0.3}, {0.5, 0.5, -0.2}, {0, 0.5, 0.1}},
       0,
       "",
       z},
      {"S6",
       {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0.5, 0}, {0, 0.5, 0}},
       2000,
       "shell stiffness has coincident first edge nodes",
       z},
  };
  for (const frame_case& c : cases) {
    element_fixture::make_model(static_cast<int>(c.x.size()), 1, 1, 1);
    for (std::size_t a = 0; a < c.x.size(); ++a)
      element_fixture::set_node(static_cast<int>(a) + 1, c.x[a][0], c.x[a][1], c.x[a][2]);
    const int nlocal = static_cast<int>(c.x.size());
    db.element_table.elem_nnode(1) = nlocal;
    for (int a = 1; a <= nlocal; ++a)
      db.element_table.elem_conn(a, 1) = a;
    kor::shell_frame basis;
    kor::shell_xloc20 xloc;
    int ierr = -1;
    kor::shell_general_basis_linear(1, nlocal, std::string(c.type) == "S8", basis, xloc, ierr);
    EXPECT_EQ(ierr, c.ierr) << c.type;
    if (ierr != 0) {
      EXPECT_EQ(kor_test::last_error_message(), c.message);
      continue;
    }
    for (int i = 1; i <= 3; ++i)
      EXPECT_NEAR(basis(i, 3), c.e3[static_cast<std::size_t>(i - 1)], 1e-15);
    // The projection drops the out-of-plane offsets of mid-side nodes.
    for (int a = 1; a <= nlocal; ++a) {
      EXPECT_NEAR(xloc(1, a), c.x[static_cast<std::size_t>(a - 1)][0], 1e-15);
      EXPECT_NEAR(xloc(2, a), c.x[static_cast<std::size_t>(a - 1)][1], 1e-15);
    }
  }
}

TEST_F(shell_general_stiffness, failures_leave_the_matrix_as_passed_and_the_statistics_unchanged) {
  // An S8 whose mid-side node 6 sits beyond the opposite edge folds over.
  std::vector<std::array<double, 2>> folded = straight_elements()[1].xy;
  folded[5] = {-1.0, 0.6};
  struct failure_case {
    const char* type;
    std::vector<std::array<double, 2>> xy;
    int nlocal;
    int code;
    const char* message;
  };
  const failure_case cases[] = {
      {"S8", folded, 8, 2000, "shell stiffness has non-positive Jacobian"},
      {"S8", straight_elements()[0].xy, 8, 2000, "shell linear stiffness node count mismatch"},
      {"S6", straight_elements()[1].xy, 6, 2000, "shell linear stiffness node count mismatch"},
  };
  for (const failure_case& c : cases) {
    shell_fixture::build(c.xy, {{c.type, first_nodes(c.xy.size())}});
    kor::array1<int> dofs(buffer_dof, 0);
    kor::array2<double> ke(buffer_dof, buffer_dof, 7.0);
    int n = -1;
    int ierr = 0;
    kor::shell_general_linear_stiffness(1, c.nlocal, c.type, dofs, n, ke, ierr);
    EXPECT_EQ(ierr, c.code);
    EXPECT_EQ(kor_test::last_error_message(), c.message);
    EXPECT_EQ(n, 6 * c.nlocal);
    for (int j = 1; j <= buffer_dof; ++j)
      for (int i = 1; i <= buffer_dof; ++i)
        ASSERT_EQ(ke(i, j), 7.0);
    EXPECT_EQ(control.shell_stability_sample_count, 0);
  }

  shell_fixture::build(straight_elements()[1].xy, {{"S8", first_nodes(8)}});
  int n = 0;
  int ierr = 0;
  kor::array1<int> short_dofs(47, 0);
  kor::array2<double> ke(48, 48, 0.0);
  kor::shell_general_linear_stiffness(1, 8, "S8", short_dofs, n, ke, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "shell stiffness dof buffer is too small");
  kor::array1<int> dofs(48, 0);
  kor::array2<double> narrow(47, 48, 0.0);
  kor::shell_general_linear_stiffness(1, 8, "S8", dofs, n, narrow, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "shell stiffness matrix buffer is too small");
  kor::array2<double> big(50, 50, 5.0);
  kor::shell_general_linear_stiffness(1, 8, "S8", dofs, n, big, ierr);
  ASSERT_EQ(ierr, 0);
  for (int j = 1; j <= 50; ++j)
    for (int i = 1; i <= 50; ++i)
      if (i > 48 || j > 48) {
        ASSERT_EQ(big(i, j), 5.0);
      }
}

} // namespace
