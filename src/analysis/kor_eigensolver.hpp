// kor_eigensolver: the dense generalized symmetric-definite eigenproblem
// A phi = lambda B phi (A symmetric, B symmetric positive definite).
//
// B = L L^T by Cholesky; the standard problem C = Linv A Linv^T is solved by
// the classical Jacobi method, one rotation per iteration, always on the
// largest off-diagonal entry (the first of equal entries in row-by-row order);
// the eigenvectors come back as Linv^T y, are scaled to phi^T B phi = 1 and,
// on request, get a relative residual each.
//
// The pivot is found without rescanning the matrix: the largest entry of
// every row's upper part is kept and mended after each rotation (only rows
// that held their largest entry in the two rotated columns are rescanned),
// and the pivot is the first largest of those row maxima. It is always the
// entry the full scan picks, so the rotation sequence is the same;
// jacobi_pivot_tracker and max_offdiag are visible for that twin test.
//
// Matrices are column-major 1-based arrays (a(i, j) row i, column j), at least
// n x n; only their leading n x n block is read. No state: work arrays belong
// to one call. Every failure is 4000 (kor_err_solver).
#pragma once

#include "base/kor_array.hpp"

namespace kor {

// The num_modes smallest eigenvalues of amat phi = lambda bmat phi in
// ascending order (evalues, at least num_modes entries) with their
// bmat-normalised eigenvectors (columns of modes, at least n x num_modes).
// The second form also writes one relative residual per mode. Failures:
// "invalid generalized eigensolver size" (n < 1, num_modes outside 1..n, or
// an array too small), "generalized eigensolver A is nonsymmetric", "... B is
// nonsymmetric" (test at 100 tol), "generalized eigensolver B is not SPD",
// "singular Cholesky factor", "failed to allocate generalized eigensolver
// workspace", and those of eig_sym_jacobi and eig_mass_normalize.
void eig_generalized_spd(int n, const array2<double>& amat, const array2<double>& bmat,
                         int num_modes, array1<double>& evalues, array2<double>& modes,
                         int max_iter, double tol, int& ierr);
void eig_generalized_spd(int n, const array2<double>& amat, const array2<double>& bmat,
                         int num_modes, array1<double>& evalues, array2<double>& modes,
                         int max_iter, double tol, array1<double>& residuals, int& ierr);

// Whether bmat (finite, its lower triangle read) has Cholesky pivots all
// above relative times its largest diagonal entry; nothing is reported.
bool eig_positive_definite(int n, const array2<double>& bmat, double relative);

// All n eigenvalues of the symmetric amat (not changed) in ascending order
// with orthonormal eigenvectors as columns in the same order; at most max_iter
// rotations. Failures: "eigensolver matrix size must be positive", "invalid
// symmetric eigensolver controls", "symmetric eigensolver received
// nonsymmetric matrix", "symmetric eigensolver did not converge".
void eig_sym_jacobi(int n, const array2<double>& amat, array1<double>& evalues,
                    array2<double>& evectors, int max_iter, double tol, int& ierr);

// Each of the first num_modes columns scaled to phi^T bmat phi = 1; earlier
// columns stay scaled when a later one fails. "invalid modal normalization
// count", "modal normalization found nonpositive norm".
void eig_mass_normalize(int n, const array2<double>& bmat, int num_modes, array2<double>& modes,
                        int& ierr);

// residual(k) = |A phi - lambda B phi| / max(1, |A phi|, |lambda| |B phi|).
// "invalid modal residual count".
void eig_modal_residuals(int n, const array2<double>& amat, const array2<double>& bmat,
                         int num_modes, const array1<double>& evalues, const array2<double>& modes,
                         array1<double>& residuals, int& ierr);

// Exchange sort of the first n values, ascending, the columns of vectors
// moved with them; equal values are never exchanged.
void eig_sort_pairs(int n, array1<double>& values, array2<double>& vectors);

// ---- Building blocks of eig_sym_jacobi, visible for their twin test -------

// The first largest |w(i, j)|, i < j, scanned row by row: p = 1, q = min(n, 2)
// and value 0 when nothing is larger than 0.
void max_offdiag(int n, const array2<double>& w, int& p, int& q, double& value);

// One rotation on (p, q), p < q, of the symmetric w and the vectors v.
void jacobi_rotate(int n, array2<double>& w, array2<double>& v, int p, int q);

// The row maxima of the upper part of w and the pivot taken from them.
struct jacobi_pivot_tracker {
  array1<double> row_max; // largest |w(i, j)|, j > i
  array1<int> row_arg;    // its first column, 0 for the last row
  int n = 0;
  void reset(int n_in, const array2<double>& w);
  // After a rotation on (p, q): mends the rows that it touched.
  void update(const array2<double>& w, int p, int q);
  void pivot(int& p, int& q, double& value) const;

private:
  void rescan(const array2<double>& w, int i);
  void offer(int i, int j, double a);
};

} // namespace kor
