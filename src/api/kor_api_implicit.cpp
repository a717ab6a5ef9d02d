#include "api/kor_api_implicit.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "analysis/kor_solver_implicit.hpp"
#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_newmark.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_diagnostics.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_function_ref.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_log.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "base/kor_scoped_value.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_mass.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// A linear analysis runs its plastic and stress-dependent elastic materials
// with the linear law its stiffness stands for: a return mapping or a
// modulus that follows the stress would give stresses and reactions that the
// displacements do not balance. One WARNING names them all (one and many say
// how the analysis uses the law, after "material ..." and "materials ...").
void warn_linear_law(const std::string& analysis, const std::string& one,
                     const std::string& many) {
  const material_table& mt = db.material_table;
  std::string names;
  int count = 0;
  bool plastic = false, stress_dependent = false;
  for (int m = 1; m <= db.n_material; ++m) {
    const material_model_code code = database_material_model(m);
    if (!material_model_takes_linear_law(code)) continue;
    (material_model_is_plastic(code) ? plastic : stress_dependent) = true;
    names += (count > 0 ? ", " : "") + text_trim_right(mt.mat_name(m));
    ++count;
  }
  if (count == 0) return;
  const std::string laws = plastic && stress_dependent
                               ? "plasticity and stress-dependent elasticity are"
                               : (plastic ? "plasticity is" : "stress-dependent elasticity is");
  log_warning(laws + " not followed in a " + analysis + ": material" + (count > 1 ? "s " : " ") +
              names + " " + (count > 1 ? many : one));
}

// The stresses of a linear solve, from the linear law.
void recover_linear_stresses(int& ierr) {
  const scoped_value<bool> linear_law(control.linear_material_response, true);
  const reference_configuration_scope reference;
  element_compute_internal_force(ierr, 0.0);
}

// An increment or step that failed where a shorter one might not: the
// stored error says how to allow that, unless cutback was allowed already.
// A residual at its round-off floor is not helped by a shorter one: the
// floor does not shrink with the load.
void suggest_cutback(const char* what, int& ierr) {
  if (control.allow_step_cutback || nl_last_failure_at_floor()) return;
  int code = 0;
  int read_status = 0;
  std::string message;
  kor_get_last_error(code, message, read_status);
  error_set(code,
            text_trim_right(message) + "; --allow-cutback lets the " + what + " be cut", ierr);
}

} // namespace

void kor_solve_static_linear(int max_iter, double tol, int& iter, double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
  if (!api_require_initialized("kor_solve_static_linear", ierr)) return;
  control.analysis_type = analysis_static_linear;
  const scoped_value<bool> linear_law(control.linear_material_response, true);
  const double solve_time = control.time_end > 0.0 ? control.time_end : control.current_time;
  control.convergence_cutback_count = 0;
  implicit_solve_linear_static(solve_time, max_iter, tol, iter, res_norm, ierr);
  if (ierr != 0) return;
  const double zero = 0.0;
  kor_record_convergence(control.current_step + 1, iter, res_norm, 0.0,
                         solve_time - control.current_time, solve_time, true, &res_norm, &zero);
  warn_linear_law("linear solve", "is recovered with its linear elastic law",
                  "are recovered with their linear elastic laws");
  recover_linear_stresses(ierr);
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
  contact_history_set_reference(); // friction slides from the state the solve starts in
  implicit_solve_nonlinear_static(solve_time, max_increment_in, max_iter, tol, iter, res_norm,
                                  ierr);
  if (ierr != 0) {
    if (control.convergence_failure_code == conv_fail_cutback_limit)
      suggest_cutback("increment", ierr);
    return;
  }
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

// ---- Implicit Newmark ------------------------------------------------------------

namespace {

// The checks both single steps make before their step: dt, the mass vector,
// the lumped mass computed (without a log line) when it is all zero, the
// analysis kind and the cutback count of the step.
void newmark_step_prologue(double dt, const char* dt_message, int& ierr) {
  if (!(dt > 0.0)) {
    error_set(kor_err_solver, dt_message, ierr);
    return;
  }
  const array1<double>& mass = db.global_vectors.mass_diag;
  if (!mass.has_storage()) {
    error_set(kor_err_internal, "mass vector is not allocated", ierr);
    return;
  }
  double largest = 0.0;
  for (std::size_t i = 0; i < mass.size(); ++i)
    largest = std::fmax(largest, std::fabs(mass.data()[i]));
  if (!(largest > smallest_normal)) {
    element_compute_lumped_mass(ierr);
    if (ierr != 0) return;
  }
  control.analysis_type = analysis_implicit_dynamic;
  control.convergence_cutback_count = 0;
  ierr = kor_success;
}

} // namespace

namespace {

// The step cap of a run with cutbacks: the steps to the end time if every
// step were cut back to its limit. Returns whether it replaced step_limit.
bool cutback_step_cap(double dt, double dt_min_eff, int& step_limit) {
  if (!control.allow_step_cutback || control.max_cutback <= 0) return false;
  const double factor = control.cutback_factor;
  if (!(factor > 0.0 && factor < 1.0)) return false;
  double smallest = dt * std::pow(factor, control.max_cutback);
  smallest = std::fmax(smallest, dt_min_eff);
  const double steps = std::ceil((control.time_end - control.current_time) / smallest) + 1.0;
  step_limit = steps < 2147483647.0 ? static_cast<int>(steps) : 2147483647;
  return true;
}

} // namespace

namespace {

// A Newmark run's energy guard from its start to its end, on every path;
// the largest energy its steps made goes to the log.
struct guarded_run {
  explicit guarded_run(int& ierr) { newmark_energy_guard_start(ierr); }
  guarded_run(const guarded_run&) = delete;
  guarded_run& operator=(const guarded_run&) = delete;
  ~guarded_run() {
    double made = 0.0, scale = 0.0;
    newmark_energy_worst(made, scale);
    newmark_energy_guard_stop();
    log_info("energy balance: largest energy made " + text_trim(fmt_es(made, 12, 5)) +
             " of " + text_trim(fmt_es(scale, 12, 5)));
  }
};

} // namespace

void api_run_time_steps(double dt, int step_limit, double time_tol,
                        function_ref<void(double, int&)> advance, int& ierr) {
  int run_steps = 0;
  for (;;) {
    const double remaining = control.time_end - control.current_time;
    // The step counter stops at the 32-bit limit (a run then ends short).
    if (remaining <= time_tol || run_steps >= step_limit ||
        control.current_step == std::numeric_limits<int>::max())
      break;
    advance(std::fmin(dt, remaining), ierr);
    if (ierr != 0) return;
    ++run_steps;
    if (control.output_interval > 0 && (control.current_step % control.output_interval == 0 ||
                                        control.time_end - control.current_time <= time_tol)) {
      kor_write_output(control.current_step, control.current_time, ierr);
      if (ierr != 0) return;
    }
  }
  ierr = kor_success;
}

void api_prepare_newmark_run(std::string_view init_message, std::string_view time_message,
                             std::string_view dt_message, bool newmark_start, double& dt,
                             int& step_limit, double& time_tol, int& iter_total, double& res_norm,
                             int& ierr) {
  iter_total = 0;
  res_norm = 0.0;
  if (!api_is_initialized()) {
    error_set(kor_err_internal, std::string(init_message), ierr);
    return;
  }
  if (!(control.current_time < control.time_end)) {
    error_set(kor_err_solver, std::string(time_message), ierr);
    return;
  }
  kor_compute_lumped_mass(ierr);
  if (ierr != 0) return;
  if (control.use_user_dt) {
    dt = control.dt_user;
  } else {
    kor_estimate_stable_dt(dt, ierr);
    if (ierr != 0) return;
  }
  if (!(dt > 0.0)) {
    error_set(kor_err_solver, std::string(dt_message), ierr);
    return;
  }
  boundary_apply_dirichlet(control.current_time, ierr);
  if (ierr != 0) return;
  // A run that starts (no step taken yet) starts from equilibrium; a resumed
  // one keeps the acceleration it was saved with.
  if (newmark_start && control.current_step == 0) {
    newmark_start_acceleration(ierr);
    if (ierr != 0) return;
  }
  if (control.output_interval > 0) {
    kor_write_output(control.current_step, control.current_time, ierr);
    if (ierr != 0) return;
  }
  step_limit = control.nstep_max > 0 ? control.nstep_max : 2147483647;
  time_tol = std::fmax(1e-30, 1e-12 * std::fmax(1.0, std::fabs(control.time_end)));
  error_clear(ierr);
}

void kor_run_implicit_newmark(int max_iter, double tol, int& iter_total, double& res_norm,
                              int& ierr) {
  double dt = 0.0;
  int step_limit = 0;
  double time_tol = 0.0;
  // Its start acceleration as linear as its steps, its plastic materials
  // elastic throughout.
  const reference_configuration_scope reference;
  const scoped_value<bool> linear_law(control.linear_material_response, true);
  if (api_is_initialized())
    warn_linear_law("linear Newmark run", "runs with its linear elastic law throughout",
                    "run with their linear elastic laws throughout");
  api_prepare_newmark_run("kor_run_implicit_newmark called before kor_initialize",
                          "implicit Newmark run requires a positive end time",
                          "implicit Newmark run requires a positive time step", true, dt,
                          step_limit, time_tol, iter_total, res_norm, ierr);
  if (ierr != 0) return;
  const guarded_run guarded(ierr);
  if (ierr != 0) return;
  const newmark_linear_run kept_matrix;
  api_run_time_steps(
      dt, step_limit, time_tol,
      [&](double dt_step, int& e) {
        int iter = 0;
        kor_advance_implicit_newmark(dt_step, max_iter, tol, iter, res_norm, e);
        if (e == 0) iter_total += iter;
      },
      ierr);
  if (ierr != 0) return;
  if (control.time_end - control.current_time > time_tol) {
    error_set(kor_err_solver, "implicit Newmark run stopped before end time", ierr);
    return;
  }
  ierr = kor_success;
}

void kor_run_newmark_nonlinear(int max_iter, double tol, int& iter_total, double& res_norm,
                               int& ierr) {
  double dt = 0.0;
  int step_limit = 0;
  double time_tol = 0.0;
  api_prepare_newmark_run("kor_run_newmark_nonlinear called before kor_initialize",
                          "nonlinear Newmark run requires a positive end time",
                          "nonlinear Newmark run requires a positive time step", true, dt,
                          step_limit, time_tol, iter_total, res_norm, ierr);
  if (ierr != 0) return;
  const guarded_run guarded(ierr);
  if (ierr != 0) return;
  double dt_min_eff = control.static_min_increment > 0.0 ? control.static_min_increment : 1e-8 * dt;
  dt_min_eff = std::fmax(time_tol, dt_min_eff);
  // The run ends on the time it reached: shortened steps count as steps, so
  // the cap against a run that never arrives allows every step its deepest
  // cutback.
  const bool capped = cutback_step_cap(dt, dt_min_eff, step_limit);
  int total_cutback = 0;
  control.convergence_cutback_count = 0;
  control.convergence_failure_code = conv_fail_none;
  control.convergence_failure_reason_id = nfail_none;
  control.convergence_last_accepted_time = control.current_time;
  // One step, retried with smaller steps while the cutback rule allows.
  const auto advance = [&](double dt_step, int& e) {
    int cut_count = 0;
    int iter = 0;
    for (;;) {
      kor_advance_newmark_nonlinear(dt_step, max_iter, tol, iter, res_norm, e);
      if (e == 0) break;
      const int step = control.current_step + 1;
      if (control.allow_step_cutback && !newmark_energy_guard_tripped() &&
          cut_count < control.max_cutback &&
          control.cutback_factor * dt_step >= dt_min_eff) {
        dt_step = control.cutback_factor * dt_step;
        ++cut_count;
        ++total_cutback;
        control.convergence_cutback_count = total_cutback;
        control.convergence_last_dt = dt_step;
        control.convergence_status_code = convergence_status_cutback;
        control.convergence_failure_code = conv_fail_none;
        control.convergence_failure_reason_id = nfail_none;
        nl_lifecycle_record_event(step, step, iter, nlc_event_cutback, 0);
        e = kor_success;
        continue;
      }
      // Rejected for good: the step's own error stays in the store.
      control.convergence_cutback_count = total_cutback;
      control.convergence_status_code = convergence_status_failed;
      control.convergence_failure_code = conv_fail_cutback_limit;
      control.convergence_failure_reason_id = control.linear_solver_last_status == ls_status_failed
                                                  ? nfail_linear_solve
                                                  : nfail_min_step;
      nl_lifecycle_record_event(step, step, iter, nlc_event_reject,
                                control.convergence_failure_reason_id);
      // The energy guard's stop is no matter of the step's size.
      if (!newmark_energy_guard_tripped()) suggest_cutback("step", e);
      return;
    }
    control.convergence_cutback_count = total_cutback;
    control.convergence_last_accepted_time = control.current_time;
    iter_total += iter;
  };
  api_run_time_steps(dt, step_limit, time_tol, advance, ierr);
  if (ierr != 0) return;
  if (control.time_end - control.current_time > time_tol) {
    error_set(kor_err_solver,
              capped ? "nonlinear Newmark run reached its step limit before end time"
                     : "nonlinear Newmark run stopped before end time",
              ierr);
    control.convergence_status_code = convergence_status_failed;
    control.convergence_failure_code = conv_fail_stopped;
    control.convergence_failure_reason_id = nfail_stopped;
    return;
  }
  ierr = kor_success;
}

void kor_advance_implicit_newmark(double dt, int max_iter, double tol, int& iter, double& res_norm,
                                  int& ierr) {
  iter = 0;
  res_norm = 0.0;
  if (!api_require_initialized("kor_advance_implicit_newmark", ierr)) return;
  const scoped_value<bool> linear_law(control.linear_material_response, true);
  newmark_step_prologue(dt, "implicit Newmark time step must be positive", ierr);
  if (ierr != 0) return;
  implicit_advance_newmark_linear(dt, control.newmark_beta, control.newmark_gamma, max_iter, tol,
                                  iter, res_norm, ierr);
  if (ierr != 0) return;
  const double zero = 0.0;
  kor_record_convergence(control.current_step + 1, iter, res_norm, 0.0, dt,
                         control.current_time + dt, true, &res_norm, &zero);
  control.current_step += 1;
  control.current_time += dt;
  log_info("implicit Newmark step completed");
}

void kor_advance_newmark_nonlinear(double dt, int max_iter, double tol, int& iter, double& res_norm,
                                   int& ierr) {
  iter = 0;
  res_norm = 0.0;
  if (!api_require_initialized("kor_advance_newmark_nonlinear", ierr)) return;
  newmark_step_prologue(dt, "nonlinear Newmark time step must be positive", ierr);
  if (ierr != 0) return;
  contact_history_set_reference(); // friction slides from the step's start state
  implicit_newmark_nonlinear_step(dt, control.newmark_beta, control.newmark_gamma, max_iter, tol,
                                  iter, res_norm, ierr);
  // The step's norms, read before the record rewrites them.
  const double relative = control.convergence_rel_resid_norm;
  const double gap = control.convergence_contact_gap_norm;
  const double correction = control.convergence_correction_norm;
  if (ierr != 0) {
    kor_record_convergence(control.current_step + 1, iter, res_norm, correction, dt,
                           control.current_time, false, &relative, &gap);
    return;
  }
  kor_record_convergence(control.current_step + 1, iter, res_norm, correction, dt,
                         control.current_time + dt, true, &relative, &gap);
  control.current_step += 1;
  control.current_time += dt;
  log_info("nonlinear Newmark step completed");
}

} // namespace kor
