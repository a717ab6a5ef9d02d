#include "api/kor_api_implicit.hpp"

#include "analysis/kor_solver_implicit.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_diagnostics.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "element/kor_element_internal.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// The stresses of a linear solve come from the linear law its stiffness
// stands for: a return mapping would give stresses that the displacements
// do not balance. Each plastic material is named once in the log.
void recover_linear_stresses(int& ierr) {
  const material_table& mt = db.material_table;
  for (int m = 1; m <= db.n_material; ++m) {
    if (material_is_plastic(m)) {
      log_warning("plasticity is not followed in a linear solve: material " +
                  text_trim_right(mt.mat_name(m)) + " is recovered with its linear elastic law");
    }
  }
  struct linear_law_scope {
    linear_law_scope() { control.linear_material_response = true; }
    ~linear_law_scope() { control.linear_material_response = false; }
  } scope;
  element_compute_internal_force(ierr, 0.0);
}

} // namespace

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
  recover_linear_stresses(ierr);
  if (ierr != 0) return;
  control.current_step += 1;
  control.current_time = solve_time;
  log_info("static linear solve completed");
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
