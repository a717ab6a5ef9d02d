// kor_linear_solver_iterative: the iterative solvers of A x = b on a
// csr_matrix (conjugate gradients, restarted left-preconditioned GMRES,
// right-preconditioned BiCGSTAB), the entry check of a linear system and the
// four preconditioners they share.
//
// Preconditioner codes (lprecond_, base/kor_control.hpp): 0 none, 1 Jacobi
// (inverse diagonal), 2 one forward Gauss-Seidel sweep, (D + L) z = r,
// 3 ILU(0) on the matrix's own pattern.
// A preconditioner is held in up to three arrays owned by the calling solver
// (diag_inv of nrow entries; for ILU(0) ilu_val of nnz entries, the factor
// position for position with val, and diag_pos of nrow entries), built once
// per solve and applied as often as the method needs. Nothing is kept between
// calls; every solve allocates its workspace once, before its iteration, and
// releases it on every exit path.
//
// Every solver tests convergence on the unpreconditioned residual,
// ||r||2 <= tol * max(1, ||b||2), also before its first iteration. A magnitude
// at most ls_tiny counts as zero in the breakdown tests. Solvers return the
// iteration count, the last residual norm and a status; the dispatch layer
// records the outcome, these routines write no diagnostics.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "base/kor_limits.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace kor {

// Smallest positive normal double, 2^-1022: the zero bound of the breakdown tests.
inline constexpr double ls_tiny = smallest_normal;
// Least magnitude of an ILU(0) pivot: 2^-26, the square root of 2^-52.
inline constexpr double ilu0_pivot_floor = 1.4901161193847656e-8;

// ---- system check and preconditioners ------------------------------------

// Empty, non-square, vector sizes, max_iter <= 0, tol <= 0, in that order;
// the message is solver_name followed by the fault.
void validate_linear_system(const csr_matrix& a, const array1<double>& b, const array1<double>& x,
                            int max_iter, double tol, std::string_view solver_name, int& ierr);

// An ILU array counts as absent when the pointer is null or it has no storage.
void build_preconditioner(const csr_matrix& a, int preconditioner, array1<double>& diag_inv,
                          int& ierr, array1<double>* ilu_val = nullptr,
                          array1<int>* diag_pos = nullptr);
// z = M^-1 r with the arrays of the build; r and the arrays are only read.
void apply_preconditioner(const csr_matrix& a, int preconditioner, const array1<double>& diag_inv,
                          const array1<double>& r, array1<double>& z, int& ierr,
                          const array1<double>* ilu_val = nullptr,
                          const array1<int>* diag_pos = nullptr);

// diag_inv(i) = 1 / a_ii where |a_ii| > ls_tiny, else 1.
void build_jacobi_inverse(const csr_matrix& a, array1<double>& diag_inv, int& ierr);
// z(i) = diag_inv(i) r(i) over the shortest of the three lengths, z 0 beyond.
void apply_jacobi_inverse(const array1<double>& diag_inv, const array1<double>& r,
                          array1<double>& z);
// (D + L) z = r by forward substitution; a zero diagonal gives z(i) = diag_inv(i) r(i).
void apply_forward_gauss_seidel(const csr_matrix& a, const array1<double>& diag_inv,
                                const array1<double>& r, array1<double>& z, int& ierr);
// ILU(0) in row order without fill; every pivot of magnitude at most the floor
// becomes -floor when negative, +floor otherwise (zeros of either sign).
void build_ilu0_factor(const csr_matrix& a, array1<double>& ilu_val, array1<int>& diag_pos,
                       int& ierr);
// L U z = r with the unit lower and the upper factor of build_ilu0_factor.
void apply_ilu0(const csr_matrix& a, const array1<double>& ilu_val, const array1<int>& diag_pos,
                const array1<double>& r, array1<double>& z, int& ierr);
// Position of (row, col) by binary search in the row, 0 when absent or row out of range.
void find_position_in_row(const csr_matrix& a, int row, int col, int& pos);

// ---- solvers ---------------------------------------------------------------
// x holds the starting vector on entry and the result on return; the omitted
// preconditioner is Jacobi.

// Conjugate gradients for symmetric positive definite A; codes 0 and 1 only.
void linear_cg_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x, int max_iter,
                     double tol, int& iter, double& res_norm, int& ierr,
                     int preconditioner = lprecond_jacobi);
// Refuses the nonsymmetric preconditioners 2 and 3.
void cg_validate_preconditioner(int prec, int& ierr);

// Restarted GMRES: cycles of at most m = min(n, max_iter, 100) Arnoldi
// steps, left-preconditioned, modified Gram-Schmidt, until max_iter steps in
// all; each step's iterate x0 + V y is judged on its true residual, and a
// cycle that ends unconverged restarts from its last iterate. x changes at
// acceptance or at the end of a cycle.
void linear_gmres_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x,
                        int max_iter, double tol, int& iter, double& res_norm, int& ierr,
                        int preconditioner = lprecond_jacobi);
// y(1..k) minimising ||g(1..k+1) - h(1..k+1, 1..k) y||2 for an upper
// Hessenberg h, by Givens rotations; y is 0 beyond k.
void gmres_least_squares(const array2<double>& h, const array1<double>& g, int k, array1<double>& y,
                         int& ierr);

// BiCGSTAB with right preconditioning; exits at the half step when ||s|| passes.
void linear_bicgstab_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x,
                           int max_iter, double tol, int& iter, double& res_norm, int& ierr,
                           int preconditioner = lprecond_jacobi);

} // namespace kor
