#include "linalg/kor_sparse_csr_diagnostics.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_text.hpp"

namespace kor {

namespace {

constexpr double largest_finite = 1.7976931348623157e308;

void require_allocated(const csr_matrix& a, int& ierr) {
  // The counts are looked at before the arrays: an initialised matrix is "empty".
  if (a.nrow < 1 || a.ncol < 1 || a.nnz < 1) {
    error_set(kor_err_solver, "CSR diagnostics received empty matrix", ierr);
    return;
  }
  if (!a.row_ptr.has_storage() || !a.col_ind.has_storage() || !a.val.has_storage()) {
    error_set(kor_err_solver, "CSR diagnostics need allocated arrays", ierr);
    return;
  }
  ierr = 0;
}

void require_nonnegative(double value, std::string_view label, int& ierr) {
  // Written so that NaN lands in the "not finite" branch.
  if (!(std::fabs(value) <= largest_finite)) {
    error_set(kor_err_solver, text_trim_right(label) + " is not finite", ierr);
    return;
  }
  if (value < 0.0) {
    error_set(kor_err_solver, text_trim_right(label) + " is negative", ierr);
    return;
  }
  ierr = 0;
}

int diag_seen_count(const csr_profile& p) {
  return p.zero_diag_count + p.positive_diag_count + p.negative_diag_count;
}

void add_diag_value(csr_profile& p, double value) {
  const double m = std::fabs(value);
  if (diag_seen_count(p) == 0) {
    p.min_diag = value;
    p.max_diag = value;
    p.min_abs_diag = m;
    p.max_abs_diag = m;
  } else {
    if (value < p.min_diag) p.min_diag = value;
    if (value > p.max_diag) p.max_diag = value;
    if (m < p.min_abs_diag) p.min_abs_diag = m;
    if (m > p.max_abs_diag) p.max_abs_diag = m;
  }
  if (m <= csr_zero_threshold) {
    p.zero_diag_count += 1;
  } else if (value > 0.0) {
    p.positive_diag_count += 1;
  } else {
    p.negative_diag_count += 1;
  }
}

// Counts per row, the row and column sums of magnitudes and the sum of squares.
// The maxima are written as comparisons so that a NaN adds nothing to them;
// it still reaches the sum of squares, which the validation then rejects.
void analyze_rows(const csr_matrix& a, csr_profile& p, array1<double>& col_sum, int& ierr) {
  col_sum.fill(0.0);
  p.min_row_nnz = std::numeric_limits<int>::max();
  p.max_row_nnz = 0;
  p.avg_row_nnz = static_cast<double>(a.nnz) / static_cast<double>(a.nrow);
  p.max_abs_value = 0.0;
  p.inf_norm = 0.0;
  double sumsq = 0.0;
  for (int i = 1; i <= a.nrow; ++i) {
    const int count = a.row_ptr(i + 1) - a.row_ptr(i);
    if (count < p.min_row_nnz) p.min_row_nnz = count;
    if (count > p.max_row_nnz) p.max_row_nnz = count;
    double row_sum = 0.0;
    for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k) {
      const double v = a.val(k);
      const double m = std::fabs(v);
      row_sum += m;
      assert(col_sum.in_range(a.col_ind(k)));
      col_sum(a.col_ind(k)) += m;
      if (m > p.max_abs_value) p.max_abs_value = m;
      sumsq += v * v;
    }
    if (row_sum > p.inf_norm) p.inf_norm = row_sum;
  }
  p.one_norm = 0.0;
  for (int j = 1; j <= a.ncol; ++j) {
    if (col_sum(j) > p.one_norm) p.one_norm = col_sum(j);
  }
  p.frob_norm = std::sqrt(sumsq);
  ierr = 0;
}

// Rows whose columns never decrease (sorted), or always increase (strictly
// sorted): in a sorted row the first larger column ends the scan exactly
// where a binary search ends.
struct row_order {
  bool sorted = false;
  bool strict = false;
};

row_order rows_order(const csr_matrix& a) {
  const int* rp = a.row_ptr.data();
  const int* ci = a.col_ind.data();
  // Counts of column steps that fail a test, in any order of the rows.
  const auto failing = [&](auto&& fails) {
    return parallel_block_sum(static_cast<std::size_t>(a.nrow),
                              [=](std::size_t i0, std::size_t i1) {
                                double count = 0.0;
                                for (std::size_t i = i0; i < i1; ++i)
                                  for (int k = rp[i]; k < rp[i + 1] - 1; ++k)
                                    if (fails(ci[k - 1], ci[k])) count += 1.0;
                                return count;
                              });
  };
  row_order order;
  order.strict = failing([](int before, int col) { return col <= before; }) == 0.0;
  order.sorted = order.strict || failing([](int before, int col) { return col < before; }) == 0.0;
  return order;
}

// Position (1-based) of the first entry of column col in row row, 0 if none:
// found by a scan that stops at the first larger column, or by binary
// search where the rows are sorted.
int mirror_position(const csr_matrix& a, int row, int col, bool sorted) {
  if (row < 1 || row > a.nrow || col < 1 || col > a.ncol) return 0;
  int lo = a.row_ptr(row), hi = a.row_ptr(row + 1);
  if (!sorted) {
    for (int k = lo; k < hi; ++k) {
      const int c = a.col_ind(k);
      if (c == col) return k;
      if (c > col) return 0;
    }
    return 0;
  }
  const int* ci = a.col_ind.data(); // entry k at ci[k - 1]
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (ci[mid - 1] < col)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < a.row_ptr(row + 1) && ci[lo - 1] == col ? lo : 0;
}

void analyze_diagonal(const csr_matrix& a, bool sorted, csr_profile& p, int& ierr) {
  p.missing_diag_count = 0;
  p.zero_diag_count = 0;
  p.positive_diag_count = 0;
  p.negative_diag_count = 0;
  p.min_diag = 0.0;
  p.max_diag = 0.0;
  p.min_abs_diag = 0.0;
  p.max_abs_diag = 0.0;
  p.diagonal_complete = 0;
  if (p.square == 1) {
    for (int i = 1; i <= a.nrow; ++i) {
      const int pos = mirror_position(a, i, i, sorted);
      if (pos > 0) {
        add_diag_value(p, a.val(pos));
      } else {
        p.missing_diag_count += 1;
      }
    }
    if (p.missing_diag_count == 0) p.diagonal_complete = 1;
  }
  ierr = 0;
}

struct block_result {
  double asym = 0.0;
  bool pattern = true;
  bool values = true;
  double upper = 0.0, lower = 0.0; // entries above and below the diagonal
};
constexpr int rows_per_block = 256;

// The same measures from the entries above the diagonal alone, for strictly
// sorted rows: each finds its mirror by a cursor into the mirror's row that
// only moves on (the rows of a block ask a row for increasing columns), set
// by a search where the block first asks that row. True when every such
// entry has its mirror and as many entries lie below the diagonal as above:
// the pattern is then symmetric, each pair has been seen once, and the
// maximum and flags are those of the pass over every entry. False says
// nothing (the pass over every entry decides).
bool upper_symmetry(const csr_matrix& a, double tol, csr_profile& p) {
  const int n = a.nrow;
  const int nblock = (n + rows_per_block - 1) / rows_per_block;
  const bool split = static_cast<std::size_t>(a.nnz) >= parallel_min_length();
  const int threads = split && nblock > 1 ? std::max(1, parallel_max_threads()) : 1;
  std::vector<block_result> blocks(static_cast<std::size_t>(nblock));
  // Per thread: a cursor into each row and the block that set it.
  std::vector<int> cursor(static_cast<std::size_t>(threads) * static_cast<std::size_t>(n + 1));
  std::vector<int> owner(cursor.size(), -1);
  const int* rp = a.row_ptr.data(); // entry k at ci[k - 1], row i from rp[i - 1]
  const int* ci = a.col_ind.data();
  const double* v = a.val.data();
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
  for (int b = 0; b < nblock; ++b) {
    const auto base =
        static_cast<std::size_t>(parallel_thread_number()) * static_cast<std::size_t>(n + 1);
    int* cur = cursor.data() + base;
    int* own = owner.data() + base;
    block_result r;
    const int i0 = b * rows_per_block + 1, i1 = std::min(n, (b + 1) * rows_per_block);
    for (int i = i0; i <= i1 && r.pattern; ++i) {
      for (int k = rp[i - 1]; k < rp[i]; ++k) {
        const int j = ci[k - 1];
        if (j < i) {
          r.lower += 1.0;
          continue;
        }
        if (j == i) continue;
        r.upper += 1.0;
        int& c = cur[j];
        const int end = rp[j];
        if (own[j] != b) {
          own[j] = b;
          c = static_cast<int>(std::lower_bound(ci + rp[j - 1] - 1, ci + end - 1, i0) - ci) + 1;
        }
        while (c < end && ci[c - 1] < i)
          ++c;
        if (c >= end || ci[c - 1] != i) {
          r.pattern = false;
          break;
        }
        const double d = std::fabs(v[k - 1] - v[c - 1]);
        if (d > r.asym) r.asym = d;
        if (d > tol) r.values = false;
        ++c;
      }
    }
    blocks[static_cast<std::size_t>(b)] = r;
  }
  double upper = 0.0, lower = 0.0, asym = 0.0;
  bool values = true;
  for (const block_result& r : blocks) {
    if (!r.pattern) return false;
    upper += r.upper;
    lower += r.lower;
    if (r.asym > asym) asym = r.asym;
    if (!r.values) values = false;
  }
  if (upper != lower) return false;
  p.symmetric_pattern = 1;
  p.symmetric_values = values ? 1 : 0;
  p.asym_norm = asym;
  return true;
}

// Every stored entry against its mirror, so every pair is seen from both sides.
// Rows run on all threads in fixed blocks: a maximum and two flags do not
// depend on the order they are taken in (a NaN never enters the maximum), so
// the result is that of the serial pass. Strictly sorted rows with a
// symmetric pattern take the pass over the upper entries, which gives the
// same.
void analyze_symmetry(const csr_matrix& a, row_order order, csr_profile& p, int& ierr) {
  p.symmetric_pattern = 0;
  p.symmetric_values = 0;
  p.asym_norm = 0.0;
  const bool sorted = order.sorted;
  if (p.square == 1) {
    const double tol = csr_symmetry_tol_factor * (p.max_abs_value > 1.0 ? p.max_abs_value : 1.0);
    if (order.strict && upper_symmetry(a, tol, p)) {
      ierr = 0;
      return;
    }
    const int nblock = (a.nrow + rows_per_block - 1) / rows_per_block;
    std::vector<block_result> blocks(static_cast<std::size_t>(nblock));
    const bool split = static_cast<std::size_t>(a.nnz) >= parallel_min_length();
#pragma omp parallel for schedule(dynamic, 1) if (split && nblock > 1)
    for (int b = 0; b < nblock; ++b) {
      block_result r;
      const int i1 = std::min(a.nrow, (b + 1) * rows_per_block);
      for (int i = b * rows_per_block + 1; i <= i1; ++i) {
        for (int k = a.row_ptr(i); k < a.row_ptr(i + 1); ++k) {
          const int pos = mirror_position(a, a.col_ind(k), i, sorted);
          if (pos > 0) {
            const double d = std::fabs(a.val(k) - a.val(pos));
            if (d > r.asym) r.asym = d;
            if (d > tol) r.values = false;
          } else {
            r.pattern = false;
            r.values = false;
            const double m = std::fabs(a.val(k));
            if (m > r.asym) r.asym = m;
          }
        }
      }
      blocks[static_cast<std::size_t>(b)] = r;
    }
    p.symmetric_pattern = 1;
    p.symmetric_values = 1;
    for (const block_result& r : blocks) {
      if (r.asym > p.asym_norm) p.asym_norm = r.asym;
      if (!r.pattern) p.symmetric_pattern = 0;
      if (!r.values) p.symmetric_values = 0;
    }
  }
  ierr = 0;
}

} // namespace

void csr_profile_reset(csr_profile& profile) {
  profile = csr_profile{};
}

void csr_validate_profile(const csr_profile& profile, int& ierr) {
  if (profile.nrow < 0 || profile.ncol < 0 || profile.nnz < 0) {
    error_set(kor_err_solver, "CSR profile has invalid dimensions", ierr);
    return;
  }
  const struct {
    double value;
    const char* label;
  } measures[] = {
      {profile.avg_row_nnz, "CSR average row nnz"}, {profile.density, "CSR density"},
      {profile.one_norm, "CSR one norm"},           {profile.inf_norm, "CSR infinity norm"},
      {profile.frob_norm, "CSR Frobenius norm"},    {profile.asym_norm, "CSR asymmetry norm"},
  };
  for (const auto& m : measures) {
    require_nonnegative(m.value, m.label, ierr);
    if (ierr != 0) return;
  }
  error_clear(ierr);
}

void csr_profile_class(const csr_profile& profile, int& class_id, int& ierr) {
  class_id = csr_class_general;
  csr_validate_profile(profile, ierr);
  if (ierr != 0) return;
  if (profile.symmetric_pattern == 1) class_id = csr_class_struct_sym;
  if (profile.symmetric_values == 1) class_id = csr_class_symmetric;
  if (profile.symmetric_values == 1 && profile.diagonal_complete == 1 &&
      profile.zero_diag_count == 0 && profile.negative_diag_count == 0) {
    class_id = csr_class_spd_cand;
  }
}

void csr_analyze(const csr_matrix& a, csr_profile& profile, int& ierr) {
  csr_profile_reset(profile);
  require_allocated(a, ierr);
  if (ierr != 0) return;
  array1<double> col_sum;
  if (!array_obtain([&] { col_sum.allocate(static_cast<std::size_t>(a.ncol)); })) {
    error_set(kor_err_solver, "failed to allocate CSR diagnostics", ierr);
    return;
  }
  profile.nrow = a.nrow;
  profile.ncol = a.ncol;
  profile.nnz = a.nnz;
  profile.square = a.nrow == a.ncol ? 1 : 0;
  profile.density =
      static_cast<double>(a.nnz) / (static_cast<double>(a.nrow) * static_cast<double>(a.ncol));
  analyze_rows(a, profile, col_sum, ierr);
  if (ierr != 0) return;
  const row_order order = rows_order(a);
  analyze_diagonal(a, order.sorted, profile, ierr);
  if (ierr != 0) return;
  analyze_symmetry(a, order, profile, ierr);
  if (ierr != 0) return;
  csr_profile_class(profile, profile.class_id, ierr);
  if (ierr != 0) return;
  csr_validate_profile(profile, ierr);
}

void csr_residual_norm(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                       double& abs_norm, double& rel_norm, int& ierr) {
  abs_norm = 0.0;
  rel_norm = 0.0;
  require_allocated(a, ierr);
  if (ierr != 0) return;
  if (b.size() != static_cast<std::size_t>(a.nrow) ||
      x.size() != static_cast<std::size_t>(a.ncol)) {
    error_set(kor_err_solver, "CSR residual vector size mismatch", ierr);
    return;
  }
  array1<double> work;
  if (!array_obtain([&] { work.allocate(static_cast<std::size_t>(a.nrow)); })) {
    error_set(kor_err_solver, "failed to allocate CSR residual", ierr);
    return;
  }
  csr_matvec(a, x, work, ierr);
  if (ierr != 0) return;
  double rsq = 0.0;
  double bsq = 0.0;
  for (int i = 1; i <= a.nrow; ++i) {
    const double r = b(i) - work(i); // r = b - A x
    rsq += r * r;
  }
  for (int i = 1; i <= a.nrow; ++i)
    bsq += b(i) * b(i);
  abs_norm = std::sqrt(rsq);
  const double bnorm = std::sqrt(bsq);
  rel_norm = abs_norm / (bnorm > 1.0 ? bnorm : 1.0);
  error_clear(ierr);
}

void csr_profile_summary(const csr_profile& profile, int& nrow, int& ncol, int& nnz, int& class_id,
                         int& symmetric_pattern, int& symmetric_values, int& missing_diag,
                         int& zero_diag, double& one_norm, double& inf_norm, double& asym_norm,
                         double& density, int& ierr) {
  nrow = 0;
  ncol = 0;
  nnz = 0;
  class_id = csr_class_general;
  symmetric_pattern = 0;
  symmetric_values = 0;
  missing_diag = 0;
  zero_diag = 0;
  one_norm = 0.0;
  inf_norm = 0.0;
  asym_norm = 0.0;
  density = 0.0;
  csr_validate_profile(profile, ierr);
  if (ierr != 0) return;
  nrow = profile.nrow;
  ncol = profile.ncol;
  nnz = profile.nnz;
  class_id = profile.class_id;
  symmetric_pattern = profile.symmetric_pattern;
  symmetric_values = profile.symmetric_values;
  missing_diag = profile.missing_diag_count;
  zero_diag = profile.zero_diag_count;
  one_norm = profile.one_norm;
  inf_norm = profile.inf_norm;
  asym_norm = profile.asym_norm;
  density = profile.density;
}

void csr_export_checked(const csr_matrix& a, int index_base, int require_square,
                        array1<int>& row_ptr_out, array1<int>& col_ind_out, array1<double>& val_out,
                        csr_profile& profile, int& ierr) {
  csr_analyze(a, profile, ierr);
  if (ierr != 0) return;
  if (require_square != 0 && profile.square == 0) {
    error_set(kor_err_solver, "CSR checked export requires square", ierr);
    return;
  }
  csr_export(a, index_base, row_ptr_out, col_ind_out, val_out, ierr);
}

} // namespace kor
