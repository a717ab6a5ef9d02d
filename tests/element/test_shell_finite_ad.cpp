// The differentiated scalar of the finite-rotation S4: exact derivatives of
// small closed forms, central differences of an expression that uses every
// operation, and the rotation seeds' unsymmetric second derivatives.
#include <gtest/gtest.h>

#include <cmath>

#include "element/kor_shell_finite_kinematics.hpp"

namespace {

using namespace kor::shell_finite_detail;

constexpr int n = kor::shell4_ndof;

void expect_zero_hessian(const ad_scalar& a) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      EXPECT_EQ(a.h(i, j), 0.0) << i << "," << j;
}

TEST(shell_finite_ad, variables_and_constants) {
  const ad_scalar x = ad_variable(3.0, 5);
  EXPECT_EQ(x.val, 3.0);
  for (int i = 1; i <= n; ++i)
    EXPECT_EQ(x.g(i), i == 5 ? 1.0 : 0.0);
  expect_zero_hessian(x);
  for (int col : {0, 25, -3}) {
    const ad_scalar c = ad_variable(3.0, col);
    EXPECT_EQ(c.val, 3.0);
    for (int i = 1; i <= n; ++i)
      EXPECT_EQ(c.g(i), 0.0);
    expect_zero_hessian(c);
  }
}

TEST(shell_finite_ad, products_of_variables_have_unit_cross_hessians) {
  const ad_scalar xi = ad_variable(1.5, 3);
  const ad_scalar xj = ad_variable(-2.0, 17);
  const ad_scalar p = ad_mul_aa(xi, xj);
  EXPECT_EQ(p.val, -3.0);
  EXPECT_EQ(p.g(3), -2.0);
  EXPECT_EQ(p.g(17), 1.5);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      EXPECT_EQ(p.h(i, j), (i == 3 && j == 17) || (i == 17 && j == 3) ? 1.0 : 0.0);
  const ad_scalar sq = ad_mul_aa(xi, xi);
  EXPECT_EQ(sq.h(3, 3), 2.0);
  EXPECT_EQ(sq.g(3), 3.0);
}

TEST(shell_finite_ad, inverse_root_and_quotient_closed_forms) {
  const ad_scalar inv = ad_inverse(ad_variable(2.0, 7));
  EXPECT_EQ(inv.val, 0.5);
  EXPECT_EQ(inv.g(7), -0.25);
  EXPECT_EQ(inv.h(7, 7), 0.25);

  // |x| at (3, 4, 0): d/dx_i = x_i / r, d2 = (delta_ij r^2 - x_i x_j) / r^3.
  const ad_vec3 x = {ad_variable(3.0, 1), ad_variable(4.0, 2), ad_const(0.0)};
  const ad_scalar r = ad_sqrt(ad_dot3(x, x));
  EXPECT_DOUBLE_EQ(r.val, 5.0);
  EXPECT_DOUBLE_EQ(r.g(1), 0.6);
  EXPECT_DOUBLE_EQ(r.g(2), 0.8);
  EXPECT_DOUBLE_EQ(r.h(1, 1), 0.128);
  EXPECT_DOUBLE_EQ(r.h(2, 2), 0.072);
  EXPECT_DOUBLE_EQ(r.h(1, 2), -0.096);
  EXPECT_DOUBLE_EQ(r.h(2, 1), -0.096);

  // a / a of a non-trivial a: 1 with no derivatives.
  const ad_scalar a =
      ad_add_aa(ad_mul_aa(ad_variable(1.3, 4), ad_variable(0.7, 9)), ad_sqrt(ad_variable(2.5, 22)));
  const ad_scalar one = ad_div_aa(a, a);
  EXPECT_NEAR(one.val, 1.0, 1e-15);
  for (int i = 1; i <= n; ++i) {
    EXPECT_NEAR(one.g(i), 0.0, 1e-15);
    for (int j = 1; j <= n; ++j)
      EXPECT_NEAR(one.h(i, j), 0.0, 1e-14);
  }

  // No guard: a zero root has infinite derivatives, a negative one is NaN.
  const ad_scalar z = ad_sqrt(ad_variable(0.0, 1));
  EXPECT_EQ(z.val, 0.0);
  EXPECT_FALSE(std::isfinite(z.g(1)));
  EXPECT_TRUE(std::isnan(ad_sqrt(ad_variable(-1.0, 1)).val));
  const double zero3[3] = {0.0, 0.0, 0.0};
  EXPECT_EQ(norm3(zero3), 0.0);
}

// An expression of six variables through every operation of the type.
ad_scalar every_operation(const double* x) {
  ad_scalar v[6];
  for (int i = 0; i < 6; ++i)
    v[i] = ad_variable(x[i], 3 * i + 2);
  const ad_vec3 raw = {ad_add_ar(v[0], 0.3), ad_sub_ra(2.0, v[1]), ad_mul_ar(v[2], 1.7)};
  const ad_vec3 raw_d = {ad_mul_aa(v[3], v[0]), ad_neg(v[4]), ad_div_ar(v[5], 3.0)};
  const ad_scalar len = ad_sqrt(ad_dot3(raw, raw));
  const ad_vec3 unit = {ad_div_aa(raw[0], len), ad_div_aa(raw[1], len), ad_div_aa(raw[2], len)};
  ad_vec3 unit_d;
  ad_normalized_derivative(unit, raw_d, len, unit_d);
  const ad_scalar s = ad_add_aa(ad_sub_aa(unit_d[0], ad_mul_ra(0.5, unit_d[1])), unit_d[2]);
  const ad_scalar t = ad_add_ra(1.0, ad_sub_ar(ad_inverse(ad_add_ar(v[1], 4.0)), 0.25));
  return ad_mul_aa(s, t);
}

TEST(shell_finite_ad, every_operation_agrees_with_central_differences) {
  const double x0[6] = {0.4, -0.3, 0.9, 1.2, -0.6, 0.8};
  const ad_scalar f = every_operation(x0);
  const double h = 1e-5;
  for (int j = 0; j < 6; ++j) {
    double xp[6];
    double xm[6];
    for (int i = 0; i < 6; ++i)
      xp[i] = xm[i] = x0[i];
    xp[j] += h;
    xm[j] -= h;
    const ad_scalar fp = every_operation(xp);
    const ad_scalar fm = every_operation(xm);
    const int cj = 3 * j + 2;
    EXPECT_NEAR(f.g(cj), (fp.val - fm.val) / (2 * h), 1e-8) << j;
    for (int i = 1; i <= n; ++i)
      EXPECT_NEAR(f.h(i, cj), (fp.g(i) - fm.g(i)) / (2 * h), 1e-8) << i << "," << j;
  }
  // Columns that no variable occupies carry nothing.
  for (int i = 1; i <= n; ++i)
    EXPECT_EQ(f.h(i, 1), 0.0);
}

// Antisymmetric part A(i, j) = (hess(i, j) - hess(j, i)) / 2.
double antisym(const ad_scalar& a, int i, int j) {
  return 0.5 * (a.h(i, j) - a.h(j, i));
}

TEST(shell_finite_ad, unsymmetric_hessians_pass_through_the_rules) {
  ad_scalar a = ad_variable(1.25, 2);
  ad_scalar b = ad_variable(-0.75, 6);
  for (int k = 0; k < n * n; ++k) {
    a.hess[k] = std::sin(0.37 * k + 0.1);
    b.hess[k] = std::cos(0.23 * k);
  }
  a.grad[10] = 0.4;
  b.grad[10] = -1.1;
  const ad_scalar p = ad_mul_aa(a, b);
  const ad_scalar s = ad_sub_aa(ad_add_aa(a, b), ad_mul_ar(b, 3.0));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      EXPECT_NEAR(antisym(p, i, j), a.val * antisym(b, i, j) + b.val * antisym(a, i, j), 1e-14);
      EXPECT_NEAR(antisym(s, i, j), antisym(a, i, j) - 2.0 * antisym(b, i, j), 1e-14);
    }
}

TEST(shell_finite_ad, rotation_seeds_turn_the_current_directors) {
  kor::shell4_nodal xyz{};
  kor::shell4_nodal dir{};
  for (int a = 1; a <= 4; ++a) {
    xyz(1, a) = 0.5 * a;
    xyz(2, a) = -0.25 * a;
    xyz(3, a) = 1.0 + a;
    dir(3, a) = 1.0;
  }
  dir(1, 2) = 0.6;
  dir(3, 2) = 0.8;
  ad_nodes v;
  shell4_ad_init_vars(xyz, dir, v);
  for (int a = 1; a <= 4; ++a) {
    const int base = 6 * (a - 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(v.x[a - 1][i].val, xyz(i + 1, a));
      EXPECT_EQ(v.x[a - 1][i].g(base + i + 1), 1.0);
      EXPECT_EQ(v.d[a - 1][i].val, dir(i + 1, a));
    }
    // A rotation about e_k moves d by e_k x d.
    const ad_vec3& d = v.d[a - 1];
    const double* da = &dir.a[3 * (a - 1)];
    EXPECT_EQ(d[1].g(base + 4), -da[2]);
    EXPECT_EQ(d[2].g(base + 4), da[1]);
    EXPECT_EQ(d[0].g(base + 5), da[2]);
    EXPECT_EQ(d[0].g(base + 6), -da[1]);
  }
  // d = (0, 0, 1): e_3 x (e_1 x d) = e_1 at row 6, column 4; e_1 x (e_3 x d) = 0.
  for (int a : {1, 3, 4}) {
    const int base = 6 * (a - 1);
    const ad_vec3& d = v.d[a - 1];
    EXPECT_EQ(d[0].h(base + 6, base + 4), 1.0);
    EXPECT_EQ(d[1].h(base + 6, base + 4), 0.0);
    EXPECT_EQ(d[2].h(base + 6, base + 4), 0.0);
    for (int m = 0; m < 3; ++m)
      EXPECT_EQ(d[m].h(base + 4, base + 6), 0.0);
    // Nothing couples the rotations of different nodes or the translations.
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        if (i <= base + 3 || i > base + 6 || j <= base + 3 || j > base + 6) {
          EXPECT_EQ(d[0].h(i, j), 0.0);
        }
  }
}

} // namespace
