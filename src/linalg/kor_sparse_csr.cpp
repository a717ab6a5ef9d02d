#include "linalg/kor_sparse_csr.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_system.hpp"

namespace kor {

namespace {

bool row_col_in_bounds(const csr_matrix& a, int row, int col) {
  return row >= 1 && row <= a.nrow && col >= 1 && col <= a.ncol;
}

void fail_not_allocated(int& ierr) {
  error_set(kor_err_solver, "CSR matrix is not allocated", ierr);
}

// Obtains n entries; false when the storage cannot be had.
template <class T> bool obtain(array1<T>& arr, std::size_t n) {
  return array_obtain([&] { arr.allocate(n, T()); });
}

} // namespace

csr_matrix::csr_matrix(csr_matrix&& other) noexcept
    : nrow(other.nrow), ncol(other.ncol), nnz(other.nnz), row_ptr(std::move(other.row_ptr)),
      col_ind(std::move(other.col_ind)), val(std::move(other.val)),
      pattern_stamp(other.pattern_stamp) {
  csr_init(other);
}

csr_matrix& csr_matrix::operator=(csr_matrix&& other) noexcept {
  if (this != &other) {
    nrow = other.nrow;
    ncol = other.ncol;
    nnz = other.nnz;
    row_ptr = std::move(other.row_ptr);
    col_ind = std::move(other.col_ind);
    val = std::move(other.val);
    pattern_stamp = other.pattern_stamp;
    csr_init(other);
  }
  return *this;
}

void csr_init(csr_matrix& a) {
  a.nrow = 0;
  a.ncol = 0;
  a.nnz = 0;
  a.pattern_stamp = 0;
  // An array1 cannot be made absent while keeping its storage; releasing it
  // here is the same state without the leak.
  a.row_ptr.release();
  a.col_ind.release();
  a.val.release();
}

void csr_free(csr_matrix& a, int& ierr) {
  csr_init(a);
  ierr = 0;
}

bool csr_is_allocated(const csr_matrix& a) {
  return a.row_ptr.has_storage() && a.col_ind.has_storage() && a.val.has_storage();
}

namespace {

// The checks of csr_create_pattern, stopping at the first fault.
void validate_pattern(int nrow, int ncol, const array1<int>& row_ptr_in,
                      const array1<int>& col_ind_in, int& ierr) {
  if (nrow < 1 || ncol < 1) {
    error_set(kor_err_solver, "CSR matrix dimensions must be positive", ierr);
    return;
  }
  if (row_ptr_in.size() != static_cast<std::size_t>(nrow) + 1) {
    error_set(kor_err_solver, "CSR row_ptr size is inconsistent with nrow", ierr);
    return;
  }
  if (row_ptr_in(1) != 1) {
    error_set(kor_err_solver, "CSR row_ptr must use 1-based indexing", ierr);
    return;
  }
  for (int i = 1; i <= nrow; ++i) {
    if (row_ptr_in(i + 1) < row_ptr_in(i)) {
      error_set(kor_err_solver, "CSR row_ptr must be nondecreasing", ierr);
      return;
    }
  }
  // Nondecreasing from 1, so nnz >= 0 and fits in 32 bits.
  const int nnz = row_ptr_in(static_cast<std::int64_t>(nrow) + 1) - 1;
  if (col_ind_in.size() != static_cast<std::size_t>(nnz)) {
    error_set(kor_err_solver, "CSR col_ind size is inconsistent with row_ptr", ierr);
    return;
  }
  if (nnz < 1) {
    error_set(kor_err_solver, "CSR matrix must contain at least one entry", ierr);
    return;
  }
  // The entries are checked on all threads; a fault is then found again in
  // order, for the message of the first.
  const int* rp = row_ptr_in.data();
  const int* ci = col_ind_in.data();
  const double faults =
      parallel_block_sum(static_cast<std::size_t>(nrow), [=](std::size_t i0, std::size_t i1) {
        double count = 0.0;
        for (std::size_t i = i0; i < i1; ++i)
          for (int k = rp[i] - 1; k < rp[i + 1] - 1; ++k)
            if (ci[k] < 1 || ci[k] > ncol || (k > rp[i] - 1 && ci[k] <= ci[k - 1])) count += 1.0;
        return count;
      });
  if (faults == 0.0) {
    ierr = 0;
    return;
  }
  for (int i = 1; i <= nrow; ++i) {
    const int first = row_ptr_in(i);
    for (int k = first; k < row_ptr_in(i + 1); ++k) {
      const int c = col_ind_in(k);
      if (c < 1 || c > ncol) {
        error_set(kor_err_solver, "CSR column index is out of range", ierr);
        return;
      }
      if (k > first && c <= col_ind_in(k - 1)) {
        error_set(kor_err_solver, "CSR column indices must be strictly increasing per row", ierr);
        return;
      }
    }
  }

  ierr = 0;
}

} // namespace

void csr_create_pattern(csr_matrix& a, int nrow, int ncol, const array1<int>& row_ptr_in,
                        const array1<int>& col_ind_in, int& ierr) {
  validate_pattern(nrow, ncol, row_ptr_in, col_ind_in, ierr);
  if (ierr != 0) return;
  const int nnz = row_ptr_in(static_cast<std::int64_t>(nrow) + 1) - 1;
  // Re-creating a matrix from its own arrays must not read them after release.
  array1<int> row_ptr_copy, col_ind_copy;
  const array1<int>* rp_src = &row_ptr_in;
  const array1<int>* ci_src = &col_ind_in;
  if (rp_src == &a.row_ptr || rp_src == &a.col_ind) {
    row_ptr_copy.vec() = row_ptr_in.vec();
    rp_src = &row_ptr_copy;
  }
  if (ci_src == &a.row_ptr || ci_src == &a.col_ind) {
    col_ind_copy.vec() = col_ind_in.vec();
    ci_src = &col_ind_copy;
  }

  csr_free(a, ierr);
  if (ierr != 0) return;
  if (!obtain(a.row_ptr, static_cast<std::size_t>(nrow) + 1) ||
      !obtain(a.col_ind, static_cast<std::size_t>(nnz)) ||
      !obtain(a.val, static_cast<std::size_t>(nnz))) {
    error_set(kor_err_solver, "failed to allocate CSR matrix", ierr);
    return;
  }
  a.nrow = nrow;
  a.ncol = ncol;
  a.nnz = nnz;
  a.row_ptr.vec() = rp_src->vec();
  a.col_ind.vec() = ci_src->vec();
  ierr = 0;
}

void csr_create_pattern(csr_matrix& a, int nrow, int ncol, array1<int>&& row_ptr_in,
                        array1<int>&& col_ind_in, int& ierr) {
  const bool own = &row_ptr_in == &a.row_ptr || &row_ptr_in == &a.col_ind ||
                   &col_ind_in == &a.row_ptr || &col_ind_in == &a.col_ind;
  if (own) {
    csr_create_pattern(a, nrow, ncol, row_ptr_in, col_ind_in, ierr);
    return;
  }
  validate_pattern(nrow, ncol, row_ptr_in, col_ind_in, ierr);
  if (ierr != 0) return;
  const int nnz = row_ptr_in(static_cast<std::int64_t>(nrow) + 1) - 1;
  csr_free(a, ierr);
  if (ierr != 0) return;
  if (!obtain(a.val, static_cast<std::size_t>(nnz))) {
    error_set(kor_err_solver, "failed to allocate CSR matrix", ierr);
    return;
  }
  a.nrow = nrow;
  a.ncol = ncol;
  a.nnz = nnz;
  a.row_ptr = std::move(row_ptr_in);
  a.col_ind = std::move(col_ind_in);
  ierr = 0;
}

void csr_find_position(const csr_matrix& a, int row, int col, int& pos, int& ierr) {
  pos = 0;
  if (!csr_is_allocated(a)) {
    fail_not_allocated(ierr);
    return;
  }
  if (!row_col_in_bounds(a, row, col)) {
    error_set(kor_err_solver, "CSR insertion index is out of range", ierr);
    return;
  }
  int lo = a.row_ptr(row);
  int hi = a.row_ptr(row + 1) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2; // (lo + hi) / 2 without the overflow
    const int c = a.col_ind(mid);
    if (c == col) {
      pos = mid;
      ierr = 0;
      return;
    }
    if (c < col)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  error_set(kor_err_solver, "CSR entry is not present in matrix pattern", ierr);
}

void csr_add_value(csr_matrix& a, int row, int col, double value, int& ierr) {
  int pos = 0;
  csr_find_position(a, row, col, pos, ierr);
  if (ierr != 0) return;
  a.val(pos) += value;
}

void csr_set_value(csr_matrix& a, int row, int col, double value, int& ierr) {
  int pos = 0;
  csr_find_position(a, row, col, pos, ierr);
  if (ierr != 0) return;
  a.val(pos) = value;
}

void csr_get_value(const csr_matrix& a, int row, int col, double& value, int& ierr) {
  if (!csr_is_allocated(a)) {
    fail_not_allocated(ierr);
    return;
  }
  if (!row_col_in_bounds(a, row, col)) {
    error_set(kor_err_solver, "CSR query index is out of range", ierr);
    return;
  }
  value = 0.0;
  for (int k = a.row_ptr(row); k < a.row_ptr(row + 1); ++k) {
    if (a.col_ind(k) == col) {
      value = a.val(k);
      break;
    }
  }
  ierr = 0;
}

void csr_zero(csr_matrix& a, int& ierr) {
  if (!csr_is_allocated(a)) {
    fail_not_allocated(ierr);
    return;
  }
  a.val.fill(0.0);
  ierr = 0;
}

void csr_matvec(const csr_matrix& a, const array1<double>& x, array1<double>& y, int& ierr) {
  if (!csr_is_allocated(a)) {
    fail_not_allocated(ierr);
    return;
  }
  if (x.size() != static_cast<std::size_t>(a.ncol) ||
      y.size() != static_cast<std::size_t>(a.nrow)) {
    error_set(kor_err_solver, "CSR matvec vector size mismatch", ierr);
    return;
  }
  assert(&x != &y); // y is written row by row while x is still being read
  csr_multiply_values(a, a.val.data(), x.data(), y.data());
  ierr = 0;
}

void csr_multiply_values(const csr_matrix& a, const double* values, const double* x, double* y) {
  // Raw 0-based views of the 1-based data: this is the innermost loop of every
  // iterative solve.
  const int* rp = a.row_ptr.data();
  const int* ci = a.col_ind.data();
  const int n = a.nrow;
  // Rows are independent, each summed in the order of its columns: the same
  // bits on any number of threads. Static blocks of rows keep each thread on
  // the part of y it touched first; a row holds tens of entries, so fewer rows
  // than a vector loop's entries already pay for the team.
  const bool split = static_cast<std::size_t>(n) * 8 >= parallel_min_length();
  // A row's sum is a chain of dependent adds: four rows go side by side
  // over the length they all have, then each on its own, so that one row's
  // adds wait on the others' less.
  const auto finish = [=](int i, int k, double s) {
    for (const int kend = rp[i + 1] - 1; k < kend; ++k)
      s += values[k] * x[ci[k] - 1];
    y[i] = s;
  };
  const int ngroup = n / 4;
#pragma omp parallel for schedule(static) if (split)
  for (int h = 0; h < ngroup; ++h) {
    const int i = 4 * h;
    const int k0 = rp[i] - 1, k1 = rp[i + 1] - 1, k2 = rp[i + 2] - 1, k3 = rp[i + 3] - 1;
    const int both = std::min({k1 - k0, k2 - k1, k3 - k2, rp[i + 4] - 1 - k3});
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int c = 0; c < both; ++c) {
      s0 += values[k0 + c] * x[ci[k0 + c] - 1];
      s1 += values[k1 + c] * x[ci[k1 + c] - 1];
      s2 += values[k2 + c] * x[ci[k2 + c] - 1];
      s3 += values[k3 + c] * x[ci[k3 + c] - 1];
    }
    finish(i, k0 + both, s0);
    finish(i + 1, k1 + both, s1);
    finish(i + 2, k2 + both, s2);
    finish(i + 3, k3 + both, s3);
  }
  for (int i = 4 * ngroup; i < n; ++i)
    finish(i, rp[i] - 1, 0.0);
}

bool csr_block3_build(const csr_matrix& a, csr_block3_pattern& p) {
  p = csr_block3_pattern();
  if (!csr_is_allocated(a) || a.nrow != a.ncol || a.nrow < 3 || a.nrow % 3 != 0) return false;
  const int nb = a.nrow / 3;
  const int* rp = a.row_ptr.data();
  const int* ci = a.col_ind.data();
  // A block row qualifies when its three rows have the same length, made of
  // aligned column triples 3J-2, 3J-1, 3J, and the same columns.
  int faults = 0;
  const bool split = static_cast<std::size_t>(a.nnz) >= parallel_min_length();
#pragma omp parallel for schedule(static) reduction(+ : faults) if (split)
  for (int b = 0; b < nb; ++b) {
    const int r = 3 * b;
    const int len = rp[r + 1] - rp[r];
    if (len % 3 != 0 || rp[r + 2] - rp[r + 1] != len || rp[r + 3] - rp[r + 2] != len) {
      ++faults;
      continue;
    }
    const int* c0 = ci + (rp[r] - 1);
    const int* c1 = ci + (rp[r + 1] - 1);
    const int* c2 = ci + (rp[r + 2] - 1);
    for (int k = 0; k < len; k += 3) {
      const int c = c0[k];
      if ((c - 1) % 3 != 0 || c0[k + 1] != c + 1 || c0[k + 2] != c + 2) {
        ++faults;
        break;
      }
      if (c1[k] != c || c1[k + 1] != c + 1 || c1[k + 2] != c + 2 || c2[k] != c ||
          c2[k + 1] != c + 1 || c2[k + 2] != c + 2) {
        ++faults;
        break;
      }
    }
  }
  if (faults != 0) return false;
  const std::size_t nnzb = static_cast<std::size_t>(a.nnz) / 9;
  if (!array_obtain([&] {
        p.block_ptr.allocate(static_cast<std::size_t>(nb) + 1);
        p.block_col.allocate(nnzb);
      })) {
    p = csr_block3_pattern();
    return false;
  }
  int* bp = p.block_ptr.data();
  int* bc = p.block_col.data();
  bp[0] = 1;
  for (int b = 0; b < nb; ++b)
    bp[b + 1] = bp[b] + (rp[3 * b + 1] - rp[3 * b]) / 3;
#pragma omp parallel for schedule(static) if (split)
  for (int b = 0; b < nb; ++b) {
    const int* c0 = ci + (rp[3 * b] - 1);
    for (int k = bp[b] - 1, q = 0; k < bp[b + 1] - 1; ++k, q += 3)
      bc[k] = (c0[q] + 2) / 3;
  }
  p.nblock = nb;
  return true;
}

void csr_block3_multiply(const csr_matrix& a, const csr_block3_pattern& p, const double* values,
                         const double* x, double* y) {
  const int* rp = a.row_ptr.data();
  const int* bp = p.block_ptr.data();
  const int* bc = p.block_col.data();
  const int nb = p.nblock;
  const bool split = static_cast<std::size_t>(a.nrow) * 8 >= parallel_min_length();
  // Row by row in the order of its columns, as csr_multiply_values sums it.
  // The three rows of a block row go side by side: they read the same block
  // columns, and each row's chain of dependent adds waits less on its own.
#pragma omp parallel for schedule(static) if (split)
  for (int b = 0; b < nb; ++b) {
    const double* v0 = values + (rp[3 * b] - 1);
    const double* v1 = values + (rp[3 * b + 1] - 1);
    const double* v2 = values + (rp[3 * b + 2] - 1);
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int k = bp[b] - 1, q = 0; k < bp[b + 1] - 1; ++k, q += 3) {
      const double* xj = x + 3 * (bc[k] - 1);
      for (int c = 0; c < 3; ++c) {
        s0 += v0[q + c] * xj[c];
        s1 += v1[q + c] * xj[c];
        s2 += v2[q + c] * xj[c];
      }
    }
    y[3 * b] = s0;
    y[3 * b + 1] = s1;
    y[3 * b + 2] = s2;
  }
}

bool csr_block3_pack(const csr_matrix& a, csr_block3_pattern& p, const double* values) {
  p.packed.release();
  const std::size_t nnz = static_cast<std::size_t>(a.nnz);
  if (p.nblock == 0 || !system_memory_allows(8.0 * static_cast<double>(nnz)) ||
      !array_obtain([&] { p.packed.allocate(nnz); }))
    return false;
  const int* rp = a.row_ptr.data();
  const int* bp = p.block_ptr.data();
  double* w = p.packed.data();
  const bool split = nnz >= parallel_min_length();
#pragma omp parallel for schedule(static) if (split)
  for (int b = 0; b < p.nblock; ++b) {
    const double* v0 = values + (rp[3 * b] - 1);
    const double* v1 = values + (rp[3 * b + 1] - 1);
    const double* v2 = values + (rp[3 * b + 2] - 1);
    for (int k = bp[b] - 1, q = 0; k < bp[b + 1] - 1; ++k, q += 3) {
      double* wk = w + 9 * static_cast<std::size_t>(k);
      for (int c = 0; c < 3; ++c) {
        wk[2 * c] = v0[q + c];
        wk[2 * c + 1] = v1[q + c];
        wk[6 + c] = v2[q + c];
      }
    }
  }
  return true;
}

namespace {

// Two doubles side by side: the sums of the first two rows of a block row,
// each lane its own row, added and multiplied lane by lane.
using lane_pair = double __attribute__((vector_size(16), aligned(8)));

lane_pair load_pair(const double* from) {
  lane_pair v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// Adds block k of the packed values times the three x of its block column
// to the sums of its block row: the first two rows in s, the third in t.
inline void add_packed_block(const double* wk, const double* xj, lane_pair& s, double& t) {
  s += load_pair(wk) * xj[0];
  t += wk[6] * xj[0];
  s += load_pair(wk + 2) * xj[1];
  t += wk[7] * xj[1];
  s += load_pair(wk + 4) * xj[2];
  t += wk[8] * xj[2];
}

} // namespace

void csr_block3_multiply_packed(const csr_block3_pattern& p, const double* x, double* y) {
  const int* bp = p.block_ptr.data();
  const int* bc = p.block_col.data();
  const double* w = p.packed.data();
  const int nb = p.nblock;
  // Block row b from its first-th block on, its sums s and t carried on.
  const auto finish = [=](int b, int first, lane_pair s, double t) {
    for (int k = bp[b] - 1 + first; k < bp[b + 1] - 1; ++k)
      add_packed_block(w + 9 * static_cast<std::size_t>(k), x + 3 * (bc[k] - 1), s, t);
    y[3 * b] = s[0];
    y[3 * b + 1] = s[1];
    y[3 * b + 2] = t;
  };
  // Block rows three at a time, their nine rows summed side by side over the
  // blocks all three have, then each on its own; a row's lane takes its
  // products in the order of its columns, from 0.
  const int ngroup = nb / 3;
  const bool split = static_cast<std::size_t>(3 * nb) * 8 >= parallel_min_length();
#pragma omp parallel for schedule(static) if (split)
  for (int h = 0; h < ngroup; ++h) {
    const int b = 3 * h;
    const int k0 = bp[b] - 1, k1 = bp[b + 1] - 1, k2 = bp[b + 2] - 1;
    const int both = std::min({k1 - k0, k2 - k1, bp[b + 3] - 1 - k2});
    const double* w0 = w + 9 * static_cast<std::size_t>(k0);
    const double* w1 = w + 9 * static_cast<std::size_t>(k1);
    const double* w2 = w + 9 * static_cast<std::size_t>(k2);
    lane_pair s0 = {0.0, 0.0}, s1 = {0.0, 0.0}, s2 = {0.0, 0.0};
    double t0 = 0.0, t1 = 0.0, t2 = 0.0;
    for (int k = 0; k < both; ++k) {
      add_packed_block(w0 + 9 * k, x + 3 * (bc[k0 + k] - 1), s0, t0);
      add_packed_block(w1 + 9 * k, x + 3 * (bc[k1 + k] - 1), s1, t1);
      add_packed_block(w2 + 9 * k, x + 3 * (bc[k2 + k] - 1), s2, t2);
    }
    finish(b, both, s0, t0);
    finish(b + 1, both, s1, t1);
    finish(b + 2, both, s2, t2);
  }
  for (int b = 3 * ngroup; b < nb; ++b)
    finish(b, 0, lane_pair{0.0, 0.0}, 0.0);
}

void csr_get_shape(const csr_matrix& a, int& nrow, int& ncol, int& nnz, int& ierr) {
  nrow = 0;
  ncol = 0;
  nnz = 0;
  if (!csr_is_allocated(a)) {
    fail_not_allocated(ierr);
    return;
  }
  nrow = a.nrow;
  ncol = a.ncol;
  nnz = a.nnz;
  ierr = 0;
}

void csr_export(const csr_matrix& a, int index_base, array1<int>& row_ptr_out,
                array1<int>& col_ind_out, array1<double>& val_out, int& ierr) {
  if (!csr_is_allocated(a)) {
    fail_not_allocated(ierr);
    return;
  }
  if (index_base != 0 && index_base != 1) {
    error_set(kor_err_solver, "CSR export index base must be 0 or 1", ierr);
    return;
  }
  if (row_ptr_out.size() != static_cast<std::size_t>(a.nrow) + 1) {
    error_set(kor_err_solver, "CSR export row_ptr size mismatch", ierr);
    return;
  }
  if (col_ind_out.size() != static_cast<std::size_t>(a.nnz) ||
      val_out.size() != static_cast<std::size_t>(a.nnz)) {
    error_set(kor_err_solver, "CSR export value size mismatch", ierr);
    return;
  }
  const int shift = index_base - 1;
  for (int i = 1; i <= a.nrow + 1; ++i)
    row_ptr_out(i) = a.row_ptr(i) + shift;
  for (int k = 1; k <= a.nnz; ++k) {
    col_ind_out(k) = a.col_ind(k) + shift;
    val_out(k) = a.val(k);
  }
  ierr = 0;
}

namespace {

// Position of (r, r) by a linear scan of row r (no ordering assumed); 0 when absent.
int diagonal_position(const csr_matrix& a, int r) {
  for (int k = a.row_ptr(r); k < a.row_ptr(r + 1); ++k)
    if (a.col_ind(k) == r) return k;
  return 0;
}

// The identity row u_r = value.
void make_identity_row(csr_matrix& a, array1<double>& rhs, int r, int diag_pos, double value) {
  for (int k = a.row_ptr(r); k < a.row_ptr(r + 1); ++k)
    a.val(k) = 0.0;
  a.val(diag_pos) = 1.0;
  rhs(r) = value;
}

} // namespace

void csr_apply_dirichlet_mask(csr_matrix& a, array1<double>& rhs, const array1<std::uint8_t>& fixed,
                              const array1<double>& values, int& ierr) {
  if (!csr_is_allocated(a)) {
    fail_not_allocated(ierr);
    return;
  }
  if (a.nrow != a.ncol) {
    error_set(kor_err_solver, "Dirichlet application requires a square CSR matrix", ierr);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(a.nrow);
  if (rhs.size() != n || fixed.size() != n || values.size() != n) {
    error_set(kor_err_solver, "Dirichlet mask size mismatch", ierr);
    return;
  }
  for (int r = 1; r <= a.nrow; ++r) {
    if (fixed(r) && diagonal_position(a, r) == 0) {
      error_set(kor_err_solver, "Dirichlet DOF has no diagonal entry in CSR pattern", ierr);
      return;
    }
  }
  // Lift before any fixed row is cleared: f_r -= K_rj u_j for free r, fixed j.
  for (int r = 1; r <= a.nrow; ++r) {
    if (fixed(r)) continue;
    for (int k = a.row_ptr(r); k < a.row_ptr(r + 1); ++k) {
      const int j = a.col_ind(k);
      if (fixed(j)) {
        rhs(r) -= a.val(k) * values(j);
        a.val(k) = 0.0;
      }
    }
  }
  for (int r = 1; r <= a.nrow; ++r)
    if (fixed(r)) make_identity_row(a, rhs, r, diagonal_position(a, r), values(r));
  ierr = 0;
}

void csr_apply_dirichlet(csr_matrix& a, array1<double>& rhs, int dof, double value, int& ierr) {
  if (!csr_is_allocated(a)) {
    fail_not_allocated(ierr);
    return;
  }
  if (a.nrow != a.ncol) {
    error_set(kor_err_solver, "Dirichlet application requires a square CSR matrix", ierr);
    return;
  }
  if (rhs.size() != static_cast<std::size_t>(a.nrow)) {
    error_set(kor_err_solver, "Dirichlet RHS size mismatch", ierr);
    return;
  }
  if (dof < 1 || dof > a.nrow) {
    error_set(kor_err_solver, "Dirichlet DOF is out of range", ierr);
    return;
  }
  const int diag = diagonal_position(a, dof);
  if (diag == 0) {
    error_set(kor_err_solver, "Dirichlet DOF has no diagonal entry in CSR pattern", ierr);
    return;
  }
  // Other prescribed DOFs are unknown here, so the column leaves every other row.
  for (int i = 1; i <= a.nrow; ++i) {
    if (i == dof) continue;
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k) {
      if (a.col_ind(k) == dof) {
        rhs(i) -= a.val(k) * value;
        a.val(k) = 0.0;
      }
    }
  }
  make_identity_row(a, rhs, dof, diag, value);
  ierr = 0;
}

} // namespace kor
