#include "analysis/kor_solver_implicit.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_static_arc.hpp"
#include "analysis/kor_solver_static_loops.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Work storage of one solve; the destructor releases it on every path.
struct linear_static_work {
  csr_matrix kmat;
  array1<double> rhs;
  array1<double> rhs_original;
  array1<double> ku_original;
  // The entries the elimination changes (those of a prescribed row or
  // column) as they were: the matrix is K again once they are put back.
  std::vector<int> kept_position;
  std::vector<double> kept_value;
  ~linear_static_work() {
    int ierr = 0;
    csr_free(kmat, ierr);
  }
};

bool allocate_zero(array1<double>& a, std::size_t n) {
  return array_obtain([&] { a.allocate(n, 0.0); });
}

} // namespace

void implicit_solve_linear_static(double time, int max_iter, double tol, int& iter,
                                  double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
  const reference_configuration_scope reference;
  linear_static_work w;
  csr_init(w.kmat);
  if (db.ndof < 1) {
    error_set(kor_err_solver, "implicit linear solve requires positive ndof", ierr);
    return;
  }
  global_vectors& g = db.global_vectors;
  const auto ndof = static_cast<std::size_t>(db.ndof);
  if (!g.u.has_storage() || g.u.size() != ndof) {
    error_set(kor_err_internal, "implicit linear solve requires allocated solution vector", ierr);
    return;
  }
  if (!allocate_zero(w.rhs, ndof) || !allocate_zero(w.ku_original, ndof)) {
    error_set(kor_err_solver, "failed to allocate implicit RHS", ierr);
    return;
  }

  assembly_build_csr_pattern(w.kmat, ierr);
  if (ierr != 0) return;
  assemble_linear_stiffness(w.kmat, ierr);
  if (ierr != 0) return;

  // f = fext(time) + fsph + fcontact; contact enters as it stands: a linear
  // solve neither recomputes the contact forces nor adds contact stiffness,
  // which a model with contact must be told.
  if (db.ncontact_pair > 0 || db.ncontact_plane > 0)
    log_warning("contact is not enforced in a linear static solve: the contact forces enter "
                "as they stand, without contact stiffness");
  boundary_apply_prescribed_loads(time, ierr);
  if (ierr != 0) return;
  add_applied_force_vectors(w.rhs);

  apply_implicit_robin(w.kmat, w.rhs, time, ierr);
  if (ierr != 0) return;
  apply_implicit_mpc(w.kmat, w.rhs, ierr);
  if (ierr != 0) return;

  // K and f before the elimination, for the reactions: f whole, of K only
  // the entries the elimination changes (a copy of every value would double
  // the matrix's memory during the solve).
  array1<std::uint8_t> fixed;
  array1<double> fixed_value;
  if (!array_obtain([&] {
        fixed.allocate(ndof, 0);
        fixed_value.allocate(ndof, 0.0);
        w.rhs_original = w.rhs;
      })) {
    error_set(kor_err_solver, "failed to allocate reaction workspace", ierr);
    return;
  }
  collect_dirichlet_constraints(fixed, fixed_value, time, false, ierr);
  if (ierr != 0) return;
  if (!array_obtain([&] {
        for (int r = 1; r <= w.kmat.nrow; ++r)
          for (int k = w.kmat.row_ptr(r); k < w.kmat.row_ptr(r + 1); ++k)
            if (fixed(r) != 0 || fixed(w.kmat.col_ind(k)) != 0) {
              w.kept_position.push_back(k);
              w.kept_value.push_back(w.kmat.val(k));
            }
      })) {
    error_set(kor_err_solver, "failed to allocate reaction workspace", ierr);
    return;
  }

  apply_implicit_dirichlet(w.kmat, w.rhs, time, ierr);
  if (ierr != 0) return;

  // Always from u = 0, whatever u held.
  g.u.fill(0.0);
  solve_linear_static_system(w.kmat, w.rhs, g.u, max_iter, tol, iter, res_norm, ierr);
  if (ierr != 0) return;
  clear_implicit_dynamic_vectors();

  if (!g.freaction.has_storage() || g.freaction.size() != ndof) {
    error_set(kor_err_internal, "reaction vector is not allocated", ierr);
    return;
  }
  // freaction = K u - f with the matrix and right-hand side as they were.
  for (std::size_t i = 0; i < w.kept_position.size(); ++i)
    w.kmat.val(w.kept_position[i]) = w.kept_value[i];
  csr_saved_matvec(w.kmat, w.kmat.val, g.u, w.ku_original, ierr);
  if (ierr != 0) return;
  for (int i = 1; i <= db.ndof; ++i)
    g.freaction(i) = w.ku_original(i) - w.rhs_original(i);
  ierr = 0;
}

// ---- Nonlinear static entry ----------------------------------------------------------

namespace {

// Fixed increments stay at the initial increment: a deck's minimum above it
// or maximum below it would bound adaptive increments only, so say that it
// is not followed rather than pass it over.
void warn_unused_increment_bounds() {
  const run_controls& c = control;
  const double initial = c.static_initial_increment;
  const bool min_above = c.static_min_increment > initial;
  const bool max_below = c.static_max_increment_given && c.static_max_increment < initial;
  if (!min_above && !max_below) return;
  const auto num = [](double v) { return text_trim(fmt_es(v, 12, 5)); };
  std::string bounds;
  if (min_above) bounds = "minimum increment " + num(c.static_min_increment) + " above";
  if (min_above && max_below) bounds += " and ";
  if (max_below) bounds += "maximum increment " + num(c.static_max_increment) + " below";
  log_warning("*STATIC " + bounds + " the initial increment " + num(initial) +
              (min_above && max_below ? " are" : " is") +
              " not followed: the increments are fixed at the initial increment (only "
              "*NONLINEAR CONTINUATION, METHOD=TARGET_NEWTON adapts them within the bounds)");
}

} // namespace

void select_static_increment_count(int num_increment, int& ninc) {
  if (num_increment >= 1)
    ninc = num_increment;
  else if (control.max_increment >= 1)
    ninc = control.max_increment;
  else
    ninc = control.nstep_max > 1 ? control.nstep_max : 1;
}

void reset_static_nl_diag() {
  run_controls& c = control;
  c.convergence_cutback_count = 0;
  c.convergence_last_dt = 0.0;
  c.convergence_last_accepted_time = c.current_time;
  c.convergence_status_code = convergence_status_iterating;
  c.convergence_failure_code = conv_fail_none;
  c.convergence_failure_reason_id = nfail_none;
  c.conv_last_cutback_reason_id = cutback_reason_none;
  c.nlc_last_target_dt = 0.0;
  c.nlc_last_actual_dt = 0.0;
  c.nlc_next_target_dt = 0.0;
  c.nlc_last_trust_radius = 0.0;
  c.nlc_next_trust_radius = 0.0;
  c.nlc_last_arc_constraint = 0.0;
  c.nlc_last_arc_lambda = c.load_factor;
  c.nlc_last_arc_length = 0.0;
  c.nlc_last_damping = 1.0;
  c.nlc_last_merit_ratio = 0.0;
  c.nlc_last_iter = 0;
  c.nlc_last_adjust = nlc_adj_none;
  c.nlc_last_trust_adjust = nlc_adj_none;
  c.nlc_last_rejections = 0;
  if (c.nonlinear_continuation_method == nlc_arc_disp) nlc_path_reset();
}

namespace {

// A refused argument stops the run before it iterates: the record says so.
void refuse_static_run(int code, const char* message, int& ierr) {
  mark_convergence_failure(conv_fail_stopped, nfail_stopped);
  error_set(code, message, ierr);
}

} // namespace

void begin_nonlinear_static_driver(double final_time, int num_increment, int max_iter, double tol,
                                   static_driver_values& d, int& ierr) {
  reset_static_nl_diag();
  d.adaptive_mode = control.nonlinear_continuation_method == nlc_adapt_newton;
  const global_vectors& g = db.global_vectors;
  if (db.ndof <= 0)
    return refuse_static_run(kor_err_solver, "nonlinear static solve requires positive ndof", ierr);
  if (!g.u.has_storage() || g.u.size() != static_cast<std::size_t>(db.ndof))
    return refuse_static_run(kor_err_internal,
                             "nonlinear static solve requires allocated solution vector", ierr);
  if (max_iter <= 0)
    return refuse_static_run(kor_err_solver, "nonlinear static max_iter must be positive", ierr);
  if (!(tol > 0.0))
    return refuse_static_run(kor_err_solver, "nonlinear static tolerance must be positive", ierr);
  if (!(final_time > control.current_time))
    return refuse_static_run(kor_err_solver,
                             "nonlinear static final time must be greater than current time", ierr);
  select_static_increment_count(num_increment, d.ninc);
  d.start_time = control.current_time;
  d.dt_inc = (final_time - d.start_time) / d.ninc;
  const double scale = std::fabs(final_time) > 1.0 ? std::fabs(final_time) : 1.0;
  d.time_tol = 1e-12 * scale > 1e-30 ? 1e-12 * scale : 1e-30;
  d.base_load_factor = control.load_factor;
  // A run resumed inside a step ramps its load from the step's start.
  d.ramp_start_time = final_time > control.time_start && d.start_time > control.time_start
                          ? control.time_start
                          : d.start_time;
  static_increment_bounds(final_time, d.start_time, d.dt_inc, d.time_tol, d.dt_min_eff,
                          d.dt_max_eff);
  error_clear(ierr);
}

void implicit_solve_nonlinear_static(double final_time, int num_increment, int max_iter, double tol,
                                     int& iter_total, double& res_norm, int& ierr) {
  iter_total = 0;
  res_norm = 0.0;
  static_arc_forget_end();
  static_driver_values d;
  begin_nonlinear_static_driver(final_time, num_increment, max_iter, tol, d, ierr);
  if (ierr != 0) return;
  bool arc_load_mode = false;
  select_static_arc_driver(final_time, arc_load_mode, ierr);
  if (ierr != 0) return;
  if (arc_load_mode) {
    // The arc-length driver clears the dynamic vectors itself and leaves
    // load_factor at the value the path reached.
    implicit_solve_static_arc(final_time, d.ninc, max_iter, tol, iter_total, res_norm, ierr);
    return;
  }
  const bool adaptive = d.adaptive_mode || (control.use_disp_path_adaptive &&
                                            control.nonlinear_continuation_method == nlc_arc_disp);
  if (adaptive)
    nonlinear_static_adaptive_loop(final_time, max_iter, tol, d.dt_inc, d.time_tol, d.dt_min_eff,
                                   d.dt_max_eff, d.base_load_factor, d.ramp_start_time, iter_total,
                                   res_norm, ierr);
  else {
    warn_unused_increment_bounds();
    nonlinear_static_fixed_loop(d.ninc, d.start_time, final_time, max_iter, tol, d.dt_inc,
                                d.time_tol, d.dt_min_eff, d.base_load_factor, d.ramp_start_time,
                                iter_total, res_norm, ierr);
  }
  if (ierr != 0) return;
  clear_implicit_dynamic_vectors();
  control.load_factor = d.base_load_factor;
  error_clear(ierr);
}

} // namespace kor
