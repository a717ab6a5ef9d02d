// kor_solver_static_nonlinear: one Newton increment of nonlinear statics and
// the Newton step it repeats.
//
// An increment carries the model from the last accepted equilibrium to
// equilibrium at one target time. It is one trial transaction of the
// integration-point state: begun after the prescribed displacements of the
// target time are written, restored before every residual evaluation, ended
// by exactly one commit (converged: reactions formed) or one abort (failed:
// u put back bitwise, convergence record marked failed), so that the
// increment loops can cut it back and try again. It never advances
// current_step or current_time. Lifecycle events carry increment_id as both
// step and increment.
//
// A Newton step solves for the correction from zero, lets the trust region
// shorten it in trust mode, moves u by the whole correction or by a
// backtracking line search, adapts the trust radius and records the step's
// metrics. The trust radius lives in the run controls and carries over from
// step to step, increment to increment and solve to solve.
//
// No state of its own: the work vectors belong to one increment (allocated
// once, none in the iteration loop).
#pragma once

#include <cstdint>

#include "base/kor_array.hpp"

namespace kor {

// The Newton increment state, reset by init_static_inc_state.
struct static_inc_state {
  int iter_used = 0;            // last iteration whose residual was evaluated
  double res_norm = 0.0;        // residual 2-norm of the last evaluation
  double ref_norm = 1.0;        // reference norm of the last evaluation
  double trial_res_norm = 0.0;  // residual 2-norm at the last trial point
  double trial_ref_norm = 1.0;  // reference norm at the trial point
  double correction_norm = 0.0; // norm of the last applied correction before damping
  double damping_alpha = 1.0;   // step length accepted by the last line search
  double trust_scale = 1.0;     // scale the trust region applied to the correction
  int line_rejections = 0;      // step lengths rejected by the last line search
  bool converged = false;
  bool trust_mode = false; // the trust region acts on every step
  bool have_ahead = false; // du_ahead is the correction from the present u
};

// The work vectors of one increment, ndof entries each.
struct static_inc_work {
  array1<double> residual;
  array1<double> external;
  array1<double> rhs_corr;
  array1<double> du;
  array1<double> u_start; // u on entry to the increment
  array1<double> u_base;  // u before the current step
  // The line search's look-ahead: the correction from a full step's point
  // and the residual it was solved for (the next step reuses it when the
  // residual there is the same to the bit).
  array1<double> du_ahead;
  array1<double> residual_ahead;
  // The increment's prescribed motion: the prescribed equations and their
  // values at the target time less u on entry.
  array1<std::uint8_t> fixed;
  array1<double> du_prescribed;
  // The motion step's friction passes: its plain step, the change the
  // friction law was last linearised at and the residual with what that
  // linearisation adds (allocated when a pass is made).
  array1<double> du_plain;
  array1<double> du_friction;
  array1<double> residual_friction;
};

// Carries the model to equilibrium at target_time (loads and prescribed
// values there; dt_inc to the internal forces) in at most max_iter Newton
// iterations; converged when nl_residual_converged, or when a correction
// could no longer move u (nl_converged_at_roundoff). When the prescribed
// values move, the first iteration is the linear response to the motion:
// the residual of the entry state under the new loads, solved with the
// tangent of the committed state and the prescribed increments, the whole
// step taken; the motion so spreads into the free equations before any
// material point is updated (the elements next to the boundary never take
// the whole jump). On success the
// trial is committed and freaction = fint - external. On failure u is back
// as on entry, the point state restored, freaction unchanged and the record
// marked failed (code 1, reason derived). iter_used and res_norm are set in
// both cases. Failures: 4000 "failed to allocate nonlinear static
// workspace" (nothing changed), "nonlinear static Newton iteration did not
// converge", "nonlinear static solution is not finite at increment <id>"
// (a residual that is not a number or infinite); those of the prescribed
// values, the trial operations, the residual and the Newton step.
void nonlinear_static_increment(int increment_id, double target_time, double dt_inc, int max_iter,
                                double tol, int& iter_used, double& res_norm, int& ierr);

// The state to its start values (trust_mode under method 3, or method 4 with
// a trust radius set), then begin_static_convergence and the lifecycle's
// increment-begin event.
void init_static_inc_state(int increment_id, double dt_inc, static_inc_state& s);

// One Newton correction from the current u (residual and norms of s already
// evaluated there). With the line search, a full step that it would not take
// by its residual alone stands when the Newton correction from its point
// (the look-ahead, kept in du_ahead for the next step) is shorter than the
// step. Changes u, fint and the trial point state; commits nothing. Ends
// with the error store cleared. Failures: those of the correction solve, the
// trust region ("trust-region damped Newton failed to reduce residual
// merit") and the trial evaluations.
void apply_static_newton_step(double target_time, double dt_inc, int max_iter, double tol,
                              static_inc_work& w, static_inc_state& s, int& ierr);

// Backtracking from u_base along du: step lengths 1, reduction, ... down to
// min_alpha, stopping at the first that line_search_takes (its residual at
// most accept_ratio x current_res_norm, or the energy along du as there);
// residual holds the residual before the step on entry. Works on its own
// copies of the settings (min_alpha outside (0, 1] -> 0.125, reduction
// outside (0, 1) -> 0.5, accept_ratio <= 0 -> 1.0). Never fails on its own
// account: the last trial stands.
void nonlinear_static_line_search(double target_time, double dt_inc, const array1<double>& u_base,
                                  const array1<double>& du, double current_res_norm,
                                  array1<double>& residual, array1<double>& external,
                                  double& trial_res_norm, double& trial_ref_norm,
                                  double& accepted_alpha, int& rejection_count, int& ierr);

} // namespace kor
