/*
 * Evaluates the out-of-balance force of a nonlinear iteration, judges it, and keeps the progress
 * record in control. A begin function opens the record. The residual evaluation then leaves the
 * internal force in the global vectors and returns two norms, which feed both the convergence
 * tests and the metrics. Line-search trials can use the norms alone, so a rejected trial leaves no
 * trace in the record until its values are adopted. A success or failure mark closes the attempt
 * and has to follow the last iteration record, which clears the converged flag.
 */
#include "analysis/kor_nl_convergence_record.hpp"

#include <cmath>
#include <cstddef>

#include "analysis/kor_nl_residual_floor.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "contact/kor_contact.hpp"
#include "element/kor_element_internal.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

bool has_ndof_entries(const array1<double>& v) {
  // A negative ndof counts as 0; cast directly to size_t it would become a huge length.
  return v.size() == static_cast<std::size_t>(db.ndof < 0 ? 0 : db.ndof);
}

} // namespace

double nl_vector_norm(const array1<double>& v) {
  const double* p = v.data();
  const std::size_t n = v.size();
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    s += p[i] * p[i];
  return std::sqrt(s);
}

bool nl_residual_converged(double res_norm, double ref_norm, double tol) {
  if (res_norm <= tol * ref_norm) return true;
  // With ref_norm NaN, the negated comparison alone would be true, so ref_norm >= 0.0 is needed to
  // reject it. A NaN res_norm fails both comparisons and never converges.
  return ref_norm >= 0.0 && !(ref_norm > smallest_normal) && res_norm <= smallest_normal;
}

bool nl_correction_at_roundoff(const array1<double>& du, const array1<double>& u) {
  double du_max = 0.0;
  double u_max = 0.0;
  const std::size_t n = du.size() < u.size() ? du.size() : u.size();
  for (std::size_t i = 0; i < n; ++i) {
    du_max = std::fmax(du_max, std::fabs(du.data()[i]));
    u_max = std::fmax(u_max, std::fabs(u.data()[i]));
  }
  constexpr double epsilon = 2.220446049250313e-16;
  // While u is still all zeros there is no size to compare with, so the answer is false. With a
  // largest entry of 1000 in u, the limit is 16 x 2.22e-16 x 1000, about 3.6e-12.
  return std::isfinite(du_max) && u_max > 0.0 && du_max <= nl_roundoff_ulps * epsilon * u_max;
}

bool nl_converged_at_roundoff(bool correction_at_roundoff, double res_norm) {
  return correction_at_roundoff && std::isfinite(res_norm);
}

double nl_vector_dot(const array1<double>& x, const array1<double>& y) {
  const double* p = x.data();
  const double* q = y.data();
  // Entries past the shorter vector are ignored, and an empty one gives 0.
  const std::size_t n = x.size() < y.size() ? x.size() : y.size();
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    s += p[i] * q[i];
  return s;
}

bool line_search_takes(bool full_step, double trial_norm, double current_norm, double accept_ratio,
                       double s0, double s) {
  // Must come first: an infinite trial_norm would pass the next comparison if current_norm were
  // infinite too.
  if (!std::isfinite(trial_norm) || !std::isfinite(s)) return false;
  if (trial_norm <= accept_ratio * current_norm) return true;
  constexpr double slope_ratio = 0.8;
  // The sign of s does not matter here, so a modest overshoot is accepted: with s0 = 10, s = -7
  // passes and s = 9 does not.
  if (std::fabs(s) <= slope_ratio * std::fabs(s0)) return true;
  // With s0 = 10 and s = 9 the full step is taken here, while a shortened step must pass one of
  // the tests above.
  return full_step && s0 > 0.0 && s > 0.0;
}

// The outputs res_norm and ref_norm are assigned only at the end, so a failure on the way leaves
// the caller's values as they were.
void static_residual_norms(double target_time, double dt_inc, array1<double>& residual,
                           array1<double>& external, double& res_norm, double& ref_norm,
                           int& ierr) {
  if (!has_ndof_entries(residual)) {
    error_set(kor_err_solver, "nonlinear residual size is inconsistent with ndof", ierr);
    return;
  }
  // Refreshes db.global_vectors.fint, which the subtraction below reads, so it has to run first.
  element_compute_internal_force(ierr, dt_inc);
  if (ierr != 0) return;
  assemble_nonlinear_external(target_time, external, ierr);
  if (ierr != 0) return;
  const array1<double>& fint = db.global_vectors.fint;
  const std::size_t n = residual.size();
  // A missing or short fint counts as zero for the remaining equations, where the residual is just
  // the external force.
  const std::size_t nf = fint.size() < n ? fint.size() : n;
  double* r = residual.data();
  const double* ext = external.data();
  const double* fi = fint.data();
  for (std::size_t i = 0; i < nf; ++i)
    r[i] = ext[i] - fi[i];
  for (std::size_t i = nf; i < n; ++i)
    r[i] = ext[i];
  zero_prescribed_residual(residual, ierr);
  if (ierr != 0) return;
  // The reactions: the entries the zeroing cleared (a free entry that is
  // zero has external = fint and adds nothing).
  double reaction_sq = 0.0;
  // The difference is formed again because r no longer holds it. For one prescribed equation with
  // ext = -30 and fint = 40, r goes from -70 to 0 and the reaction is 70, larger than either
  // force, so it becomes ref_norm.
  for (std::size_t i = 0; i < nf; ++i)
    if (r[i] == 0.0) reaction_sq += (fi[i] - ext[i]) * (fi[i] - ext[i]);
  const double res = nl_vector_norm(residual);
  double ref = nl_vector_norm(external);
  if (fint.has_storage()) {
    const double fn = nl_vector_norm(fint);
    if (fn > ref) ref = fn;
  }
  const double reaction = std::sqrt(reaction_sq);
  if (reaction > ref) ref = reaction;
  res_norm = res;
  ref_norm = ref;
  ierr = 0;
}

void static_eval_residual(double target_time, double dt_inc, array1<double>& residual,
                          array1<double>& external, double& res_norm, double& ref_norm, int& ierr) {
  static_residual_norms(target_time, dt_inc, residual, external, res_norm, ref_norm, ierr);
  if (ierr != 0) return;
  update_convergence_metrics(res_norm, ref_norm);
}

void update_convergence_metrics(double res_norm, double ref_norm) {
  run_controls& c = control;
  // Comes before the contact update, whose combined norm takes this value. A res_norm of 2 against
  // a ref_norm of 400 gives 0.005.
  c.convergence_rel_resid_norm = ref_norm > smallest_normal ? res_norm / ref_norm : res_norm;
  // The contact driver's own update: the gap norm (the deepest pair
  // penetration, 0 without a number to take) and the combined norm.
  contact_update_convergence_gap();
  c.convergence_total_resid_norm = res_norm;
  c.convergence_force_resid_norm = res_norm;
  // Copies the gap norm the contact update has just set, so it cannot move above that call.
  c.convergence_contact_resid_norm = c.convergence_contact_gap_norm;
  c.convergence_cons_resid_norm = 0.0;
}

void mark_convergence_failure(int failure_code, int reason_id) {
  control.convergence_converged = false;
  control.convergence_status_code = convergence_status_failed;
  control.convergence_failure_code = failure_code;
  control.convergence_failure_reason_id = reason_id;
}

void mark_convergence_failure(int failure_code) {
  // The solver's last status is consulted only for conv_fail_nonconvergence; other codes keep
  // their own reason even if a linear solve failed earlier.
  const int reason = failure_code == conv_fail_nonconvergence &&
                             control.linear_solver_last_status == ls_status_failed
                         ? nfail_linear_solve
                         : convergence_reason_from_failure(failure_code);
  mark_convergence_failure(failure_code, reason);
}

void mark_convergence_success() {
  control.convergence_converged = true;
  control.convergence_status_code = convergence_status_converged;
  // Clears what an earlier failure mark may have left, so code and reason agree with the converged
  // status.
  control.convergence_failure_code = conv_fail_none;
  control.convergence_failure_reason_id = nfail_none;
}

void record_line_search_metrics(double& res_norm, double& ref_norm, double trial_res_norm,
                                double trial_ref_norm) {
  res_norm = trial_res_norm;
  ref_norm = trial_ref_norm;
  // The correction norm is not touched here; the combined norm uses the one already recorded.
  control.convergence_residual_norm = res_norm;
  update_convergence_metrics(res_norm, ref_norm);
}

void record_convergence_correction(double correction_norm, double res_norm, double ref_norm) {
  // Stored before the metrics are refreshed, because the combined norm includes it.
  control.convergence_correction_norm = correction_norm;
  update_convergence_metrics(res_norm, ref_norm);
}

void record_convergence_iteration(int iter, double res_norm, double ref_norm,
                                  double correction_norm) {
  control.convergence_iteration = iter;
  control.convergence_residual_norm = res_norm;
  control.convergence_correction_norm = correction_norm;
  update_convergence_metrics(res_norm, ref_norm);
  // An iteration stays unconverged until mark_convergence_success is called after it.
  control.convergence_converged = false;
}

namespace {

void open_convergence_record(int increment, double dt) {
  // The stall flag lives outside control, so it needs its own reset, or a stall from an earlier
  // increment would still be reported.
  nl_floor_failure_reset();
  run_controls& c = control;
  c.convergence_increment = increment;
  c.convergence_iteration = 0;
  c.convergence_residual_norm = 0.0;
  c.convergence_rel_resid_norm = 0.0;
  c.convergence_correction_norm = 0.0;
  c.convergence_contact_gap_norm = 0.0;
  c.convergence_combined_norm = 0.0;
  c.convergence_total_resid_norm = 0.0;
  c.convergence_force_resid_norm = 0.0;
  c.convergence_contact_resid_norm = 0.0;
  c.convergence_cons_resid_norm = 0.0;
  c.convergence_arc_resid_norm = 0.0;
  c.convergence_material_fail_count = 0;
  c.convergence_last_dt = dt;
  c.convergence_converged = false;
  c.convergence_status_code = convergence_status_iterating;
  c.convergence_failure_code = conv_fail_none;
  c.convergence_failure_reason_id = nfail_none;
}

} // namespace

void begin_static_convergence(int increment_id, double dt_inc) {
  open_convergence_record(increment_id, dt_inc);
  control.nlc_last_damping = 1.0;
  control.nlc_last_merit_ratio = 0.0;
  control.nlc_last_rejections = 0;
  control.nlc_last_trust_adjust = nlc_adj_none;
}

void begin_newmark_convergence(double dt) {
  // current_step is not advanced here: with current_step at 4, the record opens for increment 5.
  open_convergence_record(control.current_step + 1, dt);
}

} // namespace kor
