// The elimination of a full n x n table with the solver's pivot rule: the
// reference the band elimination is held to bit for bit, and a direct solve
// of the small tables of the element checks.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "linalg/kor_linear_solver_dense.hpp"

namespace kor_test {

// Eliminates dense and rhs (both overwritten: dense becomes the upper factor)
// and back-substitutes into x. Fails on a pivot at or below pivot_tol, and on
// a solution that overflows to a non-finite value; x is untouched on failure.
inline void full_table_pivot_solve(kor::array2<double>& dense, kor::array1<double>& rhs,
                                   kor::array1<double>& x, int n, double pivot_tol, int& ierr) {
  for (int k = 1; k <= n - 1; ++k) {
    double* colk = dense.col(k) - 1; // colk[i] = dense(i, k)
    int pivot_row = k;
    double pivot_abs = 0.0;
    kor::dense_select_pivot(colk, k, n, pivot_row, pivot_abs);
    if (!(pivot_abs > pivot_tol)) {
      kor::error_set(kor::kor_err_solver, "dense solver encountered singular pivot", ierr);
      return;
    }
    if (pivot_row != k) {
      for (int j = 1; j <= n; ++j)
        std::swap(dense(k, j), dense(pivot_row, j));
      std::swap(rhs(k), rhs(pivot_row));
    }
    // Multipliers in column k, then each later column down its rows; the
    // columns are independent and go to the threads.
    const double pivot = colk[k];
    int last = k;
    for (int row = k + 1; row <= n; ++row) {
      colk[row] = colk[row] / pivot;
      if (colk[row] != 0.0) last = row;
    }
    if (last > k) {
      const std::size_t work = static_cast<std::size_t>(last - k) * static_cast<std::size_t>(n - k);
#pragma omp parallel for schedule(static) if (work >= kor::parallel_min_length() * 8)
      for (int j = k + 1; j <= n; ++j) {
        double* colj = dense.col(j) - 1;
        const double akj = colj[k];
        if (akj == 0.0) continue;
        for (int row = k + 1; row <= last; ++row)
          colj[row] = colj[row] - colk[row] * akj;
      }
    }
    const double rk = rhs(k);
    for (int row = k + 1; row <= last; ++row)
      rhs(row) = rhs(row) - colk[row] * rk;
    for (int row = k + 1; row <= last; ++row)
      colk[row] = 0.0;
  }
  if (!(std::fabs(dense(n, n)) > pivot_tol)) {
    kor::error_set(kor::kor_err_solver, "dense solver encountered singular final pivot", ierr);
    return;
  }
  for (int row = n; row >= 1; --row) {
    double sum = 0.0;
    for (int j = row + 1; j <= n; ++j)
      sum += dense(row, j) * rhs(j);
    rhs(row) = (rhs(row) - sum) / dense(row, row);
  }
  for (int row = 1; row <= n; ++row) {
    if (!std::isfinite(rhs(row))) {
      kor::error_set(kor::kor_err_solver, "dense solver produced a non-finite solution", ierr);
      return;
    }
  }
  for (int row = 1; row <= n; ++row)
    x(row) = rhs(row);
  ierr = 0;
}

} // namespace kor_test
