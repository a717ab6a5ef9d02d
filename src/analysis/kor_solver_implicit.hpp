// kor_solver_implicit: the linear static solve with reactions, and the entry
// of a nonlinear static analysis.
//
// One problem K u = f at a time, from a zero start: K is the element
// stiffness with the linear spring and constraint-penalty terms, f the
// prescribed loads at that time plus the coupling (fsph) and contact
// (fcontact) forces as they stand; the prescribed displacements are
// eliminated symmetrically. The reactions are K u - f with K and f as they
// were before the elimination: at a prescribed equation the force the support
// exerts on the structure, at a free one the solver's residual.
//
// No state: the matrix and the work vectors belong to one call and are
// released on every path. Writes u, v, a, vhalf, freaction and (through the
// load routine) fext of kor::db; never the time, step or convergence record.
#pragma once

namespace kor {

// max_iter and tol go unchanged to linear_solver_solve, which uses the
// configured method and preconditioner (no fallback). iter and res_norm are
// what it reports, 0 when the call fails before the solve. After success u
// holds the solution, v, a and vhalf are zero and freaction holds the
// reactions; after a failed solve u holds what the solver left and v, a,
// vhalf and freaction are untouched.
// Failures: 4000 "implicit linear solve requires positive ndof", "failed to
// allocate implicit RHS", "failed to allocate reaction workspace"; 9000
// "implicit linear solve requires allocated solution vector", "reaction
// vector is not allocated"; and those of the pattern, the stiffness, the
// loads, the springs, the constraints, the elimination and the solver.
void implicit_solve_linear_static(double time, int max_iter, double tol, int& iter,
                                  double& res_norm, int& ierr);

// ---- Nonlinear static entry ----------------------------------------------------------

// The values a nonlinear static driver starts from.
struct static_driver_values {
  int ninc = 1;                  // number of increments
  double start_time = 0.0;       // current_time at entry
  double dt_inc = 0.0;           // (final_time - start_time) / ninc
  double time_tol = 0.0;         // max(1e-30, 1e-12 max(1, |final_time|))
  double dt_min_eff = 0.0;       // increment bounds (static_increment_bounds)
  double dt_max_eff = 0.0;       //
  double base_load_factor = 1.0; // load_factor at entry
  double ramp_start_time = 0.0;  // time_start when the step runs past it, else start_time
  bool adaptive_mode = false;    // continuation method 2
};

// The whole nonlinear static analysis from current_time to final_time: the
// run's diagnostics reset, the arguments validated, then the arc-length
// driver (method 4 with a proportional load and no prescribed control: the
// reached load_factor kept), the adaptive loop (method 2, and method 4 under
// displacement control unless use_disp_path_adaptive is off) or the fixed
// loop (methods 1, 3, 5). After a loop v, a and vhalf are zero and
// load_factor is back at its entry value. iter_total and res_norm are what
// the driver reports (0 when the run fails before one starts).
void implicit_solve_nonlinear_static(double final_time, int num_increment, int max_iter, double tol,
                                     int& iter_total, double& res_norm, int& ierr);

// Reset, validation and derived values. A refused argument leaves the record
// failed (status -1, failure code 3, reason 130), never iterating. Failures:
// 4000 "nonlinear static solve requires positive ndof", "nonlinear static
// max_iter must be positive", "nonlinear static tolerance must be positive",
// "nonlinear static final time must be greater than current time"; 9000
// "nonlinear static solve requires allocated solution vector".
void begin_nonlinear_static_driver(double final_time, int num_increment, int max_iter, double tol,
                                   static_driver_values& d, int& ierr);

// The diagnostics of a static run to their start values; the trust radius is
// kept (it carries over from solve to solve), the path store emptied under
// continuation method 4.
void reset_static_nl_diag();

// num_increment when positive, else max_increment when positive, else
// max(nstep_max, 1).
void select_static_increment_count(int num_increment, int& ninc);

} // namespace kor
