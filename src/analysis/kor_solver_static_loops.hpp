// kor_solver_static_loops: the increment loops of a nonlinear static step.
//
// A step marches from the current time to a final time in pseudo-time
// increments. Each try is one nonlinear_static_increment; a failed try is cut
// back while the cutback rules allow it, else it ends the step. Only an
// accepted increment advances current_step and current_time; load_factor is
// back at its base value after every acceptance, cutback and failure (under
// continuation method 4 only after the path row of the accepted increment).
// Between tries the model is at the last equilibrium.
//
// The static predictor starts each try from the last equilibrium plus the
// displacement change of the last accepted increment scaled by the ratio of
// the sizes. Its history (the last accepted change and its size) is this
// module's state: it is kept for the whole run, across static steps, so a
// later step can start with a prediction too (not one that starts at
// time_start, nor one with another equation count).
//
// Under continuation method 4 every accepted increment appends one row to the
// continuation path store and rewrites "continuation_path.csv"; the adaptive
// loop shortens the next increment when the generalized reaction of the last
// two rows changed by more than 8 per cent.
//
// Lifecycle events, with step and increment the increment's number: after the
// increment's own events 40 accept, 60 cutback (before each retry) or 50
// reject (once, at the end of a failed step).
#pragma once

#include "base/kor_array.hpp"

namespace kor {

// ---- Increment loops -----------------------------------------------------------

// ninc equal increments of dt_inc from start_time, the last one ending at
// final_time; after a cutback and an accepted part, the rest of the fixed
// increment is tried in one piece. iter_total += the Newton iterations of each
// accepted try; res_norm is the residual norm of the last try. A failure keeps
// the increments accepted before it and reports the failed try's error (or the
// acceptance's, the path's). 4000 "failed to allocate nonlinear static
// predictor workspace".
void nonlinear_static_fixed_loop(int ninc, double start_time, double final_time, int max_iter,
                                 double tol, double dt_inc, double time_tol, double dt_min_eff,
                                 double base_load_factor, double ramp_start_time, int& iter_total,
                                 double& res_norm, int& ierr);

// Increments sized from the Newton effort of the last one (and, under method
// 4, limited by the change of the path), the last one ending exactly at
// final_time. Outputs and failures as the fixed loop.
void nonlinear_static_adaptive_loop(double final_time, int max_iter, double tol, double dt_inc,
                                    double time_tol, double dt_min_eff, double dt_max_eff,
                                    double base_load_factor, double ramp_start_time,
                                    int& iter_total, double& res_norm, int& ierr);

// ---- Shared rules of the loops ---------------------------------------------------

// nlc_last_target_dt = dt_try; load_factor = base_load_factor times the ramp
// fraction at sub_target_time when static_ramp_load is set, else the base.
void set_static_increment_load(double sub_target_time, double ramp_start_time, double final_time,
                               double base_load_factor, double dt_try);

// Cutback allowed, cut_count below max_cutback, and the size the cutback
// would give (cutback_factor dt_try) at least dt_min_eff in magnitude.
bool can_cutback_static(double dt_try, double dt_min_eff, int cut_count);

// Puts the model back at the equilibrium, multiplies dt_try by
// cutback_factor, counts the cutback, records status 3 and event 60 and
// clears the failed try's error (ierr 0).
void cutback_static_increment(double& dt_try, double base_load_factor,
                              const array1<double>& u_equil, int& cut_count, int& ierr);

// Ends the step: the model back at the equilibrium, status -1, failure code 2,
// reason 10 after a failed linear solve else 110, event 50. The error of the
// failed try stays in the store.
void fail_static_increment(double base_load_factor, const array1<double>& u_equil);

// Accepts the converged try to sub_target_time: the predictor history (when
// on), iter_total += iter_inc, current_time and current_step advanced,
// event 40. When the history cannot be stored the increment stays committed
// but time and step are not advanced and load_factor is back at the base (4000).
void accept_static_increment(double sub_target_time, double dt_try, int iter_inc,
                             double base_load_factor, int& iter_total,
                             const array1<double>& u_equil, array1<double>& du_last,
                             bool& have_predictor, double& predictor_dt, int& ierr);

// ---- Static predictor ---------------------------------------------------------------

// At the start of a loop: u_equil = u, du_last = 0, no prediction; the run's
// history is taken over when the predictor is on, the history is held with a
// size above time_tol and ndof entries, and the step starts after time_start.
// u_equil and du_last must have ndof entries.
void prepare_static_predictor_arrays(double time_tol, array1<double>& u_equil,
                                     array1<double>& du_last, bool& have_predictor,
                                     double& predictor_dt);

// Before each try (predictor on): u_equil = u, then u = u_equil + ratio
// du_last with ratio = dt_try / predictor_dt when 0 <= ratio <= max(
// static_predictor_max_scale, 1). A ratio outside is not clamped: the try
// starts from the equilibrium.
void apply_static_predictor_guess(double dt_try, double time_tol, array1<double>& u_equil,
                                  const array1<double>& du_last, bool have_predictor,
                                  double predictor_dt);

// Keeps du and dt as the run's history when du has entries and dt > 0, else
// drops the held flag and size (the vector stays). 4000 "failed to allocate
// nonlinear static predictor history", with the history as it was.
void store_static_predictor(const array1<double>& du, double dt, int& ierr);

// The run's history as it stands.
bool static_predictor_held();
double static_predictor_held_dt();
const array1<double>& static_predictor_held_du();

// Drops the whole history, vector included: the state of a fresh run.
void static_predictor_reset();

// ---- Displacement-path control ------------------------------------------------------

// Under continuation method 4, record_static_disp_path(time); then, whether
// or not that failed, load_factor = base_load_factor. Success clears the
// error store (ierr 0).
void record_static_path_if_needed(double time, double base_load_factor, int& ierr);

// One path row for the state at time (step current_step, control parameter
// time), then "continuation_path.csv" rewritten whole. Nothing when the model
// has no equations or no solution vector. Failures: 9000 "displacement-control
// path requires reaction vector", 4000 "failed to allocate displacement-control
// path workspace", and those of the Dirichlet collection, the path store and
// the path file.
void record_static_disp_path(double time, int& ierr);

// Under method 4 with at least two path rows: when the generalized reaction
// of the last two rows changed by more than 0.08 of max(|cur|, |prev|, 1),
// dt_next is shortened to dt_done times 0.08/change clamped to [0.35, 1]
// (within dt_min_eff, dt_max_eff and remaining_time), the last row is told
// the new next size, and limited is set. It never lengthens dt_next.
void limit_disp_path_next_dt(double dt_done, double dt_min_eff, double dt_max_eff,
                             double remaining_time, double& dt_next, bool& limited);

} // namespace kor
