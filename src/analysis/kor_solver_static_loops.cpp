/*
 * Steps a nonlinear static solve through pseudo-time, either in fixed increments or in increments
 * whose size follows from how the previous one went. Both loops run the same try: set the load
 * factor, shift the displacements to a predicted start, solve the increment, then accept it, cut
 * it back or end the step. A try reads and changes the shared control and db records, and the
 * displacement change of an accepted increment is kept beyond the loop to predict later ones.
 * Under displacement-path control an accepted increment also appends a path row, whose reaction
 * can shorten the next adaptive increment. That row must be written before the load factor returns
 * to its base value.
 */
#include "analysis/kor_solver_static_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "analysis/kor_solver_implicit_support.hpp"
#include "analysis/kor_solver_static_nonlinear.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"

namespace kor {

namespace {

// The run-wide predictor history: the displacement change of the last
// accepted static increment and its size. Kept across static steps.
struct predictor_history {
  // While false, saved_dt and saved_du are not used as a prediction, even when the array still has
  // storage.
  bool saved = false;
  double saved_dt = 0.0;
  array1<double> saved_du;
};

// One instance for the whole run, built on first use, so that a later static step can start from
// the last change of an earlier one.
predictor_history& history() {
  static predictor_history h;
  return h;
}

// Prescribed values at or below this count as no control (100 machine eps).
constexpr double path_control_eps = 2.220446049250313e-14;
// Largest relative change of the generalized reaction from row to row
// before the next increment is shortened, and the least shortening factor.
constexpr double path_reaction_change_max = 0.08;
// The floor takes over once the relative change passes 0.08 / 0.35, about 0.23; a larger jump does
// not shorten the increment further.
constexpr double path_factor_min = 0.35;

// A negative equation count becomes zero here, before the unsigned conversion, so the 1-based
// loops below simply do not run.
std::size_t ndof_count() {
  return static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0);
}

// The work of one loop: the predictor state and the inputs every try takes.
// The vectors are released with it, on every exit.
struct increment_loop {
  increment_loop(double final_time_, int max_iter_, double tol_, double time_tol_,
                 double dt_min_eff_, double base_load_factor_, double ramp_start_time_)
      : final_time(final_time_), max_iter(max_iter_), tol(tol_), time_tol(time_tol_),
        dt_min_eff(dt_min_eff_), base_load_factor(base_load_factor_),
        ramp_start_time(ramp_start_time_) {}

  const double final_time;
  const int max_iter;
  const double tol;
  const double time_tol;
  const double dt_min_eff;
  const double base_load_factor;
  const double ramp_start_time;

  // Displacements of the last equilibrium. With the predictor on they are refreshed before each
  // try and a failed try returns to them; with it off they stay as they were at the start of the
  // loop.
  array1<double> u_equil;
  array1<double> du_last;
  // True once du_last and predictor_dt describe an accepted increment, from the run-wide history
  // or from this loop.
  bool have_predictor = false;
  double predictor_dt = 0.0;

  // Must succeed before the first attempt, because it sizes the two vectors that a try indexes.
  // False means ierr is set and the loop has to return.
  bool begin(int& ierr) {
    const std::size_t n = ndof_count();
    if (!array_obtain([&] {
          u_equil.allocate(n, 0.0);
          du_last.allocate(n, 0.0);
        })) {
      error_set(kor_err_solver, "failed to allocate nonlinear static predictor workspace", ierr);
      return false;
    }
    prepare_static_predictor_arrays(time_tol, u_equil, du_last, have_predictor, predictor_dt);
    return true;
  }

  // After cut_back the caller tries again with the reduced dt_try; after stop it returns with ierr
  // as it stands.
  enum class outcome { accepted, cut_back, stop };

  // One try from the current time to sub_target_time, then its acceptance;
  // a failed try is cut back (dt_try reduced, status cleared) or ends the
  // step, as does a failed acceptance (stop, with the error in ierr).
  outcome attempt(double sub_target_time, double& dt_try, int& cut_count, int& iter_inc,
                  int& iter_total, double& res_norm, int& ierr) {
    // Set anew for every try, since a cutback puts the base factor back and a shorter try ends at
    // a smaller ramp fraction.
    set_static_increment_load(sub_target_time, ramp_start_time, final_time, base_load_factor,
                              dt_try);
    // Comes before the solve because it first saves the equilibrium that a failed try returns to,
    // and only then moves u.
    apply_static_predictor_guess(dt_try, time_tol, u_equil, du_last, have_predictor, predictor_dt);
    // The step counter rises only on acceptance, so repeated tries of one increment carry the same
    // number.
    nonlinear_static_increment(control.current_step + 1, sub_target_time, dt_try, max_iter, tol,
                               iter_inc, res_norm, ierr);
    if (ierr != 0) {
      if (!can_cutback_static(dt_try, dt_min_eff, cut_count)) {
        // ierr is not passed on, so the error of the failed increment is what the caller receives.
        fail_static_increment(base_load_factor, u_equil);
        return outcome::stop;
      }
      cutback_static_increment(dt_try, base_load_factor, u_equil, cut_count, ierr);
      return outcome::cut_back;
    }
    accept_static_increment(sub_target_time, dt_try, iter_inc, base_load_factor, iter_total,
                            u_equil, du_last, have_predictor, predictor_dt, ierr);
    return ierr == 0 ? outcome::accepted : outcome::stop;
  }
};

} // namespace

// ---- Increment loops -----------------------------------------------------------

void nonlinear_static_fixed_loop(int ninc, double start_time, double final_time, int max_iter,
                                 double tol, double dt_inc, double time_tol, double dt_min_eff,
                                 double base_load_factor, double ramp_start_time, int& iter_total,
                                 double& res_norm, int& ierr) {
  increment_loop loop{final_time,       max_iter,       tol, time_tol, dt_min_eff,
                      base_load_factor, ramp_start_time};
  if (!loop.begin(ierr)) return;
  // Each target is computed from start_time instead of by adding up sizes, so round-off does not
  // accumulate. A target within time_tol of final_time, or beyond it, becomes final_time exactly.
  for (int i = 1; i <= ninc; ++i) {
    double target = start_time + i * dt_inc;
    if (final_time - target <= time_tol) target = final_time;
    double dt_try = target - control.current_time;
    int cut_count = 0;
    // One fixed increment may take several accepted pieces. With a cutback factor of 0.5, an
    // increment of 1 that fails is tried at 0.5; once that is accepted, the remaining 0.5 is tried
    // whole.
    while (std::abs(target - control.current_time) > time_tol) {
      if (std::abs(target - control.current_time) < std::abs(dt_try))
        dt_try = target - control.current_time;
      double sub_target_time = control.current_time + dt_try;
      // Landing exactly on the target avoids a leftover sliver smaller than the tolerance.
      if (std::abs(target - sub_target_time) <= time_tol) {
        sub_target_time = target;
        dt_try = target - control.current_time;
      }
      int iter_inc = 0;
      const auto result =
          loop.attempt(sub_target_time, dt_try, cut_count, iter_inc, iter_total, res_norm, ierr);
      if (result == increment_loop::outcome::stop) return;
      // dt_try is already reduced and cut_count raised, so the same target is tried again with
      // what is left of the cutback allowance.
      if (result == increment_loop::outcome::cut_back) continue;
      double rest = target - control.current_time;
      if (std::abs(rest) <= time_tol) rest = 0.0;
      control.nlc_next_target_dt = rest;
      control.nlc_last_adjust = nlc_adj_keep;
      // Called under every continuation method: besides writing the row where one is due, it
      // restores the base load factor.
      record_static_path_if_needed(sub_target_time, base_load_factor, ierr);
      if (ierr != 0) return;
      // After a cutback the rest of the fixed increment is tried in one piece.
      dt_try = target - control.current_time;
      // The cutback limit applies to each accepted piece, not to the whole fixed increment.
      cut_count = 0;
    }
  }
  error_clear(ierr);
}

// The outer loop passes once per accepted increment and the inner loop repeats only after
// cutbacks. The size found after acceptance, possibly shortened by the path limit, starts the next
// pass.
void nonlinear_static_adaptive_loop(double final_time, int max_iter, double tol, double dt_inc,
                                    double time_tol, double dt_min_eff, double dt_max_eff,
                                    double base_load_factor, double ramp_start_time,
                                    int& iter_total, double& res_norm, int& ierr) {
  increment_loop loop{final_time,       max_iter,       tol, time_tol, dt_min_eff,
                      base_load_factor, ramp_start_time};
  if (!loop.begin(ierr)) return;
  double dt_try = initial_adaptive_dt(final_time, dt_inc, dt_min_eff, dt_max_eff);
  while (control.current_time < final_time - time_tol) {
    // A size that is not positive would never advance the time, so it is replaced by the rest of
    // the step, at most dt_max_eff.
    if (dt_try <= 0.0) dt_try = std::min(final_time - control.current_time, dt_max_eff);
    if (dt_try > final_time - control.current_time) dt_try = final_time - control.current_time;
    int cut_count = 0;
    while (control.current_time < final_time - time_tol) {
      double sub_target_time = control.current_time + dt_try;
      // A rest within the tolerance is taken into this increment, so the last one ends exactly on
      // final_time.
      if (final_time - sub_target_time <= time_tol) {
        sub_target_time = final_time;
        dt_try = final_time - control.current_time;
      }
      int iter_inc = 0;
      const auto result =
          loop.attempt(sub_target_time, dt_try, cut_count, iter_inc, iter_total, res_norm, ierr);
      if (result == increment_loop::outcome::stop) return;
      if (result == increment_loop::outcome::cut_back) continue;
      // Acceptance has already advanced current_time, so this is the time left after the
      // increment.
      const double remaining = final_time - control.current_time;
      double dt_next = 0.0;
      adapt_static_next_dt(iter_inc, dt_try, dt_min_eff, dt_max_eff, remaining, dt_next);
      record_static_path_if_needed(sub_target_time, base_load_factor, ierr);
      if (ierr != 0) return;
      bool limited = false;
      // Has to follow the recording: it compares the reaction of the row just appended with the
      // row before it.
      limit_disp_path_next_dt(dt_try, dt_min_eff, dt_max_eff, remaining, dt_next, limited);
      if (limited) {
        // The last row shows the reduced next size.
        output_csv_write_path(ierr);
        if (ierr != 0) return;
      }
      dt_try = dt_next;
      break;
    }
  }
  error_clear(ierr);
}

// ---- Shared rules of the loops ---------------------------------------------------

void set_static_increment_load(double sub_target_time, double ramp_start_time, double final_time,
                               double base_load_factor, double dt_try) {
  // Sets the load for the end point of the try. With a ramp, the base factor is multiplied by the
  // load fraction at sub_target_time; without one, the full base factor applies from the first
  // increment.
  control.nlc_last_target_dt = dt_try;
  control.load_factor = control.static_ramp_load
                            ? base_load_factor * nonlinear_static_load_fraction(
                                                     sub_target_time, ramp_start_time, final_time)
                            : base_load_factor;
}

bool can_cutback_static(double dt_try, double dt_min_eff, int cut_count) {
  return control.allow_step_cutback && cut_count < control.max_cutback &&
         std::abs(control.cutback_factor * dt_try) >= dt_min_eff;
}

namespace {

// The failed try began from the predicted point; without the predictor the
// increment itself has already put u back.
void restore_equilibrium(const array1<double>& u_equil) {
  // Without the predictor, u_equil is not refreshed between tries; copying it back would undo
  // increments accepted since the loop began.
  if (!control.use_static_predictor) return;
  array1<double>& u = db.global_vectors.u;
  const std::size_t n = ndof_count();
  for (std::size_t i = 1; i <= n; ++i)
    u(i) = u_equil(i);
}

} // namespace

// Prepares the next try after a failure: base load and equilibrium restored, size reduced, failure
// record replaced by a cutback record.
void cutback_static_increment(double& dt_try, double base_load_factor,
                              const array1<double>& u_equil, int& cut_count, int& ierr) {
  control.load_factor = base_load_factor;
  restore_equilibrium(u_equil);
  // Read before the failure codes are cleared below, since the reason is derived from them. A
  // failure that maps to no reason is counted as nonconvergence.
  int reason = cutback_reason_from_failure(control.convergence_failure_code,
                                           control.convergence_failure_reason_id);
  if (reason == cutback_reason_none) reason = cutback_reason_nonconvergence;
  control.conv_last_cutback_reason_id = reason;
  dt_try = control.cutback_factor * dt_try;
  // cut_count belongs to the increment being tried and is reset by the loops; the counter in
  // control is not reset here and keeps adding up.
  ++cut_count;
  ++control.convergence_cutback_count;
  control.convergence_last_dt = dt_try;
  control.convergence_status_code = convergence_status_cutback;
  control.convergence_failure_code = conv_fail_none;
  control.convergence_failure_reason_id = nfail_none;
  control.nlc_last_adjust = nlc_adj_cutback;
  control.nlc_next_target_dt = dt_try;
  const int increment = control.current_step + 1;
  nl_lifecycle_record_event(increment, increment, control.convergence_iteration, nlc_event_cutback,
                            reason);
  // The failure has been dealt with, and a remaining error would make the loop look as if it had
  // failed.
  error_clear(ierr);
}

// Closes the record when no further cutback is allowed. It takes no error argument, so the error
// that ended the last try stays in force.
void fail_static_increment(double base_load_factor, const array1<double>& u_equil) {
  control.load_factor = base_load_factor;
  restore_equilibrium(u_equil);
  control.convergence_status_code = convergence_status_failed;
  control.convergence_failure_code = conv_fail_cutback_limit;
  // The last linear solver status decides between the two reasons: a failed solve is reported as
  // such, anything else as the minimum step.
  control.convergence_failure_reason_id =
      control.linear_solver_last_status == ls_status_failed ? nfail_linear_solve : nfail_min_step;
  // A reason left by an earlier cutback is kept; one is derived only when none has been recorded.
  if (control.conv_last_cutback_reason_id == cutback_reason_none)
    control.conv_last_cutback_reason_id =
        cutback_reason_from_failure(conv_fail_cutback_limit, control.convergence_failure_reason_id);
  control.nlc_last_adjust = nlc_adj_failed;
  control.nlc_next_target_dt = 0.0;
  const int increment = control.current_step + 1;
  nl_lifecycle_record_event(increment, increment, control.convergence_iteration, nlc_event_reject,
                            control.convergence_failure_reason_id);
}

// Turns a converged try into the new starting state. The predictor is stored first because that
// can fail, and on failure neither the time nor the step counter has moved.
void accept_static_increment(double sub_target_time, double dt_try, int iter_inc,
                             double base_load_factor, int& iter_total,
                             const array1<double>& u_equil, array1<double>& du_last,
                             bool& have_predictor, double& predictor_dt, int& ierr) {
  if (control.use_static_predictor) {
    // The whole change of the increment, prescribed components included.
    const array1<double>& u = db.global_vectors.u;
    const std::size_t n = ndof_count();
    for (std::size_t i = 1; i <= n; ++i)
      du_last(i) = u(i) - u_equil(i);
    predictor_dt = dt_try;
    have_predictor = true;
    store_static_predictor(du_last, predictor_dt, ierr);
    if (ierr != 0) {
      // The step ends here: no ramped load factor is left behind.
      control.load_factor = base_load_factor;
      return;
    }
  }
  iter_total += iter_inc;
  control.current_time = sub_target_time;
  control.convergence_last_accepted_time = control.current_time;
  control.convergence_failure_code = conv_fail_none;
  control.convergence_failure_reason_id = nfail_none;
  // Raised before the event below is recorded, so the event carries the number under which the try
  // was solved.
  ++control.current_step;
  control.nlc_last_iter = iter_inc;
  control.nlc_last_actual_dt = dt_try;
  // Under method 4 the increment's load factor stays until its path row is
  // written (record_static_path_if_needed restores it).
  if (control.nonlinear_continuation_method != nlc_arc_disp) control.load_factor = base_load_factor;
  nl_lifecycle_record_event(control.current_step, control.current_step, iter_inc, nlc_event_accept,
                            nfail_none);
  error_clear(ierr);
}

// ---- Static predictor ---------------------------------------------------------------

void prepare_static_predictor_arrays(double time_tol, array1<double>& u_equil,
                                     array1<double>& du_last, bool& have_predictor,
                                     double& predictor_dt) {
  const array1<double>& u = db.global_vectors.u;
  const std::size_t n = ndof_count();
  for (std::size_t i = 1; i <= n; ++i) {
    u_equil(i) = u(i);
    du_last(i) = 0.0;
  }
  have_predictor = false;
  predictor_dt = 0.0;
  const predictor_history& h = history();
  // The saved change is used only if it fits this model's equation count, its size is large enough
  // to divide by, and the run has moved past its start time. Otherwise the first try starts from
  // the plain equilibrium.
  if (h.saved_du.has_storage() && control.use_static_predictor && h.saved &&
      std::abs(h.saved_dt) > time_tol && h.saved_du.size() == n &&
      control.current_time > control.time_start + time_tol) {
    for (std::size_t i = 1; i <= n; ++i)
      du_last(i) = h.saved_du(i);
    predictor_dt = h.saved_dt;
    have_predictor = true;
  }
}

// Extrapolates the last accepted change in proportion to the increment size. If that change came
// from a size of 0.2, a try of 0.1 has the ratio 0.5 and starts at the equilibrium plus half the
// change.
void apply_static_predictor_guess(double dt_try, double time_tol, array1<double>& u_equil,
                                  const array1<double>& du_last, bool have_predictor,
                                  double predictor_dt) {
  if (!control.use_static_predictor) return;
  array1<double>& u = db.global_vectors.u;
  const std::size_t n = ndof_count();
  // Saved even when no prediction follows, because a failed try restores from here whenever the
  // predictor is switched on.
  for (std::size_t i = 1; i <= n; ++i)
    u_equil(i) = u(i);
  if (!have_predictor || !(std::abs(predictor_dt) > time_tol)) return;
  const double ratio = dt_try / predictor_dt;
  // The cap is at least 1, so repeating the last size is always predicted. With a cap of 1, a
  // ratio of 1.5 gives no prediction.
  const double cap = std::max(control.static_predictor_max_scale, 1.0);
  // Outside [0, cap] the try starts from the equilibrium: no clamping.
  if (!(ratio >= 0.0 && ratio <= cap)) return;
  for (std::size_t i = 1; i <= n; ++i)
    u(i) = u_equil(i) + ratio * du_last(i);
}

// Replaces the run-wide history with the given change. An empty vector or a size that is not
// positive clears the history instead.
void store_static_predictor(const array1<double>& du, double dt, int& ierr) {
  predictor_history& h = history();
  ierr = 0;
  if (du.size() >= 1 && dt > 0.0) {
    // The equation count can differ from that of the saved vector, in which case the storage is
    // obtained again at the new length.
    if (h.saved_du.has_storage() && h.saved_du.size() != du.size()) h.saved_du.release();
    if (!h.saved_du.has_storage() && !array_obtain([&] { h.saved_du.allocate(du.size(), 0.0); })) {
      error_set(kor_err_solver, "failed to allocate nonlinear static predictor history", ierr);
      return;
    }
    h.saved_du.vec() = du.vec();
    h.saved_dt = dt;
    h.saved = true;
    return;
  }
  // Only the flag and size are cleared; the storage stays for the next change.
  // static_predictor_reset releases it too.
  h.saved = false;
  h.saved_dt = 0.0;
}

bool static_predictor_held() {
  return history().saved;
}

double static_predictor_held_dt() {
  return history().saved_dt;
}

// Usable as a prediction only while static_predictor_held() is true; after a reset the array has
// no storage.
const array1<double>& static_predictor_held_du() {
  return history().saved_du;
}

void static_predictor_reset() {
  predictor_history& h = history();
  h.saved = false;
  h.saved_dt = 0.0;
  h.saved_du.release();
}

// ---- Displacement-path control ------------------------------------------------------

void record_static_path_if_needed(double time, double base_load_factor, int& ierr) {
  ierr = 0;
  // Runs while the increment's own load factor is still set, which acceptance leaves in place
  // under this method.
  if (control.nonlinear_continuation_method == nlc_arc_disp) record_static_disp_path(time, ierr);
  // Done even when the recording failed, so an error exit does not leave a ramped factor behind
  // either.
  control.load_factor = base_load_factor;
  if (ierr == 0) error_clear(ierr);
}

// Builds one row from the accepted displacements and reactions: how closely the fixed equations
// follow their prescribed values, and the force needed to hold the controlled ones.
void record_static_disp_path(double time, int& ierr) {
  ierr = 0;
  const global_vectors& g = db.global_vectors;
  const std::size_t n = ndof_count();
  // Without equations or a matching displacement vector there is nothing to record, which is not
  // an error; a reaction vector that does not match is one.
  if (n == 0 || !g.u.has_storage() || g.u.size() != n) return;
  if (!g.freaction.has_storage() || g.freaction.size() != n) {
    error_set(kor_err_internal, "displacement-control path requires reaction vector", ierr);
    return;
  }
  array1<std::uint8_t> fixed;
  array1<double> values;
  if (!array_obtain([&] {
        fixed.allocate(n, 0);
        values.allocate(n, 0.0);
      })) {
    error_set(kor_err_solver, "failed to allocate displacement-control path workspace", ierr);
    return;
  }
  collect_dirichlet_constraints(fixed, values, time, false, ierr);
  if (ierr != 0) return;

  // One pass in equation order: the error terms over every fixed equation,
  // the control terms only where the prescription is not zero.
  int control_dof_count = 0;
  double prescribed_sq = 0.0, prescribed_max = 0.0;
  double actual_sq = 0.0, actual_max = 0.0;
  double residual_linf = 0.0, residual_sq = 0.0;
  double reaction_sum = 0.0, reaction_work = 0.0;
  for (std::size_t i = 1; i <= n; ++i) {
    if (fixed(i) == 0) continue;
    const double p = values(i);
    const double a = g.u(i);
    const double e = a - p;
    residual_sq += e * e;
    if (std::abs(e) > residual_linf) residual_linf = std::abs(e);
    // Supports held at zero count in the error terms above, but they do not drive the path and
    // stay out of the control sums.
    if (!(std::abs(p) > path_control_eps)) continue;
    ++control_dof_count;
    prescribed_sq += p * p;
    if (std::abs(p) > prescribed_max) prescribed_max = std::abs(p);
    actual_sq += a * a;
    if (std::abs(a) > actual_max) actual_max = std::abs(a);
    reaction_sum += g.freaction(i);
    reaction_work += g.freaction(i) * p;
  }
  const double prescribed_l2 = std::sqrt(prescribed_sq);
  // Projects the reactions on the direction of the prescribed displacements. For prescribed values
  // (3, 4) and reactions (10, 5) the work is 50 and the length 5, giving 10. Without any control
  // the result is zero, which avoids dividing by zero.
  const double reaction_generalized =
      prescribed_l2 > path_control_eps ? reaction_work / prescribed_l2 : 0.0;

  control.nlc_last_arc_mode =
      control.nonlinear_continuation_method == nlc_arc_disp ? nlc_arc_mode_disp : nlc_arc_mode_none;
  nlc_path_append(control.current_step, time, time, control_dof_count, prescribed_l2,
                  prescribed_max, std::sqrt(actual_sq), actual_max, residual_linf,
                  std::sqrt(residual_sq), reaction_sum, reaction_generalized,
                  control.convergence_iteration, control.convergence_residual_norm,
                  control.convergence_rel_resid_norm, control.convergence_correction_norm,
                  control.convergence_status_code, control.convergence_failure_code, ierr);
  if (ierr != 0) return;
  // Written after the append so that the table on disk includes the new row.
  output_csv_write_path(ierr);
}

// Shortens the next increment when the generalized reaction changed by more than 8 percent between
// the last two rows. From 100 to 120 the change is 20 / 120, about 0.167, so the factor is 0.08 /
// 0.167 = 0.48 and a finished increment of 0.1 suggests 0.048.
void limit_disp_path_next_dt(double dt_done, double dt_min_eff, double dt_max_eff,
                             double remaining_time, double& dt_next, bool& limited) {
  limited = false;
  const int rows = control.nlc_path_count;
  // A comparison needs two rows, and after the last increment no next size is left to limit.
  if (control.nonlinear_continuation_method != nlc_arc_disp || !(dt_next > 0.0) ||
      !(remaining_time > 0.0) || rows <= 1)
    return;
  const double prev = control.nlc_path_real(nlc_path_r_reaction_generalized, rows - 1);
  const double cur = control.nlc_path_real(nlc_path_r_reaction_generalized, rows);
  // The lower bound of 1 avoids dividing by zero and makes the test absolute for reactions below
  // 1, so small fluctuations near zero do not shorten the increment.
  const double scale = std::max(std::max(std::abs(cur), std::abs(prev)), 1.0);
  const double change = std::abs(cur - prev) / scale;
  if (change <= path_reaction_change_max) return;
  double factor = path_reaction_change_max / change;
  factor = std::min(factor, 1.0);
  factor = std::max(factor, path_factor_min);
  // The suggestion does not fall below the minimum size, except when less time than that remains;
  // the two lines after it apply the upper limits.
  double candidate = std::max(dt_done * factor, std::min(dt_min_eff, remaining_time));
  candidate = std::min(candidate, dt_max_eff);
  candidate = std::min(candidate, remaining_time);
  // The candidate comes from the finished size and may exceed what the iteration count allowed;
  // this rule only shortens, so dt_next then stays.
  if (!(candidate < dt_next)) return;
  dt_next = candidate;
  control.nlc_next_target_dt = dt_next;
  control.nlc_last_adjust = nlc_adj_shrink;
  // Corrects the row already appended. The change is in memory only, and limited tells the caller
  // to write the table again.
  control.nlc_path_real(nlc_path_r_next_dt, rows) = dt_next;
  control.nlc_path_int(nlc_path_i_adapt_adjust, rows) = nlc_adj_shrink;
  limited = true;
}

} // namespace kor
