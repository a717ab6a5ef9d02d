#include "api/kor_api_implicit.hpp"

#include "api/kor_api.hpp"
#include "api/kor_api_diagnostics.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_log.hpp"
#include "element/kor_element_internal.hpp"
#include "analysis/kor_solver_implicit.hpp"

namespace kor {

void kor_solve_static_linear(int max_iter, double tol, int& iter, double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
  if (!api_require_initialized("kor_solve_static_linear", ierr)) return;
  control.analysis_type = analysis_static_linear;
  const double solve_time = control.time_end > 0.0 ? control.time_end : control.current_time;
  control.convergence_cutback_count = 0;
  implicit_solve_linear_static(solve_time, max_iter, tol, iter, res_norm, ierr);
  if (ierr != 0) return;
  const double zero = 0.0;
  kor_record_convergence(control.current_step + 1, iter, res_norm, 0.0,
                         solve_time - control.current_time, solve_time, true, &res_norm, &zero);
  element_compute_internal_force(ierr, 0.0);
  if (ierr != 0) return;
  control.current_step += 1;
  control.current_time = solve_time;
  log_info("static linear solve completed");
}

void kor_solve_static_nonlinear(int max_increment_in, int max_iter, double tol, int& iter,
                                double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
  if (!api_require_initialized("kor_solve_static_nonlinear", ierr)) return;
  control.analysis_type = analysis_static_nonlinear;
  const double solve_time = control.time_end > 0.0 ? control.time_end : control.current_time;
  implicit_solve_nonlinear_static(solve_time, max_increment_in, max_iter, tol, iter, res_norm,
                                  ierr);
  if (ierr != 0) return;
  log_info("static nonlinear solve completed");
}

void kor_solve_implicit_linear(int max_iter, double tol, int& iter, double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
  if (!api_require_initialized("kor_solve_implicit_linear", ierr)) return;
  control.convergence_cutback_count = 0;
  implicit_solve_linear_static(control.current_time, max_iter, tol, iter, res_norm, ierr);
  if (ierr != 0) return;
  const double zero = 0.0;
  kor_record_convergence(control.current_step + 1, iter, res_norm, 0.0, 0.0, control.current_time,
                         true, &res_norm, &zero);
  control.current_step += 1;
  log_info("implicit linear solve completed");
}

} // namespace kor
