/*
 * Gives API callers a read-out of solver state: shell stabilization, linear solver results and
 * settings, the continuation path, nonlinear lifecycle counters and convergence figures. The
 * values come from the shared control record or are fetched from the linear solver and lifecycle
 * modules. A getter first fills its outputs with fixed defaults, then requires kor_initialize, and
 * only then overwrites them, so a refused call returns defaults rather than stale caller data. Two
 * setters pass the same gate before changing anything. kor_record_convergence works the other way:
 * it takes one iteration's norms and stores them in control, where the convergence getters read
 * them back.
 */
#include "api/kor_api_diagnostics.hpp"

#include <algorithm>

#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"

namespace kor {

namespace {
// Longest reason text of the last linear solve.
constexpr std::size_t linsol_reason_length = 64;
} // namespace

void kor_get_shell_stability_stats(int& sample_count, int& last_element,
                                   double& last_drilling_stiffness, double& last_shear_scale,
                                   double& min_shear_scale, double& max_drilling_stiffness,
                                   int& ierr) {
  // Both shear scales default to 1.0, not 0.0, so a refused call does not look like a shear
  // stiffness scaled down to nothing.
  sample_count = 0;
  last_element = 0;
  last_drilling_stiffness = 0.0;
  last_shear_scale = 1.0;
  min_shear_scale = 1.0;
  max_drilling_stiffness = 0.0;
  if (!api_require_initialized("kor_get_shell_stability_stats", ierr)) return;
  sample_count = control.shell_stability_sample_count;
  last_element = control.shell_stability_last_elem;
  last_drilling_stiffness = control.shell_stability_last_drilling;
  last_shear_scale = control.shell_stab_last_shear_scale;
  min_shear_scale = control.shell_stability_min_shear_scale;
  max_drilling_stiffness = control.shell_stability_max_drilling;
  ierr = kor_success;
}

void kor_get_shell_stabilization(double& drilling_factor, double& s3_shear_factor,
                                 double& s3_shear_min_scale, int& ierr) {
  // These defaults reach the caller only when the initialization check refuses the call; otherwise
  // all three are replaced by the factors in control. They do not alter control.
  drilling_factor = 1.0e-4;
  s3_shear_factor = 0.0625;
  s3_shear_min_scale = 1.0e-4;
  if (!api_require_initialized("kor_get_shell_stabilization", ierr)) return;
  drilling_factor = control.shell_drilling_stiffness_factor;
  s3_shear_factor = control.shell3_shear_locking_factor;
  s3_shear_min_scale = control.shell3_shear_locking_min_scale;
  ierr = kor_success;
}

// All three factors are checked before the first one is stored, so a rejected set leaves the
// previous values in control as a consistent group. A new check belongs above the assignments for
// the same reason.
void kor_set_shell_stabilization(double drilling_factor, double s3_shear_factor,
                                 double s3_shear_min_scale, int& ierr) {
  if (!api_require_initialized("kor_set_shell_stabilization", ierr)) return;
  // Both ends are allowed: 0.0 and 1.0 pass, while -0.1 and 1.5 are rejected.
  if (drilling_factor < 0.0 || drilling_factor > 1.0) {
    error_set(kor_err_input, "shell drilling factor is out of range", ierr);
    return;
  }
  // Only the sign is restricted: zero is accepted and there is no upper bound.
  if (s3_shear_factor < 0.0) {
    error_set(kor_err_input, "S3 shear locking factor is negative", ierr);
    return;
  }
  // The lower bound is exclusive and the upper inclusive, so 0.0 fails and 1.0 passes. The negated
  // comparison also rejects NaN, for which a plain "<= 0.0" test would be false; keep this form
  // when editing.
  if (!(s3_shear_min_scale > 0.0) || s3_shear_min_scale > 1.0) {
    error_set(kor_err_input, "S3 shear minimum scale is out of range", ierr);
    return;
  }
  control.shell_drilling_stiffness_factor = drilling_factor;
  control.shell3_shear_locking_factor = s3_shear_factor;
  control.shell3_shear_locking_min_scale = s3_shear_min_scale;
  ierr = kor_success;
}

void kor_get_linsol_failure_info(int& failure_class, std::string& reason, int& ierr) {
  failure_class = 0;
  reason = "none";
  if (!api_require_initialized("kor_get_linsol_failure_info", ierr)) return;
  // The length argument passes the 64-character limit for the reason text. The solver module
  // receives ierr directly, so the result of this call is whatever it reports and no success code
  // is set here.
  linear_solver_get_fail_info(failure_class, reason, linsol_reason_length, ierr);
}

void kor_get_linsol_diagnostics(int& matrix_class, double& initial_residual, double& final_residual,
                                double& relative_residual, int& status_code, int& ierr) {
  // matrix_class defaults to 1 while the residuals and status default to 0, so a refused call can
  // only be told apart from a real result by ierr.
  matrix_class = 1;
  initial_residual = 0.0;
  final_residual = 0.0;
  relative_residual = 0.0;
  status_code = 0;
  if (!api_require_initialized("kor_get_linsol_diagnostics", ierr)) return;
  linear_solver_get_diagnostics(matrix_class, initial_residual, final_residual, relative_residual,
                                status_code, ierr);
}

// Returns method and preconditioner together with the iteration count and residual;
// kor_get_linear_solver_settings is the shorter form for the two choices alone.
void kor_get_linear_solver_stats(int& method, int& preconditioner, int& iteration,
                                 double& residual_norm, int& status_code, int& ierr) {
  method = 1;
  preconditioner = 1;
  iteration = 0;
  residual_norm = 0.0;
  status_code = 0;
  if (!api_require_initialized("kor_get_linear_solver_stats", ierr)) return;
  linear_solver_get_stats(method, preconditioner, iteration, residual_norm, status_code, ierr);
}

void kor_get_linear_solver_settings(int& method, int& preconditioner, int& ierr) {
  method = 1;
  preconditioner = 1;
  if (!api_require_initialized("kor_get_linear_solver_settings", ierr)) return;
  linear_solver_get_settings(method, preconditioner, ierr);
}

// No range check is made here: the ids go unchanged to linear_solver_configure, which also
// receives ierr to report the outcome.
void kor_set_linear_solver(int method, int preconditioner, int& ierr) {
  if (!api_require_initialized("kor_set_linear_solver", ierr)) return;
  linear_solver_configure(method, preconditioner, ierr);
}

void kor_get_continuation_path_count(int& count, int& ierr) {
  count = 0;
  if (!api_require_initialized("kor_get_continuation_path_count", ierr)) return;
  count = control.nlc_path_count;
  ierr = kor_success;
}

// Rows are numbered from 1 to the count given by kor_get_continuation_path_count. With a count of
// 3, indices 1 to 3 are served and 0 or 4 gives an input error; with a count of 0 every index is
// refused. The row is reset before the checks, so a failed call never leaves an earlier row in it.
void kor_get_continuation_path_row(int index, continuation_path_row& row, int& ierr) {
  row = continuation_path_row{};
  if (!api_require_initialized("kor_get_continuation_path_row", ierr)) return;
  if (index < 1 || index > control.nlc_path_count) {
    error_set(kor_err_input, "continuation path row index is outside available range", ierr);
    return;
  }
  // The path is held in two tables, one for reals and one for integers. The first subscript
  // selects the quantity and the second the path row, so the same index must be used in both to
  // get one consistent record. The references avoid copying whole tables for a single row.
  const array2<double>& r = control.nlc_path_real;
  const array2<int>& i = control.nlc_path_int;
  row.step = i(nlc_path_i_step, index);
  row.control_dof_count = i(nlc_path_i_control_dof_count, index);
  row.iteration = i(nlc_path_i_iteration, index);
  row.status_code = i(nlc_path_i_status_code, index);
  row.failure_code = i(nlc_path_i_failure_code, index);
  row.time = r(nlc_path_r_time, index);
  row.control_parameter = r(nlc_path_r_parameter, index);
  row.prescribed_l2 = r(nlc_path_r_prescribed_l2, index);
  row.prescribed_max = r(nlc_path_r_prescribed_max, index);
  row.actual_l2 = r(nlc_path_r_actual_l2, index);
  row.actual_max = r(nlc_path_r_actual_max, index);
  row.residual_linf = r(nlc_path_r_residual_linf, index);
  row.residual_l2 = r(nlc_path_r_residual_l2, index);
  row.reaction_sum = r(nlc_path_r_reaction_sum, index);
  row.reaction_generalized = r(nlc_path_r_reaction_generalized, index);
  row.work = r(nlc_path_r_work, index);
  row.residual_norm = r(nlc_path_r_residual_norm, index);
  row.relative_residual = r(nlc_path_r_relative_residual, index);
  row.correction_norm = r(nlc_path_r_correction_norm, index);
  ierr = kor_success;
}

void kor_get_nl_lifecycle_audit(int& status_id, std::string& status_name, int& begin_trial_count,
                                int& rollback_requested_count, int& rollback_ok_count,
                                int& rollback_failed_count, int& commit_ok_count, int& ierr) {
  status_id = 0;
  status_name = "none";
  begin_trial_count = 0;
  rollback_requested_count = 0;
  rollback_ok_count = 0;
  rollback_failed_count = 0;
  commit_ok_count = 0;
  if (!api_require_initialized("kor_get_nl_lifecycle_audit", ierr)) return;
  // The lifecycle call has no error argument, so success is set here once it returns.
  nl_lifecycle_get_audit(status_id, status_name, begin_trial_count, rollback_requested_count,
                         rollback_ok_count, rollback_failed_count, commit_ok_count);
  ierr = kor_success;
}

// The arc residual is requested from the lifecycle module, whereas kor_get_residual_breakdown
// reads its arc value from control, which kor_record_convergence resets to zero. Do not assume the
// two agree.
void kor_get_nl_lifecycle_arc(double& load_factor, double& arc_residual, bool& path_appended,
                              int& ierr) {
  load_factor = 0.0;
  arc_residual = 0.0;
  path_appended = false;
  if (!api_require_initialized("kor_get_nl_lifecycle_arc", ierr)) return;
  nl_lifecycle_get_arc_state(load_factor, arc_residual, path_appended);
  ierr = kor_success;
}

void kor_get_nl_lifecycle_snapshot(int& step, int& increment, int& iteration, int& event_id,
                                   std::string& event_name, int& reason_id,
                                   std::string& reason_name, int& ierr) {
  step = 0;
  increment = 0;
  iteration = 0;
  event_id = 0;
  event_name = "none";
  reason_id = 0;
  reason_name = "none";
  if (!api_require_initialized("kor_get_nl_lifecycle_snapshot", ierr)) return;
  nl_lifecycle_get_snapshot(step, increment, iteration, event_id, event_name, reason_id,
                            reason_name);
  ierr = kor_success;
}

// Gathers one summary from three sources in turn: lifecycle counters, convergence fields in
// control, and the last linear solver diagnostics. The final call decides ierr, so if it reports
// an error the lifecycle and convergence parts are already filled in.
void kor_get_nl_lifecycle_summary(nl_lifecycle_summary& s, int& ierr) {
  s = nl_lifecycle_summary{};
  if (!api_require_initialized("kor_get_nl_lifecycle_summary", ierr)) return;
  nl_lifecycle_get_summary(s.step, s.increment, s.iteration, s.event_id, s.event_name, s.reason_id,
                           s.reason_name, s.audit_status, s.audit_name, s.begin_trial_count,
                           s.rollback_requested_count, s.rollback_ok_count, s.rollback_failed_count,
                           s.commit_ok_count, s.accept_count, s.reject_count, s.cutback_count);
  s.convergence_status = control.convergence_status_code;
  s.failure_code = control.convergence_failure_code;
  s.failure_reason_id = control.convergence_failure_reason_id;
  // Looked up from the id copied just above, so id and name in the summary always match; the two
  // lines must stay in this order.
  s.failure_reason_name = convergence_failure_reason_name(s.failure_reason_id);
  s.total_residual = control.convergence_total_resid_norm;
  s.force_residual = control.convergence_force_resid_norm;
  s.contact_residual = control.convergence_contact_resid_norm;
  s.constraint_residual = control.convergence_cons_resid_norm;
  s.arc_residual = control.convergence_arc_resid_norm;
  s.material_fail_count = control.convergence_material_fail_count;
  // The diagnostics call requires these three outputs, but the summary keeps only the matrix class
  // and status, so they are discarded.
  double initial = 0.0;
  double final_residual = 0.0;
  double relative = 0.0;
  linear_solver_get_diagnostics(s.linear_matrix_class, initial, final_residual, relative,
                                s.linear_status, ierr);
}

// After kor_record_convergence, the total and force values are the same residual norm, the contact
// value is the stored gap norm, and the constraint and arc values are zero.
void kor_get_residual_breakdown(double& total_residual, double& force_residual,
                                double& contact_residual, double& constraint_residual,
                                double& arc_residual, int& material_fail_count, int& ierr) {
  total_residual = 0.0;
  force_residual = 0.0;
  contact_residual = 0.0;
  constraint_residual = 0.0;
  arc_residual = 0.0;
  material_fail_count = 0;
  if (!api_require_initialized("kor_get_residual_breakdown", ierr)) return;
  total_residual = control.convergence_total_resid_norm;
  force_residual = control.convergence_force_resid_norm;
  contact_residual = control.convergence_contact_resid_norm;
  constraint_residual = control.convergence_cons_resid_norm;
  arc_residual = control.convergence_arc_resid_norm;
  material_fail_count = control.convergence_material_fail_count;
  ierr = kor_success;
}

void kor_get_cutback_reason(int& reason_id, std::string& reason_name, int& ierr) {
  reason_id = 0;
  reason_name = "none";
  if (!api_require_initialized("kor_get_cutback_reason", ierr)) return;
  // This id is separate from the failure reason id and is not touched by kor_record_convergence,
  // so it can still describe an earlier cutback after a converged iteration has been recorded.
  reason_id = control.conv_last_cutback_reason_id;
  reason_name = cutback_reason_name(reason_id);
  ierr = kor_success;
}

void kor_get_convergence_reason(int& reason_id, std::string& reason_name, int& ierr) {
  reason_id = 0;
  reason_name = "none";
  if (!api_require_initialized("kor_get_convergence_reason", ierr)) return;
  // Reads the failure reason, which kor_record_convergence sets to nfail_none on convergence and
  // to nfail_nonconvergence otherwise.
  reason_id = control.convergence_failure_reason_id;
  reason_name = convergence_failure_reason_name(reason_id);
  ierr = kor_success;
}

void kor_get_convergence_diagnostics(int& cutback_count, double& last_dt,
                                     double& last_accepted_time, int& status_code,
                                     int& failure_code, int& ierr) {
  cutback_count = 0;
  last_dt = 0.0;
  last_accepted_time = 0.0;
  status_code = 0;
  failure_code = 0;
  if (!api_require_initialized("kor_get_convergence_diagnostics", ierr)) return;
  // kor_record_convergence does not write the cutback count; the other four values returned here
  // are among those it stores.
  cutback_count = control.convergence_cutback_count;
  last_dt = control.convergence_last_dt;
  last_accepted_time = control.convergence_last_accepted_time;
  status_code = control.convergence_status_code;
  failure_code = control.convergence_failure_code;
  ierr = kor_success;
}

void kor_get_convergence_metrics(double& relative_residual_norm, double& contact_gap_norm,
                                 double& combined_norm, int& ierr) {
  relative_residual_norm = 0.0;
  contact_gap_norm = 0.0;
  combined_norm = 0.0;
  if (!api_require_initialized("kor_get_convergence_metrics", ierr)) return;
  relative_residual_norm = control.convergence_rel_resid_norm;
  contact_gap_norm = control.convergence_contact_gap_norm;
  combined_norm = control.convergence_combined_norm;
  ierr = kor_success;
}

void kor_get_convergence_status(int& increment, int& iteration, double& residual_norm,
                                double& correction_norm, bool& converged, int& ierr) {
  increment = 0;
  iteration = 0;
  residual_norm = 0.0;
  correction_norm = 0.0;
  converged = false;
  if (!api_require_initialized("kor_get_convergence_status", ierr)) return;
  increment = control.convergence_increment;
  iteration = control.convergence_iteration;
  residual_norm = control.convergence_residual_norm;
  correction_norm = control.convergence_correction_norm;
  converged = control.convergence_converged;
  ierr = kor_success;
}

// Stores one iteration's outcome, with no initialization check and no error result. Both pointers
// are optional but treat null differently: a missing relative residual is replaced by
// residual_norm, while a missing gap keeps the one stored before. The converged flag is taken from
// the caller as given and is not tested against the norms.
void kor_record_convergence(int increment, int iteration, double residual_norm,
                            double correction_norm, double last_dt, double accepted_time,
                            bool converged, const double* relative_residual_norm,
                            const double* contact_gap_norm) {
  control.convergence_increment = increment;
  control.convergence_iteration = iteration;
  control.convergence_residual_norm = residual_norm;
  control.convergence_correction_norm = correction_norm;
  control.convergence_rel_resid_norm =
      relative_residual_norm != nullptr ? *relative_residual_norm : residual_norm;
  // Must run before the contact residual and combined norm are set below, since both read the
  // stored gap. With a null pointer they use the gap from an earlier call.
  if (contact_gap_norm != nullptr) control.convergence_contact_gap_norm = *contact_gap_norm;
  control.convergence_total_resid_norm = residual_norm;
  control.convergence_force_resid_norm = residual_norm;
  control.convergence_contact_resid_norm = control.convergence_contact_gap_norm;
  control.convergence_cons_resid_norm = 0.0;
  control.convergence_arc_resid_norm = 0.0;
  // The largest of relative residual, correction and gap. For example, with residual_norm 1e-3, no
  // relative residual given, correction 2e-3 and a stored gap of 5e-3, the relative residual
  // becomes 1e-3 and the combined norm 5e-3.
  control.convergence_combined_norm =
      std::max(control.convergence_rel_resid_norm,
               std::max(control.convergence_correction_norm, control.convergence_contact_gap_norm));
  control.convergence_last_dt = last_dt;
  control.convergence_last_accepted_time = accepted_time;
  control.convergence_converged = converged;
  // Status, failure code and reason id are set together in both branches so that the getters never
  // pair a converged status with an old failure. The failing branch stores the general
  // nonconvergence reason, replacing any more specific one already held.
  if (converged) {
    control.convergence_status_code = convergence_status_converged;
    control.convergence_failure_code = conv_fail_none;
    control.convergence_failure_reason_id = nfail_none;
  } else {
    control.convergence_status_code = convergence_status_failed;
    control.convergence_failure_code = conv_fail_nonconvergence;
    control.convergence_failure_reason_id = nfail_nonconvergence;
  }
}

} // namespace kor
