// kor_api_diagnostics: the facade's read-only view of what the solvers left
// behind (convergence record, shell stabilisation, last linear solve,
// continuation path, nonlinear lifecycle), two setters, and the writer of
// the convergence record.
//
// Every query sets its results to fixed defaults first, then checks the
// facade precondition (9000 "<name> called before kor_initialize"), so a
// refused query still returns its defaults. The two setters and
// kor_set_linear_solver leave everything unchanged on any failure.
#pragma once

#include <string>

namespace kor {

void kor_get_shell_stability_stats(int& sample_count, int& last_element,
                                   double& last_drilling_stiffness, double& last_shear_scale,
                                   double& min_shear_scale, double& max_drilling_stiffness,
                                   int& ierr);
void kor_get_shell_stabilization(double& drilling_factor, double& s3_shear_factor,
                                 double& s3_shear_min_scale, int& ierr);
// 1000 "shell drilling factor is out of range" (outside 0..1), "S3 shear
// locking factor is negative", "S3 shear minimum scale is out of range"
// (outside (0, 1]).
void kor_set_shell_stabilization(double drilling_factor, double s3_shear_factor,
                                 double s3_shear_min_scale, int& ierr);

void kor_get_linsol_failure_info(int& failure_class, std::string& reason, int& ierr);
void kor_get_linsol_diagnostics(int& matrix_class, double& initial_residual, double& final_residual,
                                double& relative_residual, int& status_code, int& ierr);
void kor_get_linear_solver_stats(int& method, int& preconditioner, int& iteration,
                                 double& residual_norm, int& status_code, int& ierr);
void kor_get_linear_solver_settings(int& method, int& preconditioner, int& ierr);
void kor_set_linear_solver(int method, int preconditioner, int& ierr);

void kor_get_continuation_path_count(int& count, int& ierr);

// One row of the continuation path as the facade returns it.
struct continuation_path_row {
  int step = 0;
  double time = 0.0;
  double control_parameter = 0.0;
  int control_dof_count = 0;
  double prescribed_l2 = 0.0;
  double prescribed_max = 0.0;
  double actual_l2 = 0.0;
  double actual_max = 0.0;
  double residual_linf = 0.0;
  double residual_l2 = 0.0;
  double reaction_sum = 0.0;
  double reaction_generalized = 0.0;
  double work = 0.0;
  int iteration = 0;
  double residual_norm = 0.0;
  double relative_residual = 0.0;
  double correction_norm = 0.0;
  int status_code = 0;
  int failure_code = 0;
};

// Row index of the path store; 1000 "continuation path row index is outside
// available range", all results 0.
void kor_get_continuation_path_row(int index, continuation_path_row& row, int& ierr);

void kor_get_nl_lifecycle_audit(int& status_id, std::string& status_name, int& begin_trial_count,
                                int& rollback_requested_count, int& rollback_ok_count,
                                int& rollback_failed_count, int& commit_ok_count, int& ierr);
void kor_get_nl_lifecycle_arc(double& load_factor, double& arc_residual, bool& path_appended,
                              int& ierr);
void kor_get_nl_lifecycle_snapshot(int& step, int& increment, int& iteration, int& event_id,
                                   std::string& event_name, int& reason_id,
                                   std::string& reason_name, int& ierr);

// The lifecycle summary with the convergence record and the last linear solve.
struct nl_lifecycle_summary {
  int step = 0;
  int increment = 0;
  int iteration = 0;
  int event_id = 0;
  std::string event_name = "none";
  int reason_id = 0;
  std::string reason_name = "none";
  int convergence_status = 0;
  int failure_code = 0;
  int failure_reason_id = 0;
  std::string failure_reason_name = "none";
  double total_residual = 0.0;
  double force_residual = 0.0;
  double contact_residual = 0.0;
  double constraint_residual = 0.0;
  double arc_residual = 0.0;
  int material_fail_count = 0;
  int linear_matrix_class = 1;
  int linear_status = 0;
  int audit_status = 0;
  std::string audit_name = "none";
  int begin_trial_count = 0;
  int rollback_requested_count = 0;
  int rollback_ok_count = 0;
  int rollback_failed_count = 0;
  int commit_ok_count = 0;
  int accept_count = 0;
  int reject_count = 0;
  int cutback_count = 0;
};
void kor_get_nl_lifecycle_summary(nl_lifecycle_summary& summary, int& ierr);

void kor_get_residual_breakdown(double& total_residual, double& force_residual,
                                double& contact_residual, double& constraint_residual,
                                double& arc_residual, int& material_fail_count, int& ierr);
void kor_get_cutback_reason(int& reason_id, std::string& reason_name, int& ierr);
void kor_get_convergence_reason(int& reason_id, std::string& reason_name, int& ierr);
void kor_get_convergence_diagnostics(int& cutback_count, double& last_dt,
                                     double& last_accepted_time, int& status_code,
                                     int& failure_code, int& ierr);
void kor_get_convergence_metrics(double& relative_residual_norm, double& contact_gap_norm,
                                 double& combined_norm, int& ierr);
void kor_get_convergence_status(int& increment, int& iteration, double& residual_norm,
                                double& correction_norm, bool& converged, int& ierr);

// Writes the convergence record after an implicit step or solve; works in
// every state and cannot fail. Without a relative norm the residual stands
// in; without a gap norm the previous one is kept.
void kor_record_convergence(int increment, int iteration, double residual_norm,
                            double correction_norm, double last_dt, double accepted_time,
                            bool converged, const double* relative_residual_norm = nullptr,
                            const double* contact_gap_norm = nullptr);

} // namespace kor
