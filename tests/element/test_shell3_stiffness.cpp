// S3 stiffness: the transverse-shear scale against the shear energy of a
// closed-form mode, the zero-energy modes of the one-point triangle, rigid
// motions, and the element's failures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "base/kor_control.hpp"
#include "shell_stiffness_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace shell_stiff_fixture;
using kor::control;
using kor::db;

class shell3_stiffness : public shell_stiffness_test {};

double energy(const element_matrix& m, const std::vector<double>& q) {
  const std::vector<double> f = dense_check::multiply(m.k, m.n, q);
  double e = 0.0;
  for (int i = 0; i < m.n; ++i)
    e += q[static_cast<std::size_t>(i)] * f[static_cast<std::size_t>(i)];
  return e;
}

// Element 1 in db order of its own DOFs: q(6(a-1)+k) of node a.
std::vector<double> element_vector(const element_matrix& m, const std::vector<double>& global) {
  std::vector<double> q(static_cast<std::size_t>(m.n));
  for (int i = 0; i < m.n; ++i)
    q[static_cast<std::size_t>(i)] = global[static_cast<std::size_t>(m.dofs[i] - 1)];
  return q;
}

TEST_F(shell3_stiffness, shear_scale_follows_t2_over_area_and_scales_the_transverse_shear_energy) {
  // Unit-area right triangle; the mode w = x has gxz = 1 and no membrane or
  // bending strain, so its energy q^T K q is A s (5/6) G t.
  const double leg = std::sqrt(2.0);
  struct scale_case {
    double thickness;
    double scale;
  };
  // t^2 / (t^2 + 0.15 x 2 A), at least 1e-4.
  const scale_case cases[] = {{0.1, 0.01 / 0.31},
                              {1.0, 1.0 / 1.3},
                              {4.0, 16.0 / 16.3},
                              {10.0, 100.0 / 100.3},
                              {1e-4, 1e-4}};
  for (const scale_case& c : cases) {
    shell_fixture::build({{0.0, 0.0}, {leg, 0.0}, {0.0, leg}}, {{"S3", {1, 2, 3}}});
    db.section_table.section_thickness(1) = c.thickness;
    const element_matrix m = stiffness_of(1);
    ASSERT_EQ(m.n, 18);
    EXPECT_NEAR(control.shell_stab_last_shear_scale, c.scale, 1e-15 * c.scale) << c.thickness;
    EXPECT_EQ(control.shell_stability_sample_count, 1);
    EXPECT_EQ(control.shell_stability_last_elem, 1);
    std::vector<double> q(18, 0.0);
    for (int a = 1; a <= 3; ++a)
      q[static_cast<std::size_t>(6 * (a - 1) + 2)] = db.node_table.coord0(1, a);
    const double g = shell_fixture::young / (2.0 * (1.0 + shell_fixture::poisson));
    const double expected = 1.0 * c.scale * (5.0 / 6.0) * g * c.thickness;
    EXPECT_NEAR(energy(m, q), expected, 1e-10 * expected) << c.thickness;
    kor::control_set_defaults();
  }
  // The statistics keep the smallest scale of the run.
  shell_fixture::build({{0.0, 0.0}, {leg, 0.0}, {0.0, leg}}, {{"S3", {1, 2, 3}}});
  db.section_table.section_thickness(1) = 0.1;
  stiffness_of(1);
  db.section_table.section_thickness(1) = 1.0;
  stiffness_of(1);
  EXPECT_DOUBLE_EQ(control.shell_stability_min_shear_scale, 0.01 / 0.31);
  EXPECT_DOUBLE_EQ(control.shell_stab_last_shear_scale, 1.0 / 1.3);
  EXPECT_EQ(control.shell_stability_sample_count, 2);
}

TEST_F(shell3_stiffness, one_point_triangle_has_six_zero_modes_and_nine_without_drilling) {
  // Three translations, two rotations about in-plane axes and the in-plane
  // rotation of the translations alone, no spurious bending/shear mode (the
  // rotation-curl penalty holds it); without the drilling term the three
  // nodal rotations about e3 join them.
  for (const double drill : {1.0e-4, 0.0}) {
    control.shell_drilling_stiffness_factor = drill;
    shell_fixture::build({{0.0, 0.0}, {1.3, 0.2}, {0.4, 0.9}}, {{"S3", {1, 2, 3}}},
                         shell_fixture::tilted);
    db.material_table.mat_e(1) = 1000.0;
    db.section_table.section_thickness(1) = 0.1;
    const element_matrix m = stiffness_of(1);
    EXPECT_LE(dense_check::asymmetry(m.k, m.n), 1e-14 * dense_check::max_abs(m.k));
    EXPECT_EQ(dense_check::zero_eigenvalue_count(m.k, m.n), drill > 0.0 ? 6 : 9);
    const double kdrill = drill * 1000.0 * 0.1 / (1.0 - 0.09) * 0.5 * (1.3 * 0.9 - 0.2 * 0.4);
    EXPECT_NEAR(control.shell_stability_last_drilling, kdrill, 1e-12 * kdrill);
  }
}

TEST_F(shell3_stiffness, rotation_about_the_normal_meets_only_the_drilling_springs) {
  shell_fixture::build({{0.0, 0.0}, {1.3, 0.2}, {0.4, 0.9}}, {{"S3", {1, 2, 3}}},
                       shell_fixture::tilted);
  const element_matrix m = stiffness_of(1);
  const std::array<double, 3> n = {1.0 / 3.0, -2.0 / 3.0, 2.0 / 3.0}; // a x b of the plane
  const double omega = 1.0e-3;
  const std::vector<double> q =
      element_vector(m, rigid_motion({0.0, 0.0, 0.0}, {omega * n[0], omega * n[1], omega * n[2]},
                                     {0.3, 0.2, 0.1}));
  const std::vector<double> f = dense_check::multiply(m.k, m.n, q);
  const double area = 0.5 * (1.3 * 0.9 - 0.2 * 0.4);
  const double kdrill = 1.0e-4 * shell_fixture::young * shell_fixture::thick /
                        (1.0 - shell_fixture::poisson * shell_fixture::poisson) * area;
  const double tol = 1e-10 * kdrill * omega;
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(f[static_cast<std::size_t>(6 * a + k)], 0.0, tol);
      EXPECT_NEAR(f[static_cast<std::size_t>(6 * a + 3 + k)], kdrill * omega * n[k], tol);
    }
}

TEST_F(shell3_stiffness, failures_leave_the_matrix_as_passed_and_the_statistics_unchanged) {
  struct failure_case {
    std::vector<std::array<double, 2>> xy;
    std::vector<int> nodes;
    int code;
    const char* message;
  };
  const failure_case cases[] = {
      {{{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}},
       {1, 2, 3, 4},
       2000,
       "S3 linear stiffness requires 3 nodes"},
      {{{0.0, 0.0}, {0.0, 0.0}, {0.0, 1.0}},
       {1, 2, 3},
       2000,
       "S3 stiffness has coincident first edge nodes"},
      {{{0.0, 0.0}, {1.0, 0.0}, {3.0, 0.0}},
       {1, 2, 3},
       2000,
       "S3 stiffness local basis is singular"},
  };
  for (const failure_case& c : cases) {
    shell_fixture::build(c.xy, {{"S3", c.nodes}});
    kor::array1<int> dofs(buffer_dof, 0);
    kor::array2<double> ke(buffer_dof, buffer_dof, 7.0);
    int n = -1;
    int ierr = 0;
    kor::shell3_linear_stiffness(1, dofs, n, ke, ierr);
    EXPECT_EQ(ierr, c.code) << c.message;
    EXPECT_EQ(kor_test::last_error_message(), c.message);
    EXPECT_EQ(n, 18);
    for (int j = 1; j <= buffer_dof; ++j)
      for (int i = 1; i <= buffer_dof; ++i)
        ASSERT_EQ(ke(i, j), 7.0);
    EXPECT_EQ(control.shell_stability_sample_count, 0);
  }

  // Buffers smaller than 18 are refused; entries beyond 18 x 18 keep their values.
  shell_fixture::build({{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}}, {{"S3", {1, 2, 3}}});
  int n = 0;
  int ierr = 0;
  kor::array1<int> short_dofs(17, 0);
  kor::array2<double> ke(18, 18, 0.0);
  kor::shell3_linear_stiffness(1, short_dofs, n, ke, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "S3 stiffness dof buffer is too small");
  kor::array1<int> dofs(18, 0);
  kor::array2<double> narrow(18, 17, 0.0);
  kor::shell3_linear_stiffness(1, dofs, n, narrow, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "S3 stiffness matrix buffer is too small");
  kor::array2<double> big(20, 20, 5.0);
  kor::shell3_linear_stiffness(1, dofs, n, big, ierr);
  ASSERT_EQ(ierr, 0);
  for (int j = 1; j <= 20; ++j)
    for (int i = 1; i <= 20; ++i)
      if (i > 18 || j > 18) {
        ASSERT_EQ(big(i, j), 5.0);
      }
  EXPECT_GT(big(1, 1), 0.0);
  for (int k = 1; k <= 18; ++k)
    EXPECT_EQ(dofs(k), db.dof_table.dof_id((k - 1) % 6 + 1, (k - 1) / 6 + 1));
}

} // namespace
