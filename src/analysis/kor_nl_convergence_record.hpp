// kor_nl_convergence_record: the residual of a nonlinear static iteration,
// its norms and the tests it is judged by (relative to the forces in play, a
// correction at round-off; the round-off floor is kor_nl_residual_floor's),
// the line-search acceptance rule, and the convergence record in the run
// controls that the facade's queries, the CSV writers and the lifecycle
// record read: the metrics from the norms, the per-iteration values, success
// and failure marks, and the resets at the start of a static increment or a
// Newmark step.
//
// No state of its own: the record lives in the run controls. Reads and
// writes the global vectors of kor::db.
#pragma once

#include "base/kor_array.hpp"

namespace kor {

// Euclidean norm of all entries, summed in index order.
double nl_vector_norm(const array1<double>& v);

// The residual test of nonlinear statics and Newmark: res_norm at most tol
// times ref_norm, the largest of the forces in play. Only a model where
// every force is zero (ref_norm not above the smallest normal) is judged
// absolutely, against round-off of that size: the units of a model never
// decide whether it converges.
bool nl_residual_converged(double res_norm, double ref_norm, double tol);

// The one escape from it: a correction that can no longer move u (its
// largest entry within nl_roundoff_ulps units in the last place of u's
// largest entry) leaves u in equilibrium as closely as u can be stored, and
// the iteration stands converged whatever the residual it leaves. A body
// far from its start (a falling block) carries stiffness x round-off of u
// as its residual, which no force in play need exceed.
inline constexpr double nl_roundoff_ulps = 16.0;
bool nl_correction_at_roundoff(const array1<double>& du, const array1<double>& u);
bool nl_converged_at_roundoff(bool correction_at_roundoff, double res_norm);

// Dot product of two vectors of one length, summed in index order.
double nl_vector_dot(const array1<double>& x, const array1<double>& y);

// Whether a line-search trial is taken. s0 and s are the residual along the
// correction, du . R, before the step and at the trial (the slope of the
// energy along du, falling while s > 0). Taken when the residual norm fell
// to accept_ratio x the norm before the step; or when s fell to a fraction
// 0.8 of |s0| (most of the way to the energy's minimum along du); or, for the
// full step of a descent direction (s0 > 0), when s is still positive: the
// energy falls all the way along du, so no shorter step goes further, even
// where the norm rises on the way (a finite rotation's membrane residual).
// A trial whose norm is not finite is never taken.
bool line_search_takes(bool full_step, double trial_norm, double current_norm, double accept_ratio,
                       double s0, double s);

// The residual of static_eval_residual and its two norms, without touching
// the convergence record: also the trial evaluation of the line search.
void static_residual_norms(double target_time, double dt_inc, array1<double>& residual,
                           array1<double>& external, double& res_norm, double& ref_norm, int& ierr);

// fint for the current u (dt_inc to the material updates, the trial point
// state updated), external at target_time (assemble_nonlinear_external),
// residual = external - fint with prescribed rows zeroed, res_norm its 2-norm,
// ref_norm = the largest of |external|, |fint| and |reactions| (fint -
// external on the prescribed rows), each over all its entries, with no
// floor; then update_convergence_metrics. residual and external have ndof
// entries: 4000 "nonlinear residual size is inconsistent with ndof"; the
// errors of the force routines, after which the record is unchanged.
void static_eval_residual(double target_time, double dt_inc, array1<double>& residual,
                          array1<double>& external, double& res_norm, double& ref_norm, int& ierr);

// Relative norm (res/ref, or res when ref is not above the smallest normal),
// then contact_update_convergence_gap (the largest non-NaN contact gap
// residual, 0 without pairs, with an empty or all-NaN array; the combined
// norm, the largest of relative, correction and gap norms) and the residual
// breakdown.
void update_convergence_metrics(double res_norm, double ref_norm);

// Status failed with failure_code; the reason derived: 10 when failure_code
// is 1 right after a failed linear solve, else the reason of the code.
void mark_convergence_failure(int failure_code);
// The same with the reason given (any value, 0 included).
void mark_convergence_failure(int failure_code, int reason_id);
void mark_convergence_success();

// Adopts an accepted line-search trial: res_norm, ref_norm = the trial's.
void record_line_search_metrics(double& res_norm, double& ref_norm, double trial_res_norm,
                                double trial_ref_norm);
void record_convergence_correction(double correction_norm, double res_norm, double ref_norm);
void record_convergence_iteration(int iter, double res_norm, double ref_norm,
                                  double correction_norm);

// Opens the record for static increment increment_id of size dt_inc (status
// iterating, norms 0) and resets the trust diagnostics of the last step.
void begin_static_convergence(int increment_id, double dt_inc);
// The same for the Newmark step current_step + 1 of size dt; the trust
// diagnostics are left alone.
void begin_newmark_convergence(double dt);

} // namespace kor
