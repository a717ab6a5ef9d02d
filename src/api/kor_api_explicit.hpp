// kor_api_explicit: explicit transient dynamics, central differences with the
// lumped mass and a half-step velocity.
//
// A run takes fixed steps of min(dt, remaining) from current_time to
// time_end, dt from the deck (use_user_dt) or the stable estimate, and writes
// results before its first step, after every step whose model step number is
// a multiple of the output interval and after the step that reaches the end.
#pragma once

namespace kor {

// Failures 4000: "explicit run requires a positive end time", "explicit run
// requires a positive time step", "explicit run stopped before end time" (the
// step limit nstep_max of this call was reached); and those of the steps.
void kor_run_explicit(int& ierr);

// One step of size dt from current_time: all forces at the start time, then
// a = (fext + fsph + fcontact - fint) / m, vhalf, u and v, and the Dirichlet
// values at the end time. Failures: 4000 "explicit time step must be
// positive", "non-positive lumped mass in explicit step"; 9000 "mass vector
// is not allocated"; those of the force evaluations.
void kor_advance_explicit(double dt, int& ierr);

} // namespace kor
