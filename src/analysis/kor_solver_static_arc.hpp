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
// Module state: the direction memory (the increment accepted last), which
// orients the next predictor; the driver forgets it when it starts.
#pragma once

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

// ---- Driver -----------------------------------------------------------------

// The whole arc-length solve from current_time to final_time in about
// num_increment increments of adapted size, each of at most max_iter
// iterations to tol. iter_total sums the iterations of the accepted
// increments; res_norm is the residual norm of the last evaluated iterate.
// load_factor keeps the value the path reached; v, a, vhalf end at zero.
void implicit_solve_static_arc(double final_time, int num_increment, int max_iter, double tol,
                               int& iter_total, double& res_norm, int& ierr);

// One increment from the current state to target_time (increment number
// increment_id); committed on success, on failure u, load_factor and the
// integration-point state as before the call.
void static_arc_increment(int increment_id, double target_time, double dt_inc, int max_iter,
                          double tol, int& iter_used, double& res_norm, int& ierr);

// Forgets the saved direction of the last accepted increment.
void reset_static_arc_direction();

} // namespace kor
