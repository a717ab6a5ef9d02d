#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "linalg/kor_linear_solver_dense.hpp"
#include "support/csr_fixture.hpp"

namespace {

using kor::array1;
using kor::array2;
using kor::csr_matrix;
using kor_test::csr_from_rows;
using kor_test::dense_rows;
using kor_test::last_error_message;
using kor_test::vec1;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

struct exact_case {
  const char* name;
  dense_rows a;
  std::vector<double> b;
  std::vector<double> x; // the exact solution, checked by hand
};

TEST(linear_dense, solves_small_exact_systems_with_and_without_row_exchanges) {
  const std::vector<exact_case> cases = {
      {"1x1", {{2}}, {3}, {1.5}},
      {"exchange matrix: zero leading pivot", {{0, 1}, {1, 0}}, {3, 4}, {4, 3}},
      {"nonsymmetric 3x3", {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}}, {5, -2, 9}, {1, 1, 2}},
      {"zero leading pivot 3x3", {{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}, {7, 6, 4}, {1, 2, 3}},
      {"tridiagonal 4x4",
       {{2, -1, 0, 0}, {-1, 2, -1, 0}, {0, -1, 2, -1}, {0, 0, -1, 2}},
       {0, 0, 0, 5},
       {1, 2, 3, 4}},
      {"sparse 5x5 with zero diagonals, det 5",
       {{1, 2, 0, 0, 0}, {3, 0, 1, 0, 0}, {0, 1, 0, 2, 0}, {0, 0, 4, 0, 1}, {1, 0, 0, 1, 0}},
       {-1, 5, 0, 11, 1.5},
       {1, -1, 2, 0.5, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    csr_matrix a;
    csr_from_rows(a, c.a);
    const array1<double> b = vec1(c.b);
    array1<double> x(c.b.size(), 99.0);
    int iter = -1, ierr = -1;
    double res = -1.0;
    kor::linear_dense_solve(a, b, x, iter, res, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(iter, static_cast<int>(c.b.size()));
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      EXPECT_NEAR(x(static_cast<std::int64_t>(i + 1)), c.x[i], 1e-14 * (1.0 + std::fabs(c.x[i])));
    }
    // The reported residual is that of the given matrix, evaluated independently here.
    EXPECT_NEAR(res, kor_test::dense_residual(c.a, c.b, x), 1e-15);
    EXPECT_LT(res, 1e-13);
    EXPECT_EQ(a.val.vec().size(), static_cast<std::size_t>(a.nnz)); // a only read
  }
}

struct failing_case {
  const char* name;
  dense_rows a;
  const char* message;
};

TEST(linear_dense, singular_and_near_singular_matrices_fail_leaving_x_untouched) {
  const std::vector<failing_case> cases = {
      {"1x1 below the absolute tolerance",
       {{1e-15}},
       "dense solver encountered singular final pivot"},
      {"zero first column", {{0, 1}, {0, 2}}, "dense solver encountered singular pivot"},
      {"zero middle column",
       {{1, 0, 2}, {0, 0, 1}, {3, 0, 1}},
       "dense solver encountered singular pivot"},
      // Row 3 is exchanged up at step 2, leaving the zero row last.
      {"zero middle row",
       {{1, 2, 0}, {0, 0, 0}, {0, 1, 3}},
       "dense solver encountered singular final pivot"},
      {"rank one 2x2", {{1, 1}, {1, 1}}, "dense solver encountered singular final pivot"},
      {"rank two 3x3, third row = first + second",
       {{1, 2, 3}, {4, 5, 6}, {5, 7, 9}},
       "dense solver encountered singular final pivot"},
      {"near singular: last pivot 1e-14 < 100 eps",
       {{1, 1}, {1, 1 + 1e-14}},
       "dense solver encountered singular final pivot"},
      {"near singular scaled by 1024: same decision",
       {{1024, 1024}, {1024, 1024 * (1 + 1e-14)}},
       "dense solver encountered singular final pivot"},
      {"small matrix: tolerance is absolute",
       {{1e-3, 0}, {0, 1e-14}},
       "dense solver encountered singular final pivot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    csr_matrix a;
    csr_from_rows(a, c.a);
    const array1<double> b(c.a.size(), 1.0);
    array1<double> x(c.a.size(), 7.0);
    int iter = -1, ierr = 0;
    double res = -1.0;
    kor::linear_dense_solve(a, b, x, iter, res, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), c.message);
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(res, 0.0);
    for (double v : x)
      EXPECT_EQ(v, 7.0);
  }
}

TEST(linear_dense, pivot_tolerance_scales_with_the_largest_entry_above_one) {
  // Last pivot 1e-13 passes the bound 2.2e-14; scaled by 1024 the pivot and the
  // bound scale together. x = (1, 1) solves both exactly up to rounding.
  for (const double s : {1.0, 1024.0}) {
    SCOPED_TRACE(s);
    const dense_rows rows = {{s, s}, {s, s * (1 + 1e-13)}};
    csr_matrix a;
    csr_from_rows(a, rows);
    const std::vector<double> bv = {rows[0][0] + rows[0][1], rows[1][0] + rows[1][1]};
    array1<double> x(2, 0.0);
    int iter = 0, ierr = -1;
    double res = 0.0;
    kor::linear_dense_solve(a, vec1(bv), x, iter, res, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_NEAR(x(1), 1.0, 1e-2);
    EXPECT_NEAR(x(2), 1.0, 1e-2);
    EXPECT_EQ(iter, 2);
  }
  // The same absolute pivot 1e-13 in a matrix whose largest entry is 1e3 fails:
  // the bound is now 2.2e-11.
  csr_matrix a;
  csr_from_rows(a, {{1e3, 0}, {0, 1e-13}});
  array1<double> x(2, 0.0);
  int iter = 0, ierr = 0;
  double res = 0.0;
  kor::linear_dense_solve(a, vec1({1, 1}), x, iter, res, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_error_message(), "dense solver encountered singular final pivot");
}

TEST(linear_dense, pivot_choice_takes_the_strictly_largest_lower_row) {
  struct pivot_case {
    std::vector<double> column; // column k of a 3x3, rows 1..3
    int k;
    int expected_row;
    double expected_abs;
  };
  const std::vector<pivot_case> cases = {
      {{-3, 3, 1}, 1, 1, 3.0},                          // tie: the upper row stays
      {{1, -3, 3}, 1, 2, 3.0},                          // tie below: the first of the larger rows
      {{1, 2, -5}, 1, 3, 5.0}, {{9, 1, -2}, 2, 3, 2.0}, // rows above k are not looked at
      {{0, 0, 0}, 1, 1, 0.0},
  };
  for (const auto& c : cases) {
    array2<double> dense(3, 3, 0.0);
    for (int i = 1; i <= 3; ++i)
      dense(i, c.k) = c.column[static_cast<std::size_t>(i - 1)];
    int row = 0;
    double pabs = -1.0;
    kor::dense_select_pivot(dense, 3, c.k, row, pabs);
    EXPECT_EQ(row, c.expected_row);
    EXPECT_EQ(pabs, c.expected_abs);
  }
}

TEST(linear_dense, column_stored_twice_is_summed_and_bad_column_is_refused) {
  // Row 1 stores column 1 twice (values 1 and 2): A = [3 0; 0 4].
  csr_matrix a;
  csr_from_rows(a, {{1, 2}, {5, 4}});
  a.col_ind(2) = 1;
  a.val(3) = 0.0;
  array1<double> x(2, 0.0);
  int iter = 0, ierr = -1;
  double res = -1.0;
  kor::linear_dense_solve(a, vec1({6, 8}), x, iter, res, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(x(1), 2.0);
  EXPECT_DOUBLE_EQ(x(2), 2.0);
  EXPECT_EQ(res, 0.0);

  for (const int bad : {0, 3}) {
    a.col_ind(2) = bad;
    x.fill(5.0);
    kor::linear_dense_solve(a, vec1({6, 8}), x, iter, res, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), "dense solver found invalid CSR column");
    EXPECT_EQ(x(1), 5.0);
    EXPECT_EQ(iter, 0);
  }
}

TEST(linear_dense, non_finite_input_or_overflowing_solution_fails) {
  struct nonfinite_case {
    const char* name;
    dense_rows a;
    std::vector<double> b;
    const char* message;
  };
  const std::vector<nonfinite_case> cases = {
      {"NaN in b", {{2, 0}, {0, 2}}, {1, nan_value}, "dense solver right-hand side is not finite"},
      {"+inf in b", {{2, 0}, {0, 2}}, {inf_value, 1}, "dense solver right-hand side is not finite"},
      {"-inf in b",
       {{2, 0}, {0, 2}},
       {1, -inf_value},
       "dense solver right-hand side is not finite"},
      {"NaN in A", {{2, nan_value}, {0, 2}}, {1, 1}, "dense solver matrix entry is not finite"},
      {"inf in A", {{inf_value, 0}, {0, 2}}, {1, 1}, "dense solver matrix entry is not finite"},
      // Finite data, but x = 1.5e308 / 0.5 overflows.
      {"overflowing solution", {{0.5}}, {1.5e308}, "dense solver produced a non-finite solution"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    csr_matrix a;
    csr_from_rows(a, c.a);
    array1<double> x(c.b.size(), 3.0);
    int iter = -1, ierr = 0;
    double res = -1.0;
    kor::linear_dense_solve(a, vec1(c.b), x, iter, res, ierr);
    EXPECT_EQ(ierr, kor::kor_err_solver);
    EXPECT_EQ(last_error_message(), c.message);
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(res, 0.0);
    for (double v : x)
      EXPECT_EQ(v, 3.0);
  }
}

TEST(linear_dense, refuses_systems_of_the_wrong_shape_or_storage) {
  int iter = 0, ierr = 0;
  double res = 0.0;
  array1<double> x2(2, 0.0);
  {
    csr_matrix a;
    csr_from_rows(a, {{1, 0, 1}, {0, 1, 0}});
    kor::linear_dense_solve(a, vec1({1, 1}), x2, iter, res, ierr);
    EXPECT_EQ(last_error_message(), "dense solver requires a square matrix");
  }
  {
    csr_matrix a; // initialised, never created
    kor::linear_dense_solve(a, vec1({1, 1}), x2, iter, res, ierr);
    EXPECT_EQ(last_error_message(), "dense solver requires positive matrix size");
    a.nrow = 2;
    a.ncol = 2;
    kor::linear_dense_solve(a, vec1({1, 1}), x2, iter, res, ierr);
    EXPECT_EQ(last_error_message(), "dense solver requires allocated CSR matrix");
  }
  {
    csr_matrix a;
    csr_from_rows(a, {{1, 0}, {0, 1}});
    kor::linear_dense_solve(a, vec1({1}), x2, iter, res, ierr);
    EXPECT_EQ(last_error_message(), "dense solver vector size mismatch");
    array1<double> x3(3, 0.0);
    kor::linear_dense_solve(a, vec1({1, 1}), x3, iter, res, ierr);
    EXPECT_EQ(last_error_message(), "dense solver vector size mismatch");
  }
  EXPECT_EQ(ierr, kor::kor_err_solver);
}

// A second method: the solution of a well-conditioned nonsymmetric system
// must agree with the columns of the inverse combined by b, each found by a
// solve of its own (A e_j solved for every unit vector).
TEST(linear_dense, solution_is_linear_in_the_right_hand_side) {
  const int n = 6;
  dense_rows rows(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      rows[i][j] = std::sin(1.0 + i * 7 + j * 3) * (i == j ? 0.1 : 1.0);
  }
  csr_matrix a;
  csr_from_rows(a, rows);
  const std::vector<double> bv = {1, -2, 0.5, 3, -1, 2};
  array1<double> x(n, 0.0);
  int iter = 0, ierr = -1;
  double res = 0.0;
  kor::linear_dense_solve(a, vec1(bv), x, iter, res, ierr);
  ASSERT_EQ(ierr, 0);
  std::vector<double> combo(n, 0.0);
  for (int j = 0; j < n; ++j) {
    std::vector<double> e(n, 0.0);
    e[j] = 1.0;
    array1<double> col(n, 0.0);
    kor::linear_dense_solve(a, vec1(e), col, iter, res, ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 0; i < n; ++i)
      combo[i] += col(i + 1) * bv[j];
  }
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(x(i + 1), combo[i], 1e-10 * (1.0 + std::fabs(combo[i])));
  EXPECT_LT(kor_test::dense_residual(rows, bv, x), 1e-12);
}

} // namespace
