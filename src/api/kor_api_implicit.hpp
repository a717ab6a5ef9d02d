// kor_api_implicit: the facade's linear static solves and implicit Newmark
// runs.
//
// Both static solves solve K u = f once from a zero start
// (implicit_solve_linear_static), write the convergence record of a converged
// step (iteration count and residual of the linear solver, correction and gap
// 0) and count one step. They write no result files: the caller does that.
//
// The Newmark runs step from current_time to time_end (steps of min(dt,
// remaining), dt the deck's or the explicit stable estimate), write results at
// the start, at every step that is a multiple of output_interval and at the
// end, and count their steps against nstep_max. Only a completed step
// advances current_time and current_step.
#pragma once

#include <string_view>

#include "base/kor_function_ref.hpp"

namespace kor {

// Sets analysis_type to static linear and solves at time_end when it is
// positive, else at current_time; then recomputes fint (time increment 0) so
// that the internal forces and the stored stresses match the solution, and
// advances current_step by 1 and current_time to the solve time. Plastic
// materials answer with their linear elastic law throughout, in one WARNING
// "plasticity is not followed in a linear solve: material NAME is recovered
// with its linear elastic law" (or "materials A, B are recovered with their
// linear elastic laws"). Failures:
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

// The prologue of both Newmark runs (and, with its own words, of the
// explicit run): 9000 init_message when not initialised;
// 4000 time_message when current_time is not below time_end; the lumped mass;
// dt (4000 dt_message when not positive); the Dirichlet values at
// current_time; for a Newmark run (newmark_start) that has taken no step
// yet, the acceleration of equilibrium (newmark_start_acceleration); the
// output point of the start (output_interval > 0); the step limit
// (nstep_max, or no limit) and the time tolerance max(1e-30, 1e-12 max(1,
// |time_end|)). Ends with the error store cleared.
void api_prepare_newmark_run(std::string_view init_message, std::string_view time_message,
                             std::string_view dt_message, bool newmark_start, double& dt,
                             int& step_limit, double& time_tol, int& iter_total, double& res_norm,
                             int& ierr);

// The loop of a time-stepping run: steps of min(dt, time_end - current_time)
// by advance(dt_step, ierr) until time_end is reached within time_tol or
// step_limit steps were made, each followed by an output point when
// output_interval is positive and current_step is a multiple of it or the
// end is reached. Stops at the first failure of a step or an output.
void api_run_time_steps(double dt, int step_limit, double time_tol,
                        function_ref<void(double, int&)> advance, int& ierr);

// Linear Newmark steps to time_end, plastic materials elastic throughout
// with one WARNING "plasticity is not followed in a linear Newmark run:
// material NAME runs with its linear elastic law throughout" (or "materials
// A, B run with their linear elastic laws throughout"); stops at the first
// failed step. 4000
// "implicit Newmark run stopped before end time" when the step limit ends it
// early. iter_total sums the linear-solver iterations, res_norm is the last
// step's.
void kor_run_implicit_newmark(int max_iter, double tol, int& iter_total, double& res_norm,
                              int& ierr);

// Nonlinear Newmark steps to time_end. A failed step is retried with dt
// times cutback_factor while allow_step_cutback is set, fewer than
// max_cutback retries of that step were made and the smaller step is not
// below the minimum (static_min_increment, else 1e-8 dt; at least the time
// tolerance); each retry records lifecycle event 60. Otherwise the run ends
// with the step's error, status -1, failure code 2, reason 10 (last linear
// solve failed) or 110, and event 50. 4000 "nonlinear Newmark run stopped
// before end time" (status -1, failure code 3, reason 130) when the step
// limit ends it early.
void kor_run_newmark_nonlinear(int max_iter, double tol, int& iter_total, double& res_norm,
                               int& ierr);

// One linear Newmark step of size dt with newmark_beta and newmark_gamma,
// plastic materials elastic; computes the lumped mass first when every entry
// is zero. On success it
// records a converged step and advances current_step by 1 and current_time by
// dt; a failed step records nothing. 9000 "kor_advance_implicit_newmark
// called before kor_initialize", "mass vector is not allocated"; 4000
// "implicit Newmark time step must be positive"; the step's failures.
void kor_advance_implicit_newmark(double dt, int max_iter, double tol, int& iter, double& res_norm,
                                  int& ierr);

// One nonlinear Newmark step, as the linear one; a failed step records an
// unconverged result (status -1, failure code 1, reason 120) and leaves the
// model as it was. 9000 "kor_advance_newmark_nonlinear called before
// kor_initialize", "mass vector is not allocated"; 4000 "nonlinear Newmark
// time step must be positive"; the step's failures.
void kor_advance_newmark_nonlinear(double dt, int max_iter, double tol, int& iter, double& res_norm,
                                   int& ierr);

} // namespace kor
