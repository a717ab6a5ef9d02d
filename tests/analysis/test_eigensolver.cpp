// The dense generalized eigensolver and the buckling solve: spectra known in
// closed form, B-orthonormality, residuals, the tracked pivot against the full
// scan, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/kor_buckling_solver.hpp"
#include "analysis/kor_eigensolver.hpp"
#include "base/kor_error.hpp"
#include "support/last_error.hpp"

namespace {

using kor::array1;
using kor::array2;
using kor_test::last_error_message;

// Clears the stored error before each test, so the messages the tests compare come from their own
// calls and not from an earlier test.
class eigensolver : public ::testing::Test {
protected:
  void SetUp() override {
    int ierr = 0;
    kor::error_clear(ierr);
  }
};

// Q diag(d) Q^T with Q a product of Householder reflections of random
// vectors: a symmetric matrix with the spectrum d.
array2<double> with_spectrum(const std::vector<double>& d, unsigned seed) {
  // Returns Q diag(d) Q^T. Q starts as the identity and is multiplied by three reflections, each
  // orthogonal, so the eigenvalues stay those of d in whatever order they are listed. The arrays
  // count from 1 and the std::vectors from 0, hence the k - 1 below.
  const int n = static_cast<int>(d.size());
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  array2<double> q(n, n, 0.0);
  for (int i = 1; i <= n; ++i)
    q(i, i) = 1.0;
  for (int r = 0; r < 3; ++r) {
    std::vector<double> v(n);
    double vv = 0.0;
    for (double& x : v) {
      x = u(gen);
      vv += x * x;
    }
    // q = q (I - 2 v v^T / v^T v)
    for (int i = 1; i <= n; ++i) {
      // The product of row i with v must be complete before the next loop overwrites that row.
      double s = 0.0;
      for (int k = 1; k <= n; ++k)
        s += q(i, k) * v[k - 1];
      for (int k = 1; k <= n; ++k)
        q(i, k) -= 2.0 * s * v[k - 1] / vv;
    }
  }
  array2<double> a(n, n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k)
        a(i, j) += q(i, k) * d[k - 1] * q(j, k);
  // Entries (i, j) and (j, i) are summed from products taken in a different order and may differ
  // in the last bits. Copying the upper triangle down makes the symmetry exact.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i < j; ++i)
      a(j, i) = a(i, j);
  return a;
}

// A random SPD matrix: M M^T + n I.
array2<double> random_spd(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  array2<double> m(n, n, 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      m(i, j) = u(gen);
  array2<double> b(n, n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      // The n on the diagonal gives x^T b x >= n x^T x, so b is positive definite even if m
      // happens to be singular. Only the lower triangle is summed; each value is stored on both
      // sides.
      double s = i == j ? n : 0.0;
      for (int k = 1; k <= n; ++k)
        s += m(i, k) * m(j, k);
      b(i, j) = s;
      b(j, i) = s;
    }
  return b;
}

TEST_F(eigensolver, one_unknown_is_the_quotient_with_a_unit_b_norm_and_no_residual) {
  array2<double> a(1, 1, 6.0), b(1, 1, 4.0), modes(1, 1, 0.0);
  // The residual starts at -1, so the 0 expected below has to be written by the solver.
  array1<double> values(1, 0.0), residuals(1, -1.0);
  int ierr = -1;
  kor::eig_generalized_spd(1, a, b, 1, values, modes, 1, 1e-12, residuals, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_DOUBLE_EQ(values(1), 1.5);
  // An eigenvector's sign is arbitrary, so its size is compared: a unit B-norm means 4 m^2 = 1, m
  // = 0.5.
  EXPECT_DOUBLE_EQ(std::fabs(modes(1, 1)), 0.5);
  EXPECT_EQ(residuals(1), 0.0);
}

TEST_F(eigensolver, diagonal_problem_needs_no_rotation_and_comes_out_sorted) {
  // A = diag(6, 1, 8), B = diag(2, 1, 4): lambda 3, 1, 2. One rotation
  // allowed and none needed.
  array2<double> a(3, 3, 0.0), b(3, 3, 0.0), modes(3, 3, 0.0);
  const double da[] = {6.0, 1.0, 8.0}, db[] = {2.0, 1.0, 4.0};
  for (int i = 1; i <= 3; ++i) {
    a(i, i) = da[i - 1];
    b(i, i) = db[i - 1];
  }
  array1<double> values(3, 0.0);
  int ierr = -1;
  kor::eig_generalized_spd(3, a, b, 3, values, modes, 1, 1e-12, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  const double expect[] = {1.0, 2.0, 3.0};
  // Row of the one nonzero entry of each sorted mode: lambda 1 belongs to unknown 2 (1 / 1),
  // lambda 2 to unknown 3 (8 / 4) and lambda 3 to unknown 1 (6 / 2).
  const int unit[] = {2, 3, 1};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_DOUBLE_EQ(values(k), expect[k - 1]);
    for (int i = 1; i <= 3; ++i) {
      // Unit B-norm again: m^2 b = 1 gives 1 / sqrt(2) for unknown 1, 1 for unknown 2 and 0.5 for
      // unknown 3.
      const double m = i == unit[k - 1] ? 1.0 / std::sqrt(db[i - 1]) : 0.0;
      EXPECT_DOUBLE_EQ(std::fabs(modes(i, k)), m) << k << " " << i;
    }
  }
}

TEST_F(eigensolver, equal_eigenvalues_keep_the_order_of_the_diagonal) {
  array2<double> a(3, 3, 0.0), v(3, 3, 0.0);
  a(1, 1) = 2.0;
  a(2, 2) = 1.0;
  a(3, 3) = 2.0;
  array1<double> values(3, 0.0);
  int ierr = -1;
  kor::eig_sym_jacobi(3, a, values, v, 10, 1e-12, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(values(1), 1.0);
  EXPECT_EQ(values(2), 2.0);
  EXPECT_EQ(values(3), 2.0);
  // Column 1 is the unit vector of row 2. The two eigenvalues of 2 follow as rows 1 and 3, in that
  // order, so a sort that swaps equal values fails here. The matrix is already diagonal, which is
  // why exact comparison works.
  EXPECT_EQ(v(2, 1), 1.0);
  EXPECT_EQ(v(1, 2), 1.0);
  EXPECT_EQ(v(3, 3), 1.0);
}

TEST_F(eigensolver, known_spectrum_of_a_full_standard_problem) {
  // Listed in ascending order because the results are compared by position. The double eigenvalue
  // 1 has no unique pair of vectors, so the test checks orthonormality and not the vectors
  // themselves.
  const std::vector<double> d = {-3.0, 0.5, 1.0, 1.0, 7.0, 20.0};
  const array2<double> a = with_spectrum(d, 7);
  array2<double> v(6, 6, 0.0);
  array1<double> values(6, 0.0);
  int ierr = -1;
  kor::eig_sym_jacobi(6, a, values, v, 1000, 1e-14, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  for (int k = 1; k <= 6; ++k)
    EXPECT_NEAR(values(k), d[k - 1], 1e-12);
  // Orthonormal columns.
  for (int k = 1; k <= 6; ++k)
    for (int l = 1; l <= 6; ++l) {
      double s = 0.0;
      for (int i = 1; i <= 6; ++i)
        s += v(i, k) * v(i, l);
      EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-12);
    }
}

TEST_F(eigensolver, generalized_pairs_satisfy_the_problem_and_are_b_orthonormal) {
  const int n = 12;
  const array2<double> a = with_spectrum({-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
  // With b not the identity, the spectrum given to a is not that of the pair. The test therefore
  // checks properties of the solution instead of known values, for the 4 lowest of 12 modes.
  const array2<double> b = random_spd(n, 11);
  array2<double> modes(n, 4, 0.0);
  array1<double> values(4, 0.0), residuals(4, 1.0);
  int ierr = -1;
  kor::eig_generalized_spd(n, a, b, 4, values, modes, 50 * n * n, 1e-12, residuals, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  for (int k = 1; k <= 4; ++k) {
    if (k > 1) {
      EXPECT_LE(values(k - 1), values(k));
    }
    EXPECT_LT(residuals(k), 1e-10);
    for (int l = 1; l <= 4; ++l) {
      // s is mode k times b times mode l: 1 for a mode with itself, 0 for two different modes.
      double s = 0.0;
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
          s += modes(i, k) * b(i, j) * modes(j, l);
      EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-11);
    }
  }
  // The smallest of them lies below every Rayleigh quotient of a unit vector.
  for (int i = 1; i <= n; ++i)
    EXPECT_LE(values(1), a(i, i) / b(i, i) + 1e-12);
}

TEST_F(eigensolver, tracked_pivot_is_the_full_scan_at_every_rotation) {
  // Small integers give many ties: the first in row order must win in both.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // Sizes run from 3 (seed 9) to 11 (seed 8).
    const int n = 3 + static_cast<int>(seed % 9);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(-3, 3);
    array2<double> w(n, n, 0.0), v(n, n, 0.0);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= j; ++i) {
        w(i, j) = pick(gen);
        w(j, i) = w(i, j);
      }
    for (int i = 1; i <= n; ++i)
      v(i, i) = 1.0;
    // The tracker reads the matrix once in full at reset and afterwards relies on an update after
    // every rotation, with the same p and q.
    kor::jacobi_pivot_tracker tracker;
    tracker.reset(n, w);
    for (int it = 0; it < 40 * n * n; ++it) {
      int p = 0, q = 0, tp = 0, tq = 0;
      double value = 0.0, tvalue = 0.0;
      kor::max_offdiag(n, w, p, q, value);
      tracker.pivot(tp, tq, tvalue);
      // The pivot position is compared as well as the value: with ties, an equal value at another
      // position would lead to a different sequence of rotations.
      ASSERT_EQ(tp, p) << "seed " << seed << " rotation " << it;
      ASSERT_EQ(tq, q) << "seed " << seed << " rotation " << it;
      ASSERT_EQ(tvalue, value);
      // Tested after the comparisons, so the final, practically diagonal state is compared too.
      if (value <= 1e-300) break;
      kor::jacobi_rotate(n, w, v, p, q);
      // Must follow jacobi_rotate, since the tracker has to see the matrix as the rotation left
      // it.
      tracker.update(w, p, q);
    }
  }
}

TEST_F(eigensolver, refusals_name_their_cause) {
  struct refusal {
    const char* what;
    int n;
    int modes;
    double a12;
    double b11;
    int max_iter;
    const char* message;
  };
  // Each case spoils one input of an otherwise valid 2 x 2 problem: the mode count, the first
  // diagonal entry of B, or the rotation limit.
  const refusal cases[] = {
      {"more modes than unknowns", 2, 3, 1.0, 2.0, 100, "invalid generalized eigensolver size"},
      {"B with a zero pivot", 2, 1, 1.0, 0.0, 100, "generalized eigensolver B is not SPD"},
      {"B negative", 2, 1, 1.0, -1.0, 100, "generalized eigensolver B is not SPD"},
      {"one rotation short", 2, 1, 1.0, 2.0, 0, "invalid symmetric eigensolver controls"},
  };
  for (const refusal& c : cases) {
    // modes has three columns and values three entries, so the case asking for 3 modes has room
    // for them and is refused for exceeding n = 2.
    array2<double> a(2, 2, 0.0), b(2, 2, 0.0), modes(2, 3, 0.0);
    a(1, 1) = 3.0;
    a(2, 2) = 1.0;
    a(1, 2) = a(2, 1) = c.a12;
    b(1, 1) = c.b11;
    b(2, 2) = 1.0;
    array1<double> values(3, 0.0);
    int ierr = 0;
    kor::eig_generalized_spd(c.n, a, b, c.modes, values, modes, c.max_iter, 1e-12, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver) << c.what;
    EXPECT_EQ(last_error_message(), c.message) << c.what;
  }
}

TEST_F(eigensolver, symmetry_test_is_relative_above_one_and_absolute_below) {
  // tol 1e-12: mirror entries may differ by 1e-10 max(1, |a_ij|, |a_ji|).
  struct pair_case {
    double x;
    double y;
    bool accepted;
  };
  // The differences lie 10 % either side of the limit: 1e-10 at 0.5, where the 1 in the maximum
  // governs, and 1e-7 at 1000, where the entry does.
  const pair_case cases[] = {{0.5, 0.5 + 0.9e-10, true},    {0.5, 0.5 + 1.1e-10, false},
                             {1000.0, 1000.0 + 0.9e-7, true}, {1000.0, 1000.0 + 1.1e-7, false}};
  for (const pair_case& c : cases) {
    array2<double> a(2, 2, 0.0), v(2, 2, 0.0);
    a(1, 1) = 5000.0;
    a(2, 2) = 7000.0;
    a(1, 2) = c.x;
    a(2, 1) = c.y;
    array1<double> values(2, 0.0);
    int ierr = 0;
    kor::eig_sym_jacobi(2, a, values, v, 100, 1e-12, ierr);
    EXPECT_EQ(ierr == 0, c.accepted) << c.x << " " << c.y << " " << last_error_message();
  }
}

TEST_F(eigensolver, rotation_cap_reached_before_convergence_fails) {
  const array2<double> a = with_spectrum({1, 2, 3, 4, 5}, 5);
  array2<double> v(5, 5, 0.0);
  array1<double> values(5, 0.0);
  int ierr = 0;
  // Two rotations are a valid limit but too few for a full 5 x 5 matrix with 10 off-diagonal
  // pairs, so the failure is non-convergence and not refused controls.
  kor::eig_sym_jacobi(5, a, values, v, 2, 1e-12, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "symmetric eigensolver did not converge");
}

TEST_F(eigensolver, buckling_solve_of_decoupled_unknowns_orders_their_quotients) {
  // Each factor is a stiffness over its geometric stiffness: 30 / 4 and 4 / 1.
  array2<double> k(2, 2, 0.0), kg(2, 2, 0.0), modes(2, 2, 0.0);
  // Unknown 1 has the larger quotient, 7.5 against 4, so the factors must come out in the opposite
  // order to the unknowns.
  k(1, 1) = 30.0;
  kg(1, 1) = 4.0;
  k(2, 2) = 4.0;
  kg(2, 2) = 1.0;
  array1<double> factors(2, 0.0), residuals(2, 0.0);
  int ierr = -1;
  kor::buckling_dense_solve(2, k, kg, 2, factors, modes, residuals, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_DOUBLE_EQ(factors(1), 4.0);
  EXPECT_DOUBLE_EQ(factors(2), 7.5);
  // 50 n^2 would give only 50 for one unknown; the expected 200 shows that small problems get a
  // higher limit.
  EXPECT_EQ(kor::buckling_eigen_max_iter(1), 200);
  EXPECT_EQ(kor::buckling_eigen_max_iter(256), 50 * 256 * 256);
}

TEST_F(eigensolver, euler_load_and_the_small_helpers) {
  double p = 0.0;
  int ierr = -1;
  // With every input 1 the load is pi^2. The last argument enters squared in the denominator, so 2
  // gives a quarter of it.
  kor::buckling_euler_column_load(1.0, 1.0, 1.0, 1.0, p, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(p, 9.869604401089358);
  kor::buckling_euler_column_load(1.0, 1.0, 1.0, 2.0, p, ierr);
  EXPECT_DOUBLE_EQ(p, 9.869604401089358 / 4.0);
  kor::buckling_euler_column_load(0.0, 1.0, 1.0, 1.0, p, ierr);
  // The message is read straight after each refused call, before the next one can replace it.
  EXPECT_EQ(last_error_message(), "Euler buckling material stiffness is invalid");
  kor::buckling_euler_column_load(1.0, 1.0, 1.0, -1.0, p, ierr);
  EXPECT_EQ(last_error_message(), "Euler buckling length data is invalid");

  array2<double> g(2, 2, 0.0), out(2, 2, 0.0);
  g(1, 2) = g(2, 1) = 3.0;
  g(1, 1) = -1.0;
  // The negated mode flips every sign: -1 on the diagonal becomes 1, and 3 off it becomes -3.
  kor::buckling_prepare_geometric(2, g, kor::buckling_geom_negated, out, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(out(1, 1), 1.0);
  EXPECT_EQ(out(2, 1), -3.0);
  kor::buckling_prepare_geometric(2, g, 0, out, ierr);
  EXPECT_EQ(last_error_message(), "invalid buckling geometric sign mode");

  array1<double> mode(2, 0.0), load(2, 0.0);
  // Participation is the cosine between mode and load: (1, 0) and (1, 1) have product 1 and
  // lengths 1 and sqrt(2).
  mode(1) = 1.0;
  load(1) = 1.0;
  load(2) = 1.0;
  double c = 0.0;
  kor::buckling_mode_participation(2, mode, load, c, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(c, 1.0 / std::sqrt(2.0));
  // The mode is now all zeros; its length would be a zero divisor, so the call must refuse it.
  mode(1) = 0.0;
  kor::buckling_mode_participation(2, mode, load, c, ierr);
  EXPECT_EQ(last_error_message(), "buckling participation vector is zero");
}

} // namespace
