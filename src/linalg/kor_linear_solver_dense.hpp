// kor_linear_solver_dense: direct solution of A x = b for a square
// compressed-row matrix by Gaussian elimination with partial (row) pivoting.
//
// The matrix (from dense_reorder_min_size equations renumbered for a
// narrower band) is copied into compact band storage owned by the call:
// column j keeps rows j - 2w .. j + w, w the half-bandwidth, since row
// pivoting within the lower band widens the upper factor's band to 2w. That
// is 8 n (3w + 1) bytes at most and never more than the 8 n^2 of a full
// table. The band is eliminated together with a copy of b and solved by back
// substitution, with the pivots, updates and results of the elimination of
// the full table bit for bit. A pivot counts as singular when its magnitude
// is at or below pivot_tol = 100 eps * max(1, max |a_ij|): the tolerance is
// absolute for matrices with entries below 1 and scales with the matrix
// otherwise, so a scaled matrix makes the same pivot decisions. The reported
// residual is the true ||b - A x||_2 of the given matrix, not of the factored
// copy.
//
// Nothing survives a call; a and b are only read, and x is written only after
// every pivot has been accepted and the solution has been found finite.
#pragma once

#include <cstddef>
#include <vector>

#include "base/kor_array.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace kor {

// 100 times the real64 machine epsilon 2^-52: the relative singular-pivot bound.
inline constexpr double dense_pivot_tol_factor = 2.220446049250313e-14;

// Solves A x = b. iter = n and res_norm = ||b - A x||_2 on success, both 0 on
// failure (x then keeps its entry values). Fails with kor_err_solver, or
// before allocating with 9000 "dense solver for <n> equations needs <bytes>
// bytes, more than half the physical memory" when the band (8 bytes times
// dense_band_entries of n and dense_solve_half_bandwidth) exceeds half the
// physical memory.
void linear_dense_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x, int& iter,
                        double& res_norm, int& ierr);

// Systems from this many equations are renumbered for a narrower band
// before the elimination, when that halves the band at least.
inline constexpr int dense_reorder_min_size = 1000;

// The half-bandwidth max |i - j| over the stored entries of a.
int csr_half_bandwidth(const csr_matrix& a);

// A renumbering of a's equations that narrows the band of its pattern
// (reverse Cuthill-McKee, each connected part from the far end of a search
// started at an equation of fewest entries): new_of_old(i) is the new number
// of equation i; width the half-bandwidth in the new numbering.
void dense_band_order(const csr_matrix& a, std::vector<int>& new_of_old, int& width);

// The half-bandwidth the dense solver eliminates a with (renumbered or not).
int dense_solve_half_bandwidth(const csr_matrix& a);

// Entries of the band storage of n equations of half-bandwidth width: rows
// j - 2 width .. j + width of each column j, cut to 1..n (n^2 at most).
std::size_t dense_band_entries(int n, int width);

// Checks shape, vector lengths, storage and the finiteness of b; returns n.
void dense_validate_system(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                           int& n, int& ierr);

// res_norm = ||b - A x||_2 with the compressed-row matrix; never fails.
void dense_compute_residual(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                            int n, double& res_norm, int& ierr);

// Row of the largest |col[row]|, row = k..last (col indexed by row, 1-based);
// on ties the upper row wins. The pivot rule of the elimination.
void dense_select_pivot(const double* col, int k, int last, int& pivot_row, double& pivot_abs);

} // namespace kor
