// kor_linear_solver_dispatch: the single entry through which the implicit
// paths solve A x = b, and the last-solve record.
//
// linear_solver_solve profiles and classifies the matrix, measures the residual
// of the starting vector, runs the configured method (CG, BiCGSTAB, GMRES or
// the dense direct solver) and measures the residual of the result. Its
// outcome goes into the last-solve record of the run controls (method,
// preconditioner, iterations, residuals, status, matrix class, failure class,
// reason text), rewritten on every path of every solve. There is no fallback
// between methods here: a caller that wants one reads the settings,
// reconfigures, solves again and restores them.
//
// The module has no state of its own: the settings (linear_solver_method,
// linear_precond_method) and the record are run-control variables.
#pragma once

#include <cstddef>
#include <string>

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace kor {

struct csr_profile;

// Solves A x = b with the configured method; x is the starting vector on
// entry. iter is the method's count (0 when none ran); res_norm is the true
// ||b - A x||_2 of the returned x when the final audit succeeds, 0 when the
// profile or the initial audit failed, else the method's own value. ierr is 0
// exactly when the method succeeded; after a failed method the error store
// keeps that method's code and message.
//
// A solve is a solution only when its true relative residual meets the
// tolerance (linear_solver_required_residual); a Krylov method whose true
// residual misses while its running one met the tolerance is restarted from
// its result, and a miss that stays is a failure naming the residual reached,
// unless the rounds stopped at the residual's round-off floor
// (linear_solver_residual_floor).
// A caller that has analysed a as it is (csr_analyze, successfully) may give
// that profile, which is then not measured again.
// With refine_at_floor (a Newton correction, whose own residual judges the
// step), a dense solve that misses its bound is refined once: the refined x
// is a solution when the correction the refinement made is at most
// linear_dense_refined_change of it (x was accurate: its residual missed by
// round-off, as that of a body held only by its inertia does) and its
// residual lies within the round-off floor; the reason then says
// "dense-stopped-at-roundoff-floor". A nearly singular matrix, whose x the
// round-off in its pivots made, changes by its own size and is refused.
inline constexpr double linear_dense_refined_change = 1.0e-3;
void linear_solver_solve(const csr_matrix& a, const array1<double>& b, array1<double>& x,
                         int max_iter, double tol, int& iter, double& res_norm, int& ierr,
                         const csr_profile* profile_of_a = nullptr, bool refine_at_floor = false);

// The round-off bound of r = b - A x formed in double, ||f||_2 with
// f_i = gamma_(k_i+1) (|b_i| + (|A| |x|)_i), k_i the entries of row i and
// gamma_m = m u / (1 - m u) for the unit round-off u = 2^-53. A Krylov solve
// whose restarted rounds stopped lowering its true residual is a solution
// when that residual lies within this floor and its relative residual meets
// what a direct solve must; the record's reason then says
// "<method>-stopped-at-roundoff-floor" and linear_solver_last_floor holds it.
double linear_solver_residual_floor(const csr_matrix& a, const array1<double>& b,
                                    const array1<double>& x);

// The true relative residual a solve of method with the caller's tol must
// reach: tol for the Krylov methods (||b - A x|| against max(1, ||b||)), a
// fixed bound for the dense solver (against ||b||), which takes no tolerance.
double linear_solver_required_residual(int method, double tol);

// Validates and stores the method (lsolver_ 1..4) and preconditioner
// (lprecond_ 0..3); a refusal changes neither setting and records a
// configuration failure (status, failure class and reason only).
void linear_solver_configure(int method, int preconditioner, int& ierr);

void linear_solver_get_settings(int& method, int& preconditioner, int& ierr);

void linear_solver_get_stats(int& method, int& preconditioner, int& iteration,
                             double& residual_norm, int& status_code, int& ierr);

void linear_solver_get_diagnostics(int& matrix_class, double& initial_residual,
                                   double& final_residual, double& relative_residual,
                                   int& status_code, int& ierr);

// The failure class and the reason cut to reason_length characters.
void linear_solver_get_fail_info(int& failure_class, std::string& reason, std::size_t reason_length,
                                 int& ierr);

// Stores the ten record fields (the reason cut to 64 characters).
void linear_solver_record(int method, int preconditioner, int iteration, double residual_norm,
                          int status_code, int matrix_class, double initial_residual,
                          double relative_residual, int failure_class, const std::string& reason);

// "<method>-selected" for class 0, else "<method>-<class name>", cut to
// reason_length characters. Method words: cg, bicgstab, gmres, dense, unknown.
void linear_solver_reason_text(int method, int failure_class, std::string& reason,
                               std::size_t reason_length = linear_solver_reason_length);

// Whether the dense solver's band storage of a fits the memory rule (false
// for a matrix without rows or storage).
bool linear_solver_dense_fits(const csr_matrix& a);

// Operations of one dense solve of a: elimination with partial pivoting
// over the band of its profile (at most that of the full table) and the
// passes over the band storage; 0 when the band does not fit in memory or a
// has no rows.
double linear_solver_dense_work(const csr_matrix& a);

// Operations of one iteration of a Krylov method (CG, BiCGSTAB, GMRES) on a:
// its products with the matrix and its vector passes.
double linear_solver_iteration_work(const csr_matrix& a, int method);

// The failure class of a failed method: CG on a matrix that is not a
// positive-definite candidate is an invalid matrix class, on a candidate a
// nonconvergence; BiCGSTAB and GMRES nonconvergence; dense a dense-fallback
// failure; any other method a configuration failure.
int linear_solver_classify_failure(int method, int matrix_class);

} // namespace kor
