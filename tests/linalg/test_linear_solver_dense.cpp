#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_system.hpp"
#include "linalg/kor_linear_solver_dense.hpp"
#include "support/csr_fixture.hpp"
#include "support/csr_pattern.hpp"
#include "support/full_table_elimination.hpp"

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
    kor::dense_select_pivot(dense.col(c.k) - 1, c.k, 3, row, pabs);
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

// A random unsymmetric matrix of half-bandwidth w on a symmetric pattern:
// each pair of entries within the band stored with probability 0.6, values
// of +-1/4 .. +-1 (so that pivot candidates tie), the diagonal a quarter of
// that and the first one zero, so that rows are exchanged; its equations
// numbered by order (order[i - 1] is the number of the band's equation i).
void random_banded(csr_matrix& a, int n, int w, const std::vector<int>& order, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> quarters(1, 8);
  const auto value = [&](std::mt19937& g) {
    const int q = quarters(g);
    return q <= 4 ? 0.25 * q : -0.25 * (q - 4);
  };
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) {
    rows[order[i - 1]].push_back(order[i - 1]);
    for (int j = i + 1; j <= std::min(n, i + w); ++j)
      if (draw(gen) < 0.6) {
        rows[order[i - 1]].push_back(order[j - 1]);
        rows[order[j - 1]].push_back(order[i - 1]);
      }
  }
  int ierr = -1;
  kor_test::csr_from_rows(a, n, rows, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= n; ++i)
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k)
      a.val(k) = a.col_ind(k) == i ? (i == order[0] ? 0.0 : 0.25 * value(gen)) : value(gen);
}

// The elimination of the full n x n table in the solver's numbering:
// renumbered from dense_reorder_min_size equations when that halves the
// band. first_exchanged tells whether the first step exchanges rows.
void full_table_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x,
                      bool& renumbered, bool& first_exchanged, int& ierr) {
  const int n = a.nrow;
  std::vector<int> new_of_old(static_cast<std::size_t>(n) + 1);
  std::iota(new_of_old.begin(), new_of_old.end(), 0);
  renumbered = false;
  if (n >= kor::dense_reorder_min_size) {
    std::vector<int> order;
    int narrowed = 0;
    kor::dense_band_order(a, order, narrowed);
    renumbered = 2 * narrowed <= kor::csr_half_bandwidth(a);
    if (renumbered) new_of_old = order;
  }
  array2<double> dense(static_cast<std::size_t>(n), static_cast<std::size_t>(n), 0.0);
  array1<double> rhs(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  double max_abs = 0.0;
  for (int i = 1; i <= n; ++i) {
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k)
      dense(new_of_old[i], new_of_old[a.col_ind(k)]) += a.val(k);
    rhs(new_of_old[i]) = b(i);
  }
  for (std::size_t i = 0; i < dense.size(); ++i)
    max_abs = std::max(max_abs, std::fabs(dense.data()[i]));
  int row = 0;
  double pabs = 0.0;
  kor::dense_select_pivot(dense.col(1) - 1, 1, n, row, pabs);
  first_exchanged = row != 1;
  kor_test::full_table_pivot_solve(dense, rhs, y, n,
                                   kor::dense_pivot_tol_factor * std::max(max_abs, 1.0), ierr);
  if (ierr != 0) return;
  for (int i = 1; i <= n; ++i)
    x(i) = y(new_of_old[i]);
}

bool same_bits(const array1<double>& u, const array1<double>& v) {
  return u.size() == v.size() && std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0;
}

// The band holds every entry the elimination of the full table touches:
// same pivots, same updates in the same order, so the same bits, on one
// thread or several, in the given numbering and in the renumbered one.
TEST(linear_dense, band_elimination_gives_the_bits_of_the_full_table) {
  struct band_case {
    const char* name;
    int n;
    int w;
    bool scrambled; // numbered at random: renumbered for the band
  };
  const band_case cases[] = {{"n 300, band 7", 300, 7, false},
                             {"n 40, band 39: the band is the full table", 40, 39, false},
                             {"n 1000, band 4, scrambled numbering", 1000, 4, true}};
  const int saved_threads = omp_get_max_threads();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> order(static_cast<std::size_t>(c.n));
    std::iota(order.begin(), order.end(), 1);
    if (c.scrambled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
    csr_matrix a;
    ASSERT_NO_FATAL_FAILURE(random_banded(a, c.n, c.w, order, 11));
    array1<double> b(static_cast<std::size_t>(c.n));
    for (int i = 1; i <= c.n; ++i)
      b(i) = std::cos(0.37 * i);
    array1<double> x_full(static_cast<std::size_t>(c.n), 0.0);
    bool renumbered = false, first_exchanged = false;
    int ierr = -1;
    omp_set_num_threads(1);
    full_table_solve(a, b, x_full, renumbered, first_exchanged, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    EXPECT_EQ(renumbered, c.scrambled);
    EXPECT_TRUE(first_exchanged);
    double res_full = 0.0;
    kor::dense_compute_residual(a, b, x_full, c.n, res_full, ierr);
    EXPECT_LT(res_full, 1e-8);
    kor::parallel_set_min_length(1); // every update loop in parallel
    for (const int threads : {1, 3}) {
      omp_set_num_threads(threads);
      array1<double> x(static_cast<std::size_t>(c.n), 0.0);
      int iter = 0;
      double res = 0.0;
      kor::linear_dense_solve(a, b, x, iter, res, ierr);
      ASSERT_EQ(ierr, 0) << last_error_message();
      EXPECT_EQ(iter, c.n);
      EXPECT_TRUE(same_bits(x, x_full)) << threads << " threads";
      EXPECT_EQ(std::memcmp(&res, &res_full, sizeof(double)), 0) << threads << " threads";
    }
    kor::parallel_set_min_length(kor::parallel_default_min_length);
    omp_set_num_threads(saved_threads);
  }
}

// 200,000 equations of half-bandwidth 5: a full table of 320 GB, a band of
// 26 MB. The solution of b = A x_exact comes back.
TEST(linear_dense, a_banded_system_past_the_memory_of_a_full_table_is_solved) {
  const int n = 200000;
  const int w = 5;
  ASSERT_FALSE(kor::system_memory_allows(8.0 * n * static_cast<double>(n)));
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  csr_matrix a;
  ASSERT_NO_FATAL_FAILURE(random_banded(a, n, w, order, 3));
  // A strong diagonal for a well-conditioned system; the first stays zero,
  // so that the first step still exchanges rows.
  for (int i = 2; i <= n; ++i)
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k)
      if (a.col_ind(k) == i) a.val(k) = 12.0 + std::sin(1.0 * i);
  array1<double> x_exact(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n), 0.0);
  for (int i = 1; i <= n; ++i)
    x_exact(i) = 1.0 + 0.5 * std::sin(0.01 * i);
  for (int i = 1; i <= n; ++i)
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k)
      b(i) += a.val(k) * x_exact(a.col_ind(k));
  array1<double> x(static_cast<std::size_t>(n), 0.0);
  int iter = 0, ierr = -1;
  double res = -1.0;
  kor::linear_dense_solve(a, b, x, iter, res, ierr);
  ASSERT_EQ(ierr, 0) << last_error_message();
  EXPECT_EQ(iter, n);
  double err = 0.0;
  for (int i = 1; i <= n; ++i)
    err = std::max(err, std::fabs(x(i) - x_exact(i)));
  EXPECT_LT(err, 1e-12);
  EXPECT_LT(res, 1e-10);
}

} // namespace
