// kor_solver_static_arc: spherical arc-length continuation of a nonlinear
// static step. The load factor is an unknown beside the displacements: every
// increment finds an equilibrium point at the distance r (the arc radius)
// from its start point in the space of displacements and scaled load factor,
// so a path can pass a limit load.
//
// Also the choice, once per solve under continuation method 4, between this
// load mode and displacement-path control: a nonzero prescribed displacement
// makes displacement control; otherwise a nonzero proportional load on the
// free equations makes the load mode; with neither the solve is refused.
//
// Without a radius from the deck the first increment's radius is the one
// whose load-factor step equals its pseudo-time size (the initial
// increment), r = dt sqrt(|du_load|^2 + psi^2) on the tangent at the start.
// A radius of the bare pseudo-time would mean a load-factor step of dt /
// |du_load|, in the model's length units: next to nothing on a flexible
// model. Later radii adapt from it by their own Newton counts (an easy
// increment grows the next radius by up to 2, faster than the pseudo-time
// grows, so a path that turns plastic still reaches its load within the
// pseudo-time), and an increment that the pseudo-time left or a cutback cuts
// short takes the same fraction of its radius.
//
// While an arc-length solve runs its load factor scales every load, those
// with an amplitude too (boundary_set_arc_load_factor).
//
// Module state: the direction memory (the increment accepted last), which
// orients the next predictor, and the radii of the solve; the driver forgets
// both when it starts.
#pragma once

#include <cstddef>

#include "base/kor_array.hpp"

namespace kor {

// ---- Reference load, availability and selection -----------------------------

// fref = d(external force)/d(load_factor) at time, by a central difference
// with the step 2^-26 max(1, |load_factor|) over the difference of the two
// stored factors. load_factor is restored and the external force assembled
// once more at it, so fext, fcontact and the gap residuals are those of a
// plain assembly. 4000 "arc-length reference load vector size is
// inconsistent with ndof", "failed to allocate arc-length reference load
// workspace"; the errors of the external force assembly.
void arc_reference_load(double time, array1<double>& fref, int& ierr);

// has_control = some prescribed displacement at time (at load factor 1)
// exceeds 1e-14 in magnitude. 4000 "failed to allocate arc-length boundary
// scan workspace"; the errors of the Dirichlet collection.
void arc_has_prescribed_control(double time, bool& has_control, int& ierr);

// available = no prescribed control and the reference load on the free
// equations has a norm (ref_norm) above 1e-14. 4000 "failed to allocate
// arc-length availability workspace".
void arc_load_mode_available(double time, bool& available, double& ref_norm, int& ierr);

// arc_load_mode = this solve runs the arc-length driver. Methods other than
// 4 answer false at once. Method 4 with neither a load nor a prescribed
// control marks the record failed (status -1, failure 3, reason 90) and
// fails with 4000 "METHOD=ARC_LENGTH_OR_DISPLACEMENT_CONTROL requires a
// nonzero proportional load or nonzero prescribed displacement; no
// simplified fallback is available".
void select_static_arc_driver(double final_time, bool& arc_load_mode, int& ierr);

// ---- One increment's values ---------------------------------------------------

// What an increment carries from its start through predictor and
// corrections: the start point, the constraint sphere and the iterate's
// place on it, the norms of the last evaluation and the eight work arrays
// (each ndof long).
struct static_arc_state {
  int iter_used = 0;
  double res_norm = 0.0;
  double ref_norm = 1.0;
  double correction_norm = 0.0;
  bool converged = false;
  double lambda_start = 0.0; // load_factor at the start
  double load_scale = 1.0;   // psi, weight of the load factor in the constraint
  double arc_radius = 0.0;   // r
  bool radius_from_tangent = false; // r is |dt|, to be scaled by the predictor
  double arc_tol = 0.0;      // tolerance on |g|
  double sign_dir = 1.0;     // -1 for a negative increment size
  double arc_value = 0.0;    // |u - u_start|^2 + (psi dl_acc)^2
  double arc_residual = 0.0; // g = arc_value - r^2
  double dl_acc = 0.0;       // load_factor - lambda_start
  double iteration_res_norm = 0.0; // the residual the last iteration started from
  bool at_floor = false;           // it had stopped at the round-off floor
  double floor_norm = 0.0, at_floor_res_norm = 0.0; // its floor and residual norms
  array1<double> residual, external, fref, du_res, du_load, du, u_start, u_arc;

  // All eight arrays n long and zero; false when storage is refused.
  bool allocate(std::size_t n);
};

// ---- Predictor and direction memory -----------------------------------------

// Prescribed values at target_time into u, trial begun, tangent solved with
// the reference load, then u = u_start + dl du_load and load_factor =
// lambda_start + dl with dl = r sign / sqrt(|du_load|^2 + psi^2): a point on
// the sphere. An increment whose radius is still its bare pseudo-time size
// (radius_from_tangent) first scales it by that root, and keeps the factor
// as the solve's first radius per unit of pseudo-time, from which later radii
// adapt. 4000 "arc-length Riks mode requires a nonzero proportional load",
// "arc-length predictor has zero load direction". Undoes nothing on failure
// (the increment does).
void prepare_static_arc_predictor(double target_time, int max_iter, double tol,
                                  static_arc_state& s, int& ierr);

// sign_dir, or its negative when the tangent (du_load, 1) points against the
// increment accepted last (load part weighted by load_scale^2); sets
// nlc_last_arc_predictor_dot to the test value (0 without a saved direction).
double static_arc_predictor_sign(double sign_dir, double load_scale,
                                 const array1<double>& du_load);

// Saves u - u_start and load_factor - lambda_start as the direction; one of
// zero length is not a direction. 4000 "failed to allocate arc-length
// direction memory".
void store_static_arc_direction(const array1<double>& u_start, double lambda_start, int& ierr);

// Forgets the saved direction of the last accepted increment and the radii
// of the solve.
void reset_static_arc_direction();

// ---- Correction -------------------------------------------------------------

// u_arc, dl_acc, arc_value and g of the current u and load_factor; also the
// nlc_last_arc_ constraint, lambda and length. Cannot fail.
void update_static_arc_measure(static_arc_state& s);

// Restores the trial state, evaluates the residual of u at target_time,
// measures the constraint and records the iteration. Converged when
// res_norm <= tol or res_norm / ref_norm <= tol, and |g| <= arc_tol; then
// freaction = fint - external.
void eval_static_arc_iteration(double target_time, double dt_inc, double tol, int iter,
                               static_arc_state& s, int& ierr);

// One tangent at u (element stiffness and external tangent), prescribed
// equations eliminated with value 0, two solves: K du_res = residual and
// K du_load = load_rhs, both zero at the prescribed equations. 4000 "failed
// to allocate arc-length tangent workspace"; the errors of assembly and
// solver.
void static_solve_arc_system(double target_time, const array1<double>& residual,
                             const array1<double>& load_rhs, array1<double>& du_res,
                             array1<double>& du_load, int max_iter, double tol, int& ierr);

// The bordered correction by block elimination: du = du_res + dl du_load
// with dl making the linearised constraint vanish; u += du, load_factor +=
// dl, prescribed values rewritten. 4000 "arc-length augmented equation is
// singular" (u and load_factor unchanged).
void apply_static_arc_correction(double target_time, int max_iter, double tol,
                                 static_arc_state& s, int& ierr);

// ---- Path rows --------------------------------------------------------------

// Appends the row of the accepted state at time (load factor as the
// control parameter, free-equation displacement norms, free equations the
// reference load acts on) and rewrites the path table. Nothing without
// equations. 9000 "arc-length path requires reaction vector", 4000 "failed
// to allocate arc-length path workspace".
void record_static_arc_path(double time, int& ierr);

// ---- Driver -----------------------------------------------------------------

// Sets the increment's start values (no allocation): radius
// nlc_arc_length_radius when positive, else the adapted radius per unit of
// pseudo-time of this increment times |dt_inc|, else (the solve's first
// predictor is yet to come) |dt_inc| with radius_from_tangent; arc_tol = max(tol, tol r^2);
// opens the convergence record and the lifecycle increment.
// 4000 "arc-length increment requires positive radius".
void init_static_arc_state(int increment_id, double dt_inc, double tol, static_arc_state& s,
                           int& ierr);

// The driver's derived values.
struct static_arc_driver {
  int ninc = 1;
  double start_time = 0.0;
  double ramp_start_time = 0.0;
  double base_load_factor = 1.0;
  double dt_inc = 0.0;
  double dt_try = 0.0;
  double dt_min_eff = 0.0;
  double dt_max_eff = 0.0;
  double time_tol = 0.0;
};

// The start of the solve: derived values, the load factor of the ramp at
// current_time, the direction forgotten.
void begin_static_arc_driver(double final_time, int num_increment, static_arc_driver& d,
                             int& ierr);

// The whole arc-length solve from current_time to final_time in about
// num_increment increments of adapted size and radius, each of at most max_iter
// iterations to tol. iter_total sums the iterations of the accepted
// increments; res_norm is the residual norm of the last evaluated iterate.
// load_factor keeps the value the path reached; v, a, vhalf end at zero.
void implicit_solve_static_arc(double final_time, int num_increment, int max_iter, double tol,
                               int& iter_total, double& res_norm, int& ierr);

// One increment from the current state to target_time (increment number
// increment_id); committed on success, on failure u, load_factor and the
// integration-point state as before the call. An increment that starts below
// land_load and whose arc point passes it is landed on it: Newton iterations
// at the fixed load factor land_load from the point of the arc that linear
// interpolation gives (infinity: never).
void static_arc_increment(int increment_id, double target_time, double dt_inc, int max_iter,
                          double tol, double land_load, int& iter_used, double& res_norm,
                          int& ierr);

// How the last arc-length path of the program run ended: whether one ran,
// whether it stopped on reaching the full load (else its pseudo-time ran
// out), and the load factor it reached. Forgotten at the start of every
// nonlinear static solve.
struct static_arc_end {
  bool ran = false;
  bool full_load = false;
  double load_factor = 0.0;
};
const static_arc_end& static_arc_last_end();
void static_arc_forget_end();

} // namespace kor
