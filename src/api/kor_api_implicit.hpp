// kor_api_implicit: the facade's linear static solves.
//
// Both solve K u = f once from a zero start (implicit_solve_linear_static),
// write the convergence record of a converged step (iteration count and
// residual of the linear solver, correction and gap 0) and count one step.
// They write no result files: the caller does that.
#pragma once

namespace kor {

// Sets analysis_type to static linear and solves at time_end when it is
// positive, else at current_time; then recomputes fint (time increment 0) so
// that the internal forces and the stored stresses match the solution, and
// advances current_step by 1 and current_time to the solve time. Failures:
// 9000 "kor_solve_static_linear called before kor_initialize"; those of the
// solve and of the internal forces (no convergence record after a failed
// solve, and no step counted after either).
void kor_solve_static_linear(int max_iter, double tol, int& iter, double& res_norm, int& ierr);

// Sets analysis_type to static nonlinear and runs the nonlinear static
// analysis (implicit_solve_nonlinear_static) to time_end when it is positive,
// else to current_time, in max_increment_in increments (0: the deck's
// count); the increments advance current_step and current_time and keep the
// convergence record. Failures: 9000 "kor_solve_static_nonlinear called
// before kor_initialize"; those of the analysis.
void kor_solve_static_nonlinear(int max_increment_in, int max_iter, double tol, int& iter,
                                double& res_norm, int& ierr);

// Solves at current_time and advances current_step by 1; analysis_type,
// current_time and fint stay as they were. Failures: 9000
// "kor_solve_implicit_linear called before kor_initialize"; those of the solve.
void kor_solve_implicit_linear(int max_iter, double tol, int& iter, double& res_norm, int& ierr);

} // namespace kor
