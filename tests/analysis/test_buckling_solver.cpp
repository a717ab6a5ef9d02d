// The dense buckling solve K phi = lambda Kg phi: with Kg definite as the
// definite matrix, and where Kg is not (motions the load does no work on, a
// load in tension) with K, the two agreeing wherever both apply.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/kor_buckling_solver.hpp"
#include "base/kor_error.hpp"
#include "support/last_error.hpp"

namespace {

using kor::array1;
using kor::array2;

array2<double> dense(int n, const std::vector<double>& rows) {
  array2<double> a(static_cast<std::size_t>(n), static_cast<std::size_t>(n), 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      a(i, j) = rows[static_cast<std::size_t>((i - 1) * n + (j - 1))];
  return a;
}

// A symmetric tridiagonal stiffness and a full geometric matrix, both
// definite: the two solves give the same factors and, up to sign, the same
// modes scaled to phi^T Kg phi = 1.
TEST(buckling_solver, both_definite_matrices_give_the_same_factors_and_modes) {
  const int n = 5;
  std::vector<double> k(n * n, 0.0), kg(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    k[static_cast<std::size_t>(i * n + i)] = 2.0 + 0.3 * i;
    if (i + 1 < n) k[static_cast<std::size_t>(i * n + i + 1)] = k[static_cast<std::size_t>((i + 1) * n + i)] = -1.0;
    for (int j = 0; j < n; ++j)
      kg[static_cast<std::size_t>(i * n + j)] = (i == j ? 1.0 : 0.0) + 0.1 / (1.0 + i + j);
  }
  const array2<double> km = dense(n, k), kgm = dense(n, kg);
  array1<double> f1(3, 0.0), f2(3, 0.0), r1(3, 0.0), r2(3, 0.0);
  array2<double> m1(n, 3, 0.0), m2(n, 3, 0.0);
  int ierr = -1;
  kor::buckling_dense_solve(n, km, kgm, 3, f1, m1, r1, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  kor::buckling_dense_solve_stiffness_definite(n, km, kgm, 3, f2, m2, r2, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  for (int k_mode = 1; k_mode <= 3; ++k_mode) {
    EXPECT_NEAR(f2(k_mode) / f1(k_mode), 1.0, 1e-10) << k_mode;
    EXPECT_LT(r2(k_mode), 1e-10) << k_mode;
    const double sign = m1(1, k_mode) * m2(1, k_mode) < 0.0 ? -1.0 : 1.0;
    for (int i = 1; i <= n; ++i)
      EXPECT_NEAR(sign * m2(i, k_mode), m1(i, k_mode), 1e-8) << k_mode << " " << i;
  }
  EXPECT_LT(f1(1), f1(2));
  EXPECT_LT(f1(2), f1(3));
}

// Diagonal cases with their factors in closed form: K = diag(k), Kg =
// diag(g), lambda = k / g of the positive g, smallest first; a free motion
// neither matrix holds is left out; one that only Kg holds, or a load with
// no positive factor, is refused.
TEST(buckling_solver, a_geometric_matrix_that_is_not_definite_uses_the_stiffness) {
  struct diagonal_case {
    const char* name;
    std::vector<double> k, g;
    std::vector<double> factors; // empty: refused with message
    const char* message;
  };
  const diagonal_case cases[] = {
      {"a motion the load does no work on", {1.0, 2.0, 6.0}, {1.0, 0.0, 2.0}, {1.0, 3.0}, ""},
      {"tension in one motion", {4.0, 2.0, 6.0}, {1.0, -1.0, 3.0}, {2.0, 4.0}, ""},
      {"a free spin", {0.0, 2.0, 6.0}, {0.0, 1.0, 3.0}, {2.0, 2.0}, ""},
      {"a mechanism", {0.0, 2.0, 6.0}, {1.0, 1.0, 0.0}, {},
       "buckling model is not held: the stiffness is singular where the geometric stiffness is "
       "not"},
      {"tension everywhere", {1.0, 2.0, 6.0}, {-1.0, -1.0, 0.0}, {},
       "buckling has 0 positive load factors of the 2 asked for: the load does not compress the "
       "model"},
  };
  for (const diagonal_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = 3;
    std::vector<double> k(9, 0.0), g(9, 0.0);
    for (int i = 0; i < n; ++i) {
      k[static_cast<std::size_t>(4 * i)] = c.k[static_cast<std::size_t>(i)];
      g[static_cast<std::size_t>(4 * i)] = c.g[static_cast<std::size_t>(i)];
    }
    array1<double> f(2, 0.0), r(2, 0.0);
    array2<double> m(n, 2, 0.0);
    int ierr = -1;
    kor::buckling_dense_solve(n, dense(n, k), dense(n, g), 2, f, m, r, ierr);
    if (c.factors.empty()) {
      EXPECT_EQ(ierr, kor::kor_err_solver);
      EXPECT_EQ(kor_test::last_error_message(), c.message);
      continue;
    }
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    for (int j = 1; j <= 2; ++j) {
      EXPECT_NEAR(f(j), c.factors[static_cast<std::size_t>(j - 1)], 1e-12) << j;
      double phi_g_phi = 0.0;
      for (int i = 1; i <= n; ++i)
        phi_g_phi += m(i, j) * c.g[static_cast<std::size_t>(i - 1)] * m(i, j);
      EXPECT_NEAR(phi_g_phi, 1.0, 1e-12) << j;
    }
  }
}

} // namespace
