#include "analysis/kor_solver_static_nonlinear.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_function_ref.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "base/kor_scoped_value.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "contact/kor_contact_status.hpp"
#include "contact/kor_contact_tangent.hpp"
#include "element/kor_element_state.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

void copy_vector(const array1<double>& from, array1<double>& to) {
  const std::size_t n = from.size() < to.size() ? from.size() : to.size();
  for (std::size_t i = 0; i < n; ++i)
    to.data()[i] = from.data()[i];
}

bool allocate_work(static_inc_work& w, std::size_t n) {
  return array_obtain([&] {
    w.residual.allocate(n, 0.0);
    w.external.allocate(n, 0.0);
    w.rhs_corr.allocate(n, 0.0);
    w.du.allocate(n, 0.0);
    w.u_start.allocate(n, 0.0);
    w.u_base.allocate(n, 0.0);
    w.du_ahead.allocate(n, 0.0);
    w.residual_ahead.allocate(n, 0.0);
    w.fixed.allocate(n, 0);
    w.du_prescribed.allocate(n, 0.0);
  });
}

// u = u_base + alpha du with the prescribed values of target_time written
// over it.
void move_along(const array1<double>& u_base, const array1<double>& du, double alpha,
                double target_time, int& ierr) {
  array1<double>& u = db.global_vectors.u;
  const std::size_t n = u.size();
  double* pu = u.data();
  const double* pb = u_base.data();
  const double* pd = du.data();
  for (std::size_t i = 0; i < n; ++i)
    pu[i] = pb[i] + alpha * pd[i];
  boundary_apply_dirichlet(target_time, ierr);
}

// The failure path of an increment: u back as on entry, the record marked
// failed, the trial aborted. The first error stays the reported one, also
// when the abort itself complains.
void fail_increment(int increment_id, const static_inc_work& w, int iter_used) {
  copy_vector(w.u_start, db.global_vectors.u);
  mark_convergence_failure(conv_fail_nonconvergence);
  nl_lifecycle_record_event(increment_id, increment_id, iter_used, nlc_event_iteration_result,
                            control.convergence_failure_reason_id);
  int code = 0;
  int read_status = 0;
  std::string message;
  kor_get_last_error(code, message, read_status);
  int abort_status = 0;
  element_state_abort_trial(abort_status);
  if (abort_status != 0) error_set(code, message, read_status);
}

void line_search_along(double target_time, double dt_inc, const array1<double>& u_base,
                       const array1<double>& du, double current_res_norm, array1<double>& residual,
                       array1<double>& external, double& trial_res_norm, double& trial_ref_norm,
                       double& accepted_alpha, int& rejection_count, bool& descent,
                       const function_ref<bool()>* full_step_converges, int& ierr);

// A correction taken with the elastic tangent because the plastic points
// left the Newton matrix singular moves those points on along the corners of
// their surfaces, where their stress, and with it the residual, stays as it
// was until the step carries them off: a step of the size of the residual
// may fall far short of that. So, while the residual's slope along it is as
// at its start, the step is doubled (at most 2^20 times); between the last
// length that kept the slope and the first that did not, it is halved
// towards the slope's zero until within the line search's measure of it.
// du comes back scaled by the length found; the line search goes on from
// there. Without a length that changes the slope du stays.
void extend_elastic_step(double target_time, double dt_inc, static_inc_work& w, int& ierr) {
  const double s0 = nl_vector_dot(w.du, w.residual);
  if (!(s0 > 0.0)) return;
  constexpr double kept_slope = 0.8; // the line search's
  constexpr int doublings = 20;
  array1<double> residual;
  array1<double> external;
  if (!array_obtain([&] {
        residual.allocate(w.residual.size(), 0.0);
        external.allocate(w.external.size(), 0.0);
      })) {
    error_set(kor_err_solver, "failed to allocate nonlinear static workspace", ierr);
    return;
  }
  const auto slope_at = [&](double alpha, double& slope) {
    move_along(w.u_base, w.du, alpha, target_time, ierr);
    if (ierr != 0) return;
    element_state_restore_trial(ierr);
    if (ierr != 0) return;
    double res_norm = 0.0;
    double ref_norm = 0.0;
    static_residual_norms(target_time, dt_inc, residual, external, res_norm, ref_norm, ierr);
    if (ierr != 0) return;
    slope = std::isfinite(res_norm) ? nl_vector_dot(w.du, residual) : -s0 * 1.0e300;
  };
  double lo = 1.0;
  double slope = 0.0;
  slope_at(lo, slope);
  if (ierr != 0 || slope <= kept_slope * s0) return;
  double hi = lo;
  bool changed = false;
  for (int k = 1; k <= doublings && !changed; ++k) {
    hi = 2.0 * lo;
    slope_at(hi, slope);
    if (ierr != 0) return;
    changed = slope <= kept_slope * s0;
    if (!changed) lo = hi;
  }
  if (!changed) return;
  for (int k = 1; k <= doublings && slope < -kept_slope * s0; ++k) {
    const double mid = 0.5 * (lo + hi);
    double at_mid = 0.0;
    slope_at(mid, at_mid);
    if (ierr != 0) return;
    if (at_mid > kept_slope * s0) {
      lo = mid;
    } else {
      hi = mid;
      slope = at_mid;
    }
  }
  double* du = w.du.data();
  for (std::size_t i = 0; i < w.du.size(); ++i)
    du[i] *= hi;
}

// Solves of the motion step at most, the first with the plain tangent.
constexpr int motion_friction_solves = 4;

// Ends a friction prediction on every path.
struct friction_prediction_scope {
  friction_prediction_scope(const array1<double>& du, array1<double>& rhs) {
    contact_set_friction_prediction(&du, &rhs);
  }
  ~friction_prediction_scope() { contact_set_friction_prediction(nullptr, nullptr); }
  friction_prediction_scope(const friction_prediction_scope&) = delete;
  friction_prediction_scope& operator=(const friction_prediction_scope&) = delete;
};

// The first iteration of a moving increment: the linear response to the
// prescribed increments (and the load increment in the residual), with the
// tangent of the committed point state, taken whole. No line search or
// trust region: the residual of the entry state leaves out the prescribed
// rows, so no trial compares with it.
//
// A pair sticking inside its friction cone enters that response with its
// stick spring, which holds only up to a slip of limit / kt: a drag of many
// such slips solved through it predicts a friction force many times the
// limit (the body shears, tilts and lifts off, and Newton spends iterations
// closing it again). So the friction law is kept in the linear model: while
// the last solve carries some pair onto another branch of its law (stick
// spring or slide) than it was linearised on, the model is solved again with
// every pair's law linearised at the slip the last solve gave it, a Newton
// step on the friction within the linear model (no residual is evaluated
// between them). The plain response stands when those solves pull a closed
// pair apart (the model's normal law holds only while it is closed) or find
// no branches that repeat. A Newton step on a law of two branches settles at
// once where it settles at all; where a solve leaves more than half the
// changes of the one before, the pairs are cycling between branches at the
// edge of their cones, and the plain response stands without the solves left.
void apply_prescribed_motion_step(double target_time, int max_iter, double tol,
                                  static_inc_work& w, static_inc_state& s, int& ierr) {
  element_state_restore_trial(ierr);
  if (ierr != 0) return;
  w.du.fill(0.0);
  // The increment is taken as one like the last, in every solve of this
  // step: a J2 point that reached its yield surface during the last one
  // flows through all of this one, and the tangent of its last update, part
  // of which was elastic, is too stiff for that.
  const scoped_value<bool> repeat(control.tangent_repeats_last_step, true);
  // Solved finer than the Newton test: a linear increment then converges at
  // the next residual.
  static_solve_motion_correction(target_time, w.residual, w.fixed, w.du_prescribed, w.rhs_corr,
                                 w.du, max_iter, nl_motion_solve_tol_factor * tol, ierr);
  if (ierr != 0) return;
  int changes_before = 0;
  for (int solves = 1;; ++solves) {
    int changes = 0, pulled = 0;
    contact_friction_prediction_check(w.du, solves == 1 ? nullptr : &w.du_friction, changes, pulled,
                                      ierr);
    if (ierr != 0) return;
    // Passes that pull a pair apart, or that find no branches that repeat,
    // are no better founded than the plain step: it stands.
    if (changes == 0) {
      if (solves > 1 && pulled > 0) copy_vector(w.du_plain, w.du);
      break;
    }
    if (solves == motion_friction_solves || (solves > 1 && 2 * changes > changes_before)) {
      copy_vector(w.du_plain, w.du);
      break;
    }
    const std::size_t n = w.du.size();
    if ((w.du_plain.size() != n || w.du_friction.size() != n || w.residual_friction.size() != n) &&
        !array_obtain([&] {
          w.du_plain.allocate(n, 0.0);
          w.du_friction.allocate(n, 0.0);
          w.residual_friction.allocate(n, 0.0);
        })) {
      error_set(kor_err_solver, "failed to allocate nonlinear static workspace", ierr);
      return;
    }
    if (solves == 1) copy_vector(w.du, w.du_plain);
    changes_before = changes;
    copy_vector(w.du, w.du_friction);
    copy_vector(w.residual, w.residual_friction);
    w.du.fill(0.0);
    {
      const friction_prediction_scope predicted(w.du_friction, w.residual_friction);
      static_solve_motion_correction(target_time, w.residual_friction, w.fixed, w.du_prescribed,
                                     w.rhs_corr, w.du, max_iter, nl_motion_solve_tol_factor * tol,
                                     ierr);
    }
    if (ierr != 0) {
      // A model that the slide of every pair holding a body leaves free has
      // no answer: the plain step stands.
      error_clear(ierr);
      copy_vector(w.du_plain, w.du);
      break;
    }
  }
  s.correction_norm = nl_vector_norm(w.du);
  s.have_ahead = false;
  record_convergence_correction(s.correction_norm, s.res_norm, s.ref_norm);
  copy_vector(db.global_vectors.u, w.u_base);
  // The prescribed values written exactly over u_base + du.
  move_along(w.u_base, w.du, 1.0, target_time, ierr);
}

} // namespace

void init_static_inc_state(int increment_id, double dt_inc, static_inc_state& s) {
  s = static_inc_state{};
  const int method = control.nonlinear_continuation_method;
  s.trust_mode =
      method == nlc_trust_damped || (method == nlc_arc_disp && control.nlc_trust_radius > 0.0);
  begin_static_convergence(increment_id, dt_inc);
  nl_lifecycle_begin_increment(increment_id, increment_id);
}

void nonlinear_static_increment(int increment_id, double target_time, double dt_inc, int max_iter,
                                double tol, int& iter_used, double& res_norm, int& ierr) {
  static_inc_state s;
  init_static_inc_state(increment_id, dt_inc, s);
  iter_used = 0;
  res_norm = 0.0;
  static_inc_work w;
  global_vectors& g = db.global_vectors;
  const auto n = static_cast<std::size_t>(db.ndof < 0 ? 0 : db.ndof);
  if (g.u.size() != n || !allocate_work(w, n)) {
    error_set(kor_err_solver, "failed to allocate nonlinear static workspace", ierr);
    return;
  }
  copy_vector(g.u, w.u_start);

  const auto finish = [&] {
    iter_used = s.iter_used;
    res_norm = s.res_norm;
  };
  const auto fail = [&] {
    fail_increment(increment_id, w, s.iter_used);
    finish();
  };

  // The trial opens on the committed u, so that the prescribed values of the
  // increment turn the shell rotations like every other change of u.
  element_state_begin_trial(ierr);
  if (ierr != 0) return fail();
  bool moving = false;
  bool at_roundoff = false; // the last correction could not move u
  double previous_res_norm = -1.0; // the residual the last iteration started from
  // Whether that residual had stopped at the round-off floor, with its norms.
  bool at_floor = false;
  double floor_norm = 0.0;
  double at_floor_res_norm = 0.0;
  // The largest forces in play over the increment: an increment that
  // unloads the model to nothing leaves a residual of the round-off of the
  // forces it took away, which no test relative to the forces left can pass.
  // Where the forces left are no more than a thousand roundings of those, a
  // residual of that size counts as converged.
  double ref_increment = 0.0;
  constexpr double roundoff_share = 1024.0 * 2.220446049250313e-16;
  nl_prescribed_increments(target_time, w.fixed, w.du_prescribed, moving, ierr);
  if (ierr != 0) return fail();
  if (!moving) {
    boundary_apply_dirichlet(target_time, ierr);
    if (ierr != 0) return fail();
  }
  nl_lifecycle_record_event(increment_id, increment_id, 0, nlc_event_trial_begin, 0);

  for (int iter = 1; iter <= max_iter; ++iter) {
    nl_lifecycle_record_event(increment_id, increment_id, iter, nlc_event_iteration_begin, 0);
    // Every residual starts from the point state of the increment's start.
    element_state_restore_trial(ierr);
    if (ierr != 0) return fail();
    static_eval_residual(target_time, dt_inc, w.residual, w.external, s.res_norm, s.ref_norm, ierr);
    if (ierr != 0) return fail();
    // A state that is not finite never converges and never passes for one.
    if (!std::isfinite(s.res_norm) || !std::isfinite(s.ref_norm)) {
      error_set(kor_err_solver,
                "nonlinear static solution is not finite at increment " +
                    std::to_string(increment_id),
                ierr);
      return fail();
    }
    s.iter_used = iter;
    record_convergence_iteration(iter, s.res_norm, s.ref_norm, s.correction_norm);
    if (s.ref_norm > ref_increment) ref_increment = s.ref_norm;
    if (!moving && (nl_residual_converged(s.res_norm, s.ref_norm, tol) ||
                    nl_residual_within_floor(w.residual, s.res_norm, previous_res_norm,
                                             s.ref_norm, tol) ||
                    (s.ref_norm <= roundoff_share * ref_increment &&
                     s.res_norm <= roundoff_share * ref_increment) ||
                    nl_converged_at_roundoff(at_roundoff, s.res_norm))) {
      s.converged = true;
      mark_convergence_success();
      nl_lifecycle_record_event(increment_id, increment_id, iter, nlc_event_iteration_result,
                                control.convergence_failure_reason_id);
      if (g.freaction.has_storage()) {
        const std::size_t nr = g.freaction.size() < n ? g.freaction.size() : n;
        for (std::size_t i = 0; i < nr && i < g.fint.size(); ++i)
          g.freaction.data()[i] = g.fint.data()[i] - w.external.data()[i];
      }
      break;
    }
    at_floor = nl_residual_at_floor(w.residual, s.res_norm, previous_res_norm, s.ref_norm, tol);
    floor_norm = at_floor ? nl_residual_floor_norm(w.residual) : 0.0;
    at_floor_res_norm = s.res_norm;
    previous_res_norm = s.res_norm;
    if (moving) {
      apply_prescribed_motion_step(target_time, max_iter, tol, w, s, ierr);
      moving = false;
    } else {
      apply_static_newton_step(target_time, dt_inc, max_iter, tol, w, s, ierr);
    }
    if (ierr != 0) return fail();
    at_roundoff = nl_correction_at_roundoff(w.du, g.u);
    nl_lifecycle_record_event(increment_id, increment_id, iter, nlc_event_iteration_result,
                              control.convergence_failure_reason_id);
  }
  if (!s.converged) {
    std::string message = "nonlinear static Newton iteration did not converge";
    if (at_floor) message += nl_floor_failure_text(at_floor_res_norm, floor_norm);
    error_set(kor_err_solver, message, ierr);
    return fail();
  }
  element_state_commit_trial(ierr);
  if (ierr != 0) return fail();
  contact_accept_multipliers(0.0);
  nl_lifecycle_record_event(increment_id, increment_id, s.iter_used, nlc_event_commit, 0);
  finish();
  ierr = 0;
}

void apply_static_newton_step(double target_time, double dt_inc, int max_iter, double tol,
                              static_inc_work& w, static_inc_state& s, int& ierr) {
  s.trial_res_norm = 0.0;
  s.trial_ref_norm = 1.0;
  // The look-ahead of the last step solved this very system already.
  const bool reuse = s.have_ahead && w.residual_ahead.size() == w.residual.size() &&
                     w.residual_ahead.vec() == w.residual.vec();
  s.have_ahead = false;
  bool elastic = false; // the correction of the elastic tangent
  if (reuse) {
    copy_vector(w.du_ahead, w.du);
  } else {
    w.du.fill(0.0); // the initial guess of the iterative solvers
    static_solve_correction(target_time, w.residual, w.rhs_corr, w.du, max_iter, tol, ierr,
                            &elastic);
    if (ierr != 0) return;
  }
  s.correction_norm = nl_vector_norm(w.du);
  if (s.trust_mode) {
    apply_static_trust_region(w.du, s.correction_norm, s.trust_scale, ierr);
    if (ierr != 0) return;
    s.correction_norm = nl_vector_norm(w.du);
  }
  copy_vector(db.global_vectors.u, w.u_base);
  if (elastic && control.use_line_search && !s.trust_mode) {
    extend_elastic_step(target_time, dt_inc, w, ierr);
    if (ierr != 0) return;
    s.correction_norm = nl_vector_norm(w.du);
  }
  record_convergence_correction(s.correction_norm, s.res_norm, s.ref_norm);
  s.damping_alpha = 1.0;
  s.line_rejections = 0;
  // Whether the line search took the step as a descent of the energy.
  bool descent = false;

  if (!control.use_line_search) {
    move_along(w.u_base, w.du, 1.0, target_time, ierr);
    if (ierr != 0) return;
    if (s.trust_mode) {
      // The trial point is measured from the increment's start state, like
      // every other residual of the increment.
      element_state_restore_trial(ierr);
      if (ierr != 0) return;
      static_eval_residual(target_time, dt_inc, w.residual, w.external, s.trial_res_norm,
                           s.trial_ref_norm, ierr);
      if (ierr != 0) return;
    }
  } else {
    // A full step whose residual rose (a finite rotation's membrane residual
    // does on its way to the answer) stands when the Newton correction from
    // its point is shorter than the step: Newton converges from there. The
    // look-ahead costs one tangent solve, made only for such a step.
    const auto full_step_converges = [&] {
      const std::size_t n = w.du.size();
      if ((w.du_ahead.size() != n || w.residual_ahead.size() != n) && !array_obtain([&] {
            w.du_ahead.allocate(n, 0.0);
            w.residual_ahead.allocate(n, 0.0);
          }))
        return false;
      w.du_ahead.fill(0.0);
      int solve_ierr = 0;
      static_solve_correction(target_time, w.residual, w.rhs_corr, w.du_ahead, max_iter, tol,
                              solve_ierr);
      if (solve_ierr != 0) {
        error_clear(solve_ierr);
        return false;
      }
      if (!(nl_vector_norm(w.du_ahead) < s.correction_norm)) return false;
      copy_vector(w.residual, w.residual_ahead);
      s.have_ahead = true;
      return true;
    };
    const function_ref<bool()> look_ahead = full_step_converges;
    line_search_along(target_time, dt_inc, w.u_base, w.du, s.res_norm, w.residual, w.external,
                      s.trial_res_norm, s.trial_ref_norm, s.damping_alpha, s.line_rejections,
                      descent, &look_ahead, ierr);
    if (ierr != 0) return;
  }

  if (s.trust_mode) {
    update_static_trust_region(s.res_norm, s.trial_res_norm, s.damping_alpha, s.trust_scale,
                               s.line_rejections, descent, ierr);
    if (ierr != 0) return;
  }
  if (control.use_line_search)
    record_line_search_metrics(s.res_norm, s.ref_norm, s.trial_res_norm, s.trial_ref_norm);
  error_clear(ierr);
}

namespace {

// The search itself; full_step_converges (when given) is asked about a full
// step that the residual alone would not take.
void line_search_along(double target_time, double dt_inc, const array1<double>& u_base,
                       const array1<double>& du, double current_res_norm, array1<double>& residual,
                       array1<double>& external, double& trial_res_norm, double& trial_ref_norm,
                       double& accepted_alpha, int& rejection_count, bool& descent,
                       const function_ref<bool()>* full_step_converges, int& ierr) {
  trial_res_norm = current_res_norm;
  trial_ref_norm = 1.0;
  accepted_alpha = 1.0;
  rejection_count = 0;
  descent = false;
  // Copies of the settings, invalid values replaced; the controls stay.
  const double m = control.line_search_min_alpha;
  const double min_alpha = m > 0.0 && m <= 1.0 ? m : 0.125;
  const double r = control.line_search_reduction;
  const double reduction = r > 0.0 && r < 1.0 ? r : 0.5;
  const double a = control.line_search_accept_ratio;
  const double accept_ratio = a > 0.0 ? a : 1.0;

  // The residual before the step along the correction (residual still holds it).
  const double s0 = nl_vector_dot(du, residual);
  double alpha = 1.0;
  for (;;) {
    move_along(u_base, du, alpha, target_time, ierr);
    if (ierr != 0) return;
    element_state_restore_trial(ierr);
    if (ierr != 0) return;
    static_residual_norms(target_time, dt_inc, residual, external, trial_res_norm, trial_ref_norm,
                          ierr);
    if (ierr != 0) return;
    descent = line_search_takes(alpha == 1.0, trial_res_norm, current_res_norm, accept_ratio, s0,
                                nl_vector_dot(du, residual)) ||
              (alpha == 1.0 && full_step_converges != nullptr && (*full_step_converges)());
    if (descent || alpha <= min_alpha) break;
    const double next = alpha * reduction > min_alpha ? alpha * reduction : min_alpha;
    if (std::fabs(next - alpha) <= smallest_normal) break;
    ++rejection_count;
    alpha = next;
  }
  accepted_alpha = alpha;
  ierr = 0;
}

} // namespace

void nonlinear_static_line_search(double target_time, double dt_inc, const array1<double>& u_base,
                                  const array1<double>& du, double current_res_norm,
                                  array1<double>& residual, array1<double>& external,
                                  double& trial_res_norm, double& trial_ref_norm,
                                  double& accepted_alpha, int& rejection_count, int& ierr) {
  bool descent = false;
  line_search_along(target_time, dt_inc, u_base, du, current_res_norm, residual, external,
                    trial_res_norm, trial_ref_norm, accepted_alpha, rejection_count, descent,
                    nullptr, ierr);
}

} // namespace kor
