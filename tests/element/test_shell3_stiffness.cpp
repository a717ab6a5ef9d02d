// S3 stiffness: the bending energy of constant curvature at any thickness,
// the zero-energy modes of the one-point triangle, rigid motions, and the
// element's failures.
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

TEST_F(shell3_stiffness, constant_curvature_stores_only_the_bending_energy_at_any_thickness) {
  // A Kirchhoff field w = (kx x^2 + ky y^2 + kxy x y) / 2, theta = (w,y, -w,x)
  // in the plane's axes, bends the element with no transverse shear however
  // thick it is: q^T K q = A k . D k, D = E t^3 / (12 (1 - nu^2)) [1 nu 0;
  // nu 1 0; 0 0 (1 - nu) / 2]. The shear is not scaled: the sample records 1.
  const std::array<std::array<double, 2>, 3> xy = {{{0.1, -0.2}, {1.4, 0.1}, {0.5, 0.8}}};
  const double area =
      0.5 * ((xy[1][0] - xy[0][0]) * (xy[2][1] - xy[0][1]) - (xy[2][0] - xy[0][0]) * (xy[1][1] - xy[0][1]));
  const shell_fixture::plane& p = shell_fixture::tilted;
  const std::array<double, 3> n = {1.0 / 3.0, -2.0 / 3.0, 2.0 / 3.0}; // a x b
  const double fields[3][3] = {{1e-3, 0, 0}, {0.4e-3, -0.7e-3, 0}, {0, 0, 1e-3}};
  for (const double t : {0.01, 1.0, 5.0})
    for (const auto& k : fields) {
      SCOPED_TRACE(t);
      kor::control_set_defaults();
      shell_fixture::build({xy[0], xy[1], xy[2]}, {{"S3", {1, 2, 3}}}, p);
      db.section_table.section_thickness(1) = t;
      const element_matrix m = stiffness_of(1);
      ASSERT_EQ(m.n, 18);
      EXPECT_EQ(control.shell_stab_last_shear_scale, 1.0);
      EXPECT_EQ(control.shell_stability_sample_count, 1);
      std::vector<double> q(18, 0.0);
      for (int a = 0; a < 3; ++a) {
        const double x = xy[a][0], y = xy[a][1];
        const double w = (k[0] * x * x + k[1] * y * y + k[2] * x * y) / 2.0;
        const double tx = k[1] * y + k[2] * x / 2.0, ty = -(k[0] * x + k[2] * y / 2.0);
        for (int i = 0; i < 3; ++i) {
          q[static_cast<std::size_t>(6 * a + i)] = w * n[i];
          q[static_cast<std::size_t>(6 * a + 3 + i)] = tx * p.a[i] + ty * p.b[i];
        }
      }
      const double nu = shell_fixture::poisson;
      const double d = shell_fixture::young * t * t * t / (12.0 * (1.0 - nu * nu));
      const double expected = area * d *
                              (k[0] * k[0] + k[1] * k[1] + 2.0 * nu * k[0] * k[1] +
                               (1.0 - nu) / 2.0 * k[2] * k[2]);
      EXPECT_NEAR(energy(m, q), expected, 1e-9 * expected);
    }
}

TEST_F(shell3_stiffness, one_point_triangle_has_six_zero_modes_and_nine_without_drilling) {
  // Three translations, two rotations about in-plane axes and the in-plane
  // rotation of the translations alone, no spurious bending/shear mode;
  // without the drilling term the three nodal rotations about e3 join them.
  // Thin and thick alike.
  for (const double t : {0.01, 0.1, 1.0})
    for (const double drill : {1.0e-4, 0.0}) {
      SCOPED_TRACE(t);
      control.shell_drilling_stiffness_factor = drill;
      shell_fixture::build({{0.0, 0.0}, {1.3, 0.2}, {0.4, 0.9}}, {{"S3", {1, 2, 3}}},
                           shell_fixture::tilted);
      db.material_table.mat_e(1) = 1000.0;
      db.section_table.section_thickness(1) = t;
      const element_matrix m = stiffness_of(1);
      EXPECT_LE(dense_check::asymmetry(m.k, m.n), 1e-14 * dense_check::max_abs(m.k));
      EXPECT_EQ(dense_check::zero_eigenvalue_count(m.k, m.n), drill > 0.0 ? 6 : 9);
      const double kdrill = drill * 1000.0 * t / (1.0 - 0.09) * 0.5 * (1.3 * 0.9 - 0.2 * 0.4);
      EXPECT_NEAR(control.shell_stability_last_drilling, kdrill, 1e-12 * kdrill);
    }
}

TEST_F(shell3_stiffness, rotation_about_the_normal_is_free_and_a_bare_turn_meets_the_drilling) {
  // A rigid rotation about the normal turns the membrane with the nodes and
  // costs nothing; the nodes turned alone strain the drilling term by the
  // angle at every node (energy kdrill angle^2 area / 2) and their forces
  // balance.
  shell_fixture::build({{0.0, 0.0}, {1.3, 0.2}, {0.4, 0.9}}, {{"S3", {1, 2, 3}}},
                       shell_fixture::tilted);
  const element_matrix m = stiffness_of(1);
  const std::array<double, 3> n = {1.0 / 3.0, -2.0 / 3.0, 2.0 / 3.0}; // a x b of the plane
  const double omega = 1.0e-3;
  std::vector<double> q =
      element_vector(m, rigid_motion({0.0, 0.0, 0.0}, {omega * n[0], omega * n[1], omega * n[2]},
                                     {0.3, 0.2, 0.1}));
  const double area = 0.5 * (1.3 * 0.9 - 0.2 * 0.4);
  const double kdrill = 1.0e-4 * shell_fixture::young * shell_fixture::thick /
                        (1.0 - shell_fixture::poisson * shell_fixture::poisson);
  const double tol = 1e-10 * kdrill * area * omega;
  for (double f : dense_check::multiply(m.k, m.n, q))
    EXPECT_NEAR(f, 0.0, tol);
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k)
      q[static_cast<std::size_t>(6 * a + k)] = 0.0;
  const std::vector<double> f = dense_check::multiply(m.k, m.n, q);
  double energy = 0.0;
  std::array<double, 3> sum{};
  for (int i = 0; i < m.n; ++i)
    energy += 0.5 * q[static_cast<std::size_t>(i)] * f[static_cast<std::size_t>(i)];
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k)
      sum[static_cast<std::size_t>(k)] += f[static_cast<std::size_t>(6 * a + k)];
  EXPECT_NEAR(energy, 0.5 * kdrill * omega * omega * area, 1e-10 * kdrill * omega * omega * area);
  for (double s : sum)
    EXPECT_NEAR(s, 0.0, tol);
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
