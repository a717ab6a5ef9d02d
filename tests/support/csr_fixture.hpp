// Test helpers: compressed-row matrices built from small dense tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_system.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "support/csr_pattern.hpp"
#include "support/last_error.hpp"

namespace kor_test {

using dense_rows = std::vector<std::vector<double>>;

inline kor::array1<double> vec1(const std::vector<double>& v) {
  kor::array1<double> a(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    a(static_cast<std::int64_t>(i + 1)) = v[i];
  return a;
}

// The matrix of the rows given, storing exactly the nonzero entries (and the
// diagonal too when keep_diagonal is set, so that a zero diagonal is stored).
inline void csr_from_rows(kor::csr_matrix& a, const dense_rows& rows, bool keep_diagonal = false) {
  const int nrow = static_cast<int>(rows.size());
  const int ncol = static_cast<int>(rows.at(0).size());
  std::vector<int> ptr{1};
  std::vector<int> cols;
  std::vector<double> vals;
  for (int i = 0; i < nrow; ++i) {
    for (int j = 0; j < ncol; ++j) {
      if (rows[i][j] != 0.0 || (keep_diagonal && i == j)) {
        cols.push_back(j + 1);
        vals.push_back(rows[i][j]);
      }
    }
    ptr.push_back(static_cast<int>(cols.size()) + 1);
  }
  int ierr = 0;
  csr_from_pattern(a, nrow, ncol, ptr, cols, ierr);
  ASSERT_EQ(ierr, 0);
  for (std::size_t k = 0; k < vals.size(); ++k)
    a.val(static_cast<std::int64_t>(k + 1)) = vals[k];
}

// Wilkinson's growth matrix of order n: 1 on the diagonal and in the last
// column, -1 below the diagonal. Well conditioned (its condition grows only
// like n), yet partial pivoting exchanges no rows and doubles the last
// column at every step (2^(n-1) at the end), so the direct answer leaves a
// true relative residual of order 2^n eps: between 1e-5 and 1e-2 at orders
// 45 and 50, near 1 at 60.
inline dense_rows wilkinson(int n) {
  dense_rows a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j)
      a[i][j] = -1.0;
    a[i][i] = 1.0;
    a[i][n - 1] = 1.0;
  }
  return a;
}

// A chain of n springs fixed at one end, node i joined to i - 1 by spring i
// of stiffness 1 + 0.1 i, every seventh (i = 3, 10, ...) of 1e6 instead: the
// stiffness jumps leave no x in doubles with a true relative residual of
// 1e-10 (round-off in x alone leaves several times that).
inline dense_rows stiff_spring_chain(int n) {
  dense_rows rows(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  const auto k = [](int i) { return i % 7 == 3 ? 1e6 : 1.0 + 0.1 * i; };
  for (int i = 1; i <= n; ++i) {
    rows[i - 1][i - 1] = k(i) + (i < n ? k(i + 1) : 0.0);
    if (i < n) rows[i - 1][i] = rows[i][i - 1] = -k(i + 1);
  }
  return rows;
}

// A chain of n unit springs held by one of 1e-12 at its first node: x is some
// 1e12 times b, and the round-off of any x in doubles leaves a true relative
// residual above 1e-5.
inline dense_rows held_spring_chain(int n) {
  dense_rows rows(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; ++i) {
    rows[i][i] = (i == 0 ? 1e-12 : 1.0) + (i + 1 < n ? 1.0 : 0.0);
    if (i + 1 < n) rows[i][i + 1] = rows[i + 1][i] = -1.0;
  }
  return rows;
}

// b(i) = sin(2 + i), i from 0: a load with no pattern of the chains above.
inline std::vector<double> sine_load(int n) {
  std::vector<double> b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    b[i] = std::sin(2.0 + i);
  return b;
}

// ||b - A x||_2 from the dense rows: an evaluation independent of the CSR code.
inline double dense_residual(const dense_rows& rows, const std::vector<double>& b,
                             const kor::array1<double>& x) {
  double s = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double ax = 0.0;
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      ax += rows[i][j] * x(static_cast<std::int64_t>(j + 1));
    s += (b[i] - ax) * (b[i] - ax);
  }
  return std::sqrt(s);
}

// The order of a system whose n x n table of doubles exceeds the machine's
// memory (the rule of the GMRES and dense workspaces), with a diagonal
// matrix of that order: every entry value, the last one last_value.
inline int order_past_the_memory() {
  const double memory = kor::system_physical_memory_bytes();
  return static_cast<int>(std::min(std::sqrt(memory / 8.0) + 1.0, 2.0e9));
}
inline void csr_diagonal(kor::csr_matrix& a, int n, double value, double last_value) {
  kor::array1<int> row_ptr(static_cast<std::size_t>(n) + 1, 0), col(static_cast<std::size_t>(n), 0);
  for (int i = 1; i <= n; ++i) {
    row_ptr(i) = i;
    col(i) = i;
  }
  row_ptr(n + 1) = n + 1;
  int ierr = -1;
  kor::csr_create_pattern(a, n, n, row_ptr, col, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i < n; ++i)
    a.val(i) = value;
  a.val(n) = last_value;
}

// The same diagonal with the first row and column stored as zeros: a band
// as wide as the matrix in any numbering, so the dense solver's band is the
// full n x n table.
inline void csr_diagonal_full_band(kor::csr_matrix& a, int n, double value, double last_value) {
  const auto nn = static_cast<std::size_t>(n);
  kor::array1<int> row_ptr(nn + 1, 0), col(3 * nn - 2, 0);
  int k = 0;
  row_ptr(1) = 1;
  for (int j = 1; j <= n; ++j)
    col(++k) = j;
  for (int i = 2; i <= n; ++i) {
    row_ptr(i) = k + 1;
    col(++k) = 1;
    col(++k) = i;
  }
  row_ptr(n + 1) = k + 1;
  int ierr = -1;
  kor::csr_create_pattern(a, n, n, std::move(row_ptr), std::move(col), ierr);
  ASSERT_EQ(ierr, 0);
  a.val(1) = value;
  for (int i = 2; i <= n; ++i)
    a.val(a.row_ptr(i) + 1) = i < n ? value : last_value;
}

} // namespace kor_test
