#include "linalg/kor_linear_solver_dense.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_system.hpp"

namespace kor {

namespace {

// Decimal digits of 8 * entries bytes, which may exceed 64 bits (a full
// table for n near the int range).
std::string byte_count_text(std::size_t entries) {
  unsigned __int128 bytes = static_cast<unsigned __int128>(8) * entries;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(bytes % 10)));
    bytes /= 10;
  } while (bytes != 0);
  return digits;
}

// First and last row that column j of the band keeps: j - 2w .. j + w, cut
// to the matrix. The int64 sums do not overflow for any int n and w.
int band_first_row(int j, std::int64_t w) {
  return static_cast<int>(std::max<std::int64_t>(1, j - 2 * w));
}
int band_last_row(int j, std::int64_t w, int n) {
  return static_cast<int>(std::min<std::int64_t>(n, j + w));
}

// The matrix (renumbered or not) in compact band storage, column-major:
// column j holds rows band_first_row(j) .. band_last_row(j) from
// val[start[j]]. Row pivoting within the lower band w widens the upper
// factor's band to 2w; every entry outside stays zero through the
// elimination, so the band is all of the table that is ever read or
// written. Cut at the matrix's edges it never holds more than n^2 entries.
struct band_table {
  int n = 0;
  std::int64_t w = 0;
  std::vector<std::size_t> start; // 1..n + 1
  array1<double> val;
};

// col[i] = entry (i, j) for i in the rows of column j.
inline double* band_col(band_table& t, int j) {
  return t.val.data() + t.start[static_cast<std::size_t>(j)] - band_first_row(j, t.w);
}

} // namespace

std::size_t dense_band_entries(int n, int width) {
  std::size_t entries = 0;
  for (int j = 1; j <= n; ++j)
    entries += static_cast<std::size_t>(band_last_row(j, width, n) - band_first_row(j, width) + 1);
  return entries;
}

int csr_half_bandwidth(const csr_matrix& a) {
  int w = 0;
  for (int i = 1; i <= a.nrow; ++i)
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k)
      w = std::max(w, std::abs(a.col_ind(k) - i));
  return w;
}

void dense_band_order(const csr_matrix& a, std::vector<int>& new_of_old, int& width) {
  const int n = a.nrow;
  std::vector<int> degree(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i)
    degree[i] = a.row_ptr(i + 1) - a.row_ptr(i);
  std::vector<int> order; // old numbers in Cuthill-McKee order
  order.reserve(static_cast<std::size_t>(n));
  std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
  std::vector<int> level;
  std::vector<int> next;
  // Breadth-first from start over the unnumbered equations, neighbours by
  // growing degree (then number); appended to out, marked in mark.
  auto search = [&](int start, std::vector<char>& mark, std::vector<int>& out) {
    const std::size_t first = out.size();
    mark[start] = 1;
    out.push_back(start);
    for (std::size_t q = first; q < out.size(); ++q) {
      const int i = out[q];
      next.clear();
      for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k) {
        const int j = a.col_ind(k);
        if (j >= 1 && j <= n && !mark[j]) {
          mark[j] = 1;
          next.push_back(j);
        }
      }
      std::sort(next.begin(), next.end(), [&](int p, int r) {
        return degree[p] != degree[r] ? degree[p] < degree[r] : p < r;
      });
      out.insert(out.end(), next.begin(), next.end());
    }
  };
  std::vector<char> probe_mark;
  for (int s = 1; s <= n; ++s) {
    if (seen[s]) continue;
    // The part of s: its equation of fewest entries, then the last one a
    // search from there reaches, which lies at the far end of the part.
    probe_mark = seen;
    level.clear();
    search(s, probe_mark, level);
    int start = level.front();
    for (const int i : level)
      if (degree[i] < degree[start]) start = i;
    probe_mark = seen;
    level.clear();
    search(start, probe_mark, level);
    search(level.back(), seen, order);
  }
  new_of_old.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int k = 0; k < n; ++k)
    new_of_old[order[static_cast<std::size_t>(k)]] = n - k; // reversed
  width = 0;
  for (int i = 1; i <= n; ++i)
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k) {
      const int j = a.col_ind(k);
      if (j >= 1 && j <= n) width = std::max(width, std::abs(new_of_old[j] - new_of_old[i]));
    }
}

namespace {

// Whether the dense solve renumbers a, with the numbering when it does.
bool dense_renumbering(const csr_matrix& a, std::vector<int>& new_of_old, int& width) {
  width = csr_half_bandwidth(a);
  if (a.nrow < dense_reorder_min_size) return false;
  int narrowed = 0;
  dense_band_order(a, new_of_old, narrowed);
  if (2 * narrowed > width) return false;
  width = narrowed;
  return true;
}

// The band of a (equation i of a is equation new_of_old[i] of the band when
// renumbered, empty otherwise), with rhs = b in the same numbering; t and rhs
// are allocated by the caller.
void band_fill(const csr_matrix& a, const array1<double>& b, const std::vector<int>& new_of_old,
               band_table& t, array1<double>& rhs, int& ierr) {
  const int n = t.n;
  const bool renumbered = !new_of_old.empty();
  for (int row = 1; row <= n; ++row) {
    const int r = renumbered ? new_of_old[row] : row;
    for (int k = a.row_ptr(row); k < a.row_ptr(row + 1); ++k) {
      const int col = a.col_ind(k);
      if (col < 1 || col > n) {
        error_set(kor_err_solver, "dense solver found invalid CSR column", ierr);
        return;
      }
      const int c = renumbered ? new_of_old[col] : col;
      band_col(t, c)[r] += a.val(k);
    }
  }
  for (int i = 1; i <= n; ++i)
    rhs(renumbered ? new_of_old[i] : i) = b(i);
  ierr = 0;
}

// Gaussian elimination with partial pivoting as on the full n x n table,
// done on the band: the same pivots, the same updates of the same entries in
// the same order, the same checks; only the entries that stay zero are left
// out (rows below k + w of column k, columns past k + 2w of row k), so the
// results are those of the full table bit for bit.
void band_pivot_solve(band_table& t, array1<double>& rhs, array1<double>& x, double pivot_tol,
                      int& ierr) {
  const int n = t.n;
  const std::int64_t w = t.w;
  double* const val = t.val.data();
  const std::size_t* const start = t.start.data();
  for (int k = 1; k <= n - 1; ++k) {
    double* colk = band_col(t, k);
    const int below = band_last_row(k, w, n); // last row that may be nonzero in column k
    const int right = static_cast<int>(std::min<std::int64_t>(n, k + 2 * w)); // same in row k
    int pivot_row = k;
    double pivot_abs = 0.0;
    dense_select_pivot(colk, k, below, pivot_row, pivot_abs);
    if (!(pivot_abs > pivot_tol)) {
      error_set(kor_err_solver, "dense solver encountered singular pivot", ierr);
      return;
    }
    if (pivot_row != k) {
      for (int j = k; j <= right; ++j) {
        double* colj = band_col(t, j);
        std::swap(colj[k], colj[pivot_row]);
      }
      std::swap(rhs(k), rhs(pivot_row));
    }
    const double pivot = colk[k];
    int last = k;
    for (int row = k + 1; row <= below; ++row) {
      colk[row] = colk[row] / pivot;
      if (colk[row] != 0.0) last = row;
    }
    if (last > k) {
      const std::size_t work =
          static_cast<std::size_t>(last - k) * static_cast<std::size_t>(right - k);
#pragma omp parallel for schedule(static) if (work >= parallel_min_length() * 8)
      for (int j = k + 1; j <= right; ++j) {
        double* colj = val + start[j] - band_first_row(j, w);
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
  const double last_pivot = band_col(t, n)[n];
  if (!(std::fabs(last_pivot) > pivot_tol)) {
    error_set(kor_err_solver, "dense solver encountered singular final pivot", ierr);
    return;
  }
  // The terms past the band are zeros added to a sum that cannot be -0, so
  // leaving them out changes no bit of a finite solution.
  for (int row = n; row >= 1; --row) {
    const int right = static_cast<int>(std::min<std::int64_t>(n, row + 2 * w));
    double sum = 0.0;
    for (int j = row + 1; j <= right; ++j)
      sum += val[start[j] + static_cast<std::size_t>(row - band_first_row(j, w))] * rhs(j);
    rhs(row) = (rhs(row) - sum) / band_col(t, row)[row];
  }
  for (int row = 1; row <= n; ++row) {
    if (!std::isfinite(rhs(row))) {
      error_set(kor_err_solver, "dense solver produced a non-finite solution", ierr);
      return;
    }
  }
  for (int row = 1; row <= n; ++row)
    x(row) = rhs(row);
  ierr = 0;
}

} // namespace

int dense_solve_half_bandwidth(const csr_matrix& a) {
  // The band is the pattern's: the last one found serves every matrix of
  // the same named pattern (each Newton correction asks for its budget).
  static std::uint64_t known_stamp = 0;
  static int known_nrow = 0, known_nnz = 0, known_width = 0;
  if (a.pattern_stamp != 0 && a.pattern_stamp == known_stamp && a.nrow == known_nrow &&
      a.nnz == known_nnz)
    return known_width;
  std::vector<int> new_of_old;
  int width = 0;
  dense_renumbering(a, new_of_old, width);
  known_stamp = a.pattern_stamp;
  known_nrow = a.nrow;
  known_nnz = a.nnz;
  known_width = width;
  return width;
}

void dense_validate_system(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                           int& n, int& ierr) {
  n = 0;
  if (a.nrow != a.ncol) {
    error_set(kor_err_solver, "dense solver requires a square matrix", ierr);
    return;
  }
  n = a.nrow;
  if (n <= 0) {
    error_set(kor_err_solver, "dense solver requires positive matrix size", ierr);
    return;
  }
  const auto nn = static_cast<std::size_t>(n);
  if (b.size() != nn || x.size() != nn) {
    error_set(kor_err_solver, "dense solver vector size mismatch", ierr);
    return;
  }
  if (!a.row_ptr.has_storage() || !a.col_ind.has_storage() || !a.val.has_storage()) {
    error_set(kor_err_solver, "dense solver requires allocated CSR matrix", ierr);
    return;
  }
  // A NaN or infinite right-hand side would come back as a NaN solution
  // reported as converged; refuse it like the iterative methods do.
  for (int i = 1; i <= n; ++i) {
    if (!std::isfinite(b(i))) {
      error_set(kor_err_solver, "dense solver right-hand side is not finite", ierr);
      return;
    }
  }
  ierr = 0;
}

void dense_select_pivot(const double* col, int k, int last, int& pivot_row, double& pivot_abs) {
  pivot_row = k;
  pivot_abs = std::fabs(col[k]);
  for (int row = k + 1; row <= last; ++row) {
    const double m = std::fabs(col[row]);
    if (m > pivot_abs) {
      pivot_row = row;
      pivot_abs = m;
    }
  }
}

void dense_compute_residual(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                            int n, double& res_norm, int& ierr) {
  double sumsq = 0.0;
  for (int row = 1; row <= n; ++row) {
    double prod = 0.0;
    for (int k = a.row_ptr(row); k < a.row_ptr(row + 1); ++k)
      prod += a.val(k) * x(a.col_ind(k));
    const double r = b(row) - prod;
    sumsq += r * r;
  }
  res_norm = std::sqrt(sumsq);
  ierr = 0;
}

void linear_dense_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x, int& iter,
                        double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
  int n = 0;
  dense_validate_system(a, b, x, n, ierr);
  if (ierr != 0) return;

  // On a renumbered system the elimination works along a narrower band;
  // equation i of a is equation new_of_old[i] of the band.
  std::vector<int> new_of_old;
  int width = 0;
  if (!dense_renumbering(a, new_of_old, width)) new_of_old.clear();

  // A band past the memory rule would be promised by the allocator and kill
  // the process when touched: refused before it exists.
  const std::size_t entries = dense_band_entries(n, width);
  if (!system_memory_allows(8.0 * static_cast<double>(entries))) {
    error_set(kor_err_internal,
              "dense solver for " + std::to_string(n) + " equations needs " +
                  byte_count_text(entries) + " bytes, more than half the physical memory",
              ierr);
    return;
  }

  // The workspace lives only for this call and is released on every exit.
  band_table t;
  t.n = n;
  t.w = width;
  array1<double> rhs;
  array1<double> y;
  if (!array_obtain([&] {
        t.start.assign(static_cast<std::size_t>(n) + 2, 0);
        t.val.allocate(entries, 0.0);
        rhs.allocate(static_cast<std::size_t>(n));
        if (!new_of_old.empty()) y.allocate(static_cast<std::size_t>(n));
      })) {
    error_set(kor_err_solver, "failed to allocate dense solver workspace", ierr);
    return;
  }
  for (int j = 1; j <= n; ++j)
    t.start[static_cast<std::size_t>(j) + 1] =
        t.start[static_cast<std::size_t>(j)] +
        static_cast<std::size_t>(band_last_row(j, t.w, n) - band_first_row(j, t.w) + 1);

  band_fill(a, b, new_of_old, t, rhs, ierr);
  if (ierr != 0) return;

  // Every entry off the band is zero: the band alone gives the largest one.
  double max_abs = 0.0;
  bool finite = true;
  const double* entry = t.val.data();
  for (std::size_t i = 0; i < entries; ++i) {
    const double m = std::fabs(entry[i]);
    if (!(m <= 1.7976931348623157e308)) finite = false;
    if (m > max_abs) max_abs = m;
  }
  // A NaN or infinite entry would slip through every pivot test (NaN compares
  // false) and give a NaN solution reported as success.
  if (!finite) {
    error_set(kor_err_solver, "dense solver matrix entry is not finite", ierr);
    return;
  }
  const double pivot_tol = dense_pivot_tol_factor * (max_abs > 1.0 ? max_abs : 1.0);

  if (!new_of_old.empty()) {
    band_pivot_solve(t, rhs, y, pivot_tol, ierr);
    if (ierr != 0) return;
    for (int i = 1; i <= n; ++i)
      x(i) = y(new_of_old[i]);
  } else {
    band_pivot_solve(t, rhs, x, pivot_tol, ierr);
    if (ierr != 0) return;
  }

  dense_compute_residual(a, b, x, n, res_norm, ierr);
  iter = n;
  ierr = 0;
}

} // namespace kor
