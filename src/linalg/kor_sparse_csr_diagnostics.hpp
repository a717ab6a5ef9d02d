// kor_sparse_csr_diagnostics: measures a compressed-row matrix before it is
// solved: counts, norms, diagonal statistics and symmetry, gathered into a
// caller-owned csr_profile, and the class that decides how a solver failure is
// read (general, structurally symmetric, symmetric, positive-definite
// candidate). A matrix whose measures are not finite is rejected. Also the
// absolute and relative residual ||b - A x||_2 of an approximate solution.
//
// No state outlives a call; work arrays (the column sums, the residual vector)
// are obtained and released inside each call. Successful operations with a
// status report it through error_clear, which also resets the last-error store.
#pragma once

#include "base/kor_array.hpp"
#include "base/kor_limits.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace kor {

// Matrix classes, each rule implying the one before.
inline constexpr int csr_class_general = 1;    // none of the below
inline constexpr int csr_class_struct_sym = 2; // square, every (i,j) has a stored (j,i)
inline constexpr int csr_class_symmetric = 3;  // and the mirrors agree within tolerance
inline constexpr int csr_class_spd_cand = 4;   // and every diagonal stored and positive

// Stored diagonal values at or below this magnitude (the smallest normal real64) count as zero.
inline constexpr double csr_zero_threshold = smallest_normal;

// 1000 times the real64 machine epsilon: mirrors differing by at most this
// times max(1, max |a_ij|) count as equal.
inline constexpr double csr_symmetry_tol_factor = 2.220446049250313e-13;

// Statistics of one matrix. Flags are 0 or 1. For a matrix that is not square
// the symmetry and diagonal members stay 0 and the class is general.
struct csr_profile {
  int nrow = 0;
  int ncol = 0;
  int nnz = 0;
  int square = 0;
  int class_id = csr_class_general;
  int symmetric_pattern = 0;
  int symmetric_values = 0;
  int diagonal_complete = 0;
  int missing_diag_count = 0;  // rows of a square matrix without a stored diagonal
  int zero_diag_count = 0;     // stored diagonals with |d| <= csr_zero_threshold
  int positive_diag_count = 0; // other stored diagonals above 0
  int negative_diag_count = 0; // the remaining stored diagonals
  int min_row_nnz = 0;
  int max_row_nnz = 0;
  double avg_row_nnz = 0.0; // nnz / nrow
  double density = 0.0;     // nnz / (nrow * ncol)
  double min_diag = 0.0;
  double max_diag = 0.0;
  double min_abs_diag = 0.0;
  double max_abs_diag = 0.0;
  double max_abs_value = 0.0;
  double one_norm = 0.0;  // largest column sum of |a_ij|
  double inf_norm = 0.0;  // largest row sum of |a_ij|
  double frob_norm = 0.0; // sqrt(sum a_ij^2)
  double asym_norm = 0.0; // largest |a_ij - a_ji|, a missing mirror counting as 0
};

// Every member 0, class general.
void csr_profile_reset(csr_profile& profile);

// The full profile and class of a; fails (4000) on an empty or unallocated
// matrix and on a measure that is not finite. After a failure the profile
// keeps what was filled in before it.
void csr_analyze(const csr_matrix& a, csr_profile& profile, int& ierr);

// abs_norm = ||b - A x||_2, rel_norm = abs_norm / max(1, ||b||_2).
void csr_residual_norm(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                       double& abs_norm, double& rel_norm, int& ierr);

// Dimensions not negative and the six measures finite and not negative.
void csr_validate_profile(const csr_profile& profile, int& ierr);

// The class of a finished profile (general when the profile is invalid).
void csr_profile_class(const csr_profile& profile, int& class_id, int& ierr);

// The main members of a validated profile; all outputs 0 (class 1) otherwise.
void csr_profile_summary(const csr_profile& profile, int& nrow, int& ncol, int& nnz, int& class_id,
                         int& symmetric_pattern, int& symmetric_values, int& missing_diag,
                         int& zero_diag, double& one_norm, double& inf_norm, double& asym_norm,
                         double& density, int& ierr);

// csr_analyze, then (square when require_square is not 0) csr_export.
void csr_export_checked(const csr_matrix& a, int index_base, int require_square,
                        array1<int>& row_ptr_out, array1<int>& col_ind_out, array1<double>& val_out,
                        csr_profile& profile, int& ierr);

} // namespace kor
