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
// step limit nstep_max of this call was reached); and those of the steps. A
// given time step above the stable estimate logs a WARNING with both; 10 or
// more times the estimate is refused before the first step, 1000 "explicit
// time step X is 10 or more times the stable estimate Y". A pair's AUGMENT
// logs one WARNING: the explicit run is penalty only.
void kor_run_explicit(int& ierr);

// The energy guard of the explicit steps, started by every run and by a step
// that does not follow the last one it saw: at the start of each step, the
// kinetic energy plus the work of the internal forces, less the works of the
// applied (loads, springs, constraints, partner), contact (friction and
// damping included) and reaction forces and the starting kinetic energy, is
// the energy the steps made; more than 5 % of the largest of these so far
// (plus 1e-12 for a model at rest) fails the step, from the guard's 10th
// step on or where it has grown 100 times over the first balance's, with
// 4000 "explicit energy balance fails at step N: kinetic ..., internal work
// ..., external work ..., contact work ..., reaction work ..., starting
// kinetic ..., energy made ...". Works by the trapezoid rule over every
// equation; the kinetic energy counts the moving supports too, at the
// velocity the step gives them, with their reactions (their own inertia
// included) booked over that step, so a support that starts, stops or
// changes rate makes no energy.
struct explicit_energies {
  double kinetic, internal, external, contact, kinetic0, reaction;
};
// The terms of the last balance taken (all 0 before one).
explicit_energies explicit_energy_balance();

// One step of size dt from current_time: all forces at the start time, then
// a = (fext + fsph + fcontact - fint) / m, vhalf, u and v, and the Dirichlet
// values at the end time. Failures: 4000 "explicit time step must be
// positive", "non-positive lumped mass in explicit step"; 9000 "mass vector
// is not allocated"; those of the force evaluations.
void kor_advance_explicit(double dt, int& ierr);

} // namespace kor
