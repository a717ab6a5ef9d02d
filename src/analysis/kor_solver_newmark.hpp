// kor_solver_newmark: one implicit Newmark step, linear or nonlinear, from
// current_time to current_time + dt.
//
// Both steps read the Rayleigh factors (alphaR on the lumped mass, betaR on
// the element stiffness) and mass_diag, and write u, v, a, vhalf, fint and
// freaction of kor::db. Neither changes current_time or current_step: the
// facade advances them after a step that succeeded.
//
// The linear step assembles one effective matrix (1 + a1 betaR) K + (a0 + a1
// alphaR) M plus the spring and constraint terms and solves it once. Springs
// and penalty constraints enter only through those implicit terms; the
// right-hand side takes the prescribed loads at the target time, fsph and the
// contact and dashpot forces of the start state. It opens no trial of the
// integration-point state (shell rotations do not follow u in it).
//
// The nonlinear step runs Newton iterations on the dynamic residual inside a
// trial of the integration-point state, every iteration from the state at the
// start of the step; it commits on convergence and otherwise restores u, v, a
// and vhalf and aborts the trial, so the caller can retry with a smaller dt.
//
// Within a linear run (newmark_linear_run) the linear steps keep their
// effective matrix from step to step; otherwise every work array belongs to
// one call and is released on every path. The module reports its own
// allocation failures with 4000.
#pragma once

#include "base/kor_array.hpp"

namespace kor {

// The checks shared by both steps, in this order (first failure ends them):
// 4000 "implicit Newmark requires positive ndof", "implicit Newmark time step
// must be positive", "implicit Newmark parameters must be positive" (beta or
// gamma not above 0), "Rayleigh damping factors must be non-negative"; 9000
// "implicit Newmark requires kinematic vectors", "implicit Newmark requires
// mass vector"; 4000 "implicit Newmark found non-positive lumped mass".
void newmark_linear_validate(double dt, double beta, double gamma, int& ierr);

// The predictor from the current u, v, a: a0 = 1/(beta dt^2), a1 = gamma/(beta
// dt), target_time = current_time + dt, u_pred = u + dt v + dt^2 (1/2 - beta) a,
// v_pred = v + dt (1 - gamma) a, damp_vec = a1 u_pred - v_pred. The three
// vectors must have ndof entries.
void newmark_linear_predict(double dt, double beta, double gamma, array1<double>& u_pred,
                            array1<double>& v_pred, array1<double>& damp_vec, double& a0,
                            double& a1, double& target_time);

// The steps of a linear Newmark run, while this lives, keep their effective
// matrix for the next step of the same size where the element stiffness
// cannot change with the state (see implicit_advance_newmark_linear); the
// count of matrices built starts at 0. The kept matrix goes with the run.
struct newmark_linear_run {
  newmark_linear_run();
  ~newmark_linear_run();
  newmark_linear_run(const newmark_linear_run&) = delete;
  newmark_linear_run& operator=(const newmark_linear_run&) = delete;
};

// Effective matrices (pattern, element stiffness and assembly) the linear
// steps built since the last run began: one for a run of one step size.
int newmark_linear_matrix_builds();

// One linear step; max_iter and tol go to linear_solver_solve (configured
// method, no fallback), whose iteration count and residual are returned (0
// when the step fails before the solve). After success u, v, a, vhalf, fint,
// freaction and the stored element state describe the target time; a
// prescribed equation ends with its value in u and 0 in v, a and vhalf. A
// step that fails from the solve on puts u, v, a and vhalf back as they were
// (a failed internal-force evaluation may leave fint and the point state
// partly updated). Failures: the validation's; 4000 "failed to allocate
// implicit Newmark workspace", "failed to allocate Newmark stiffness copy",
// "implicit Newmark solution is not finite at step N" (N = current_step + 1);
// those of the building blocks, unchanged.
void implicit_advance_newmark_linear(double dt, double beta, double gamma, int max_iter, double tol,
                                     int& iter, double& res_norm, int& ierr);

// One nonlinear step with at most max_iter Newton iterations, converged when
// nl_residual_converged against the forces in play (the largest of
// |external|, |fint|, the inertia |a M| and the reactions), or when a
// correction could no longer move u (nl_converged_at_roundoff).
// iter_used is the last iteration whose residual was evaluated, res_norm the
// residual norm last adopted. Lifecycle events (step = increment =
// current_step + 1): 10, 20, per iteration 25 and 30, then 70 and 40 on
// success or 30 and 50 on failure. Failures: the validation's; 4000
// "nonlinear Newmark max_iter must be positive", "nonlinear Newmark tolerance
// must be positive" (both before any event), "failed to allocate nonlinear
// Newmark workspace", "nonlinear Newmark Newton iteration did not converge";
// those of the building blocks. After any failure past the checks u, v, a, vhalf and the
// integration-point state are as before the call.
void implicit_newmark_nonlinear_step(double dt, double beta, double gamma, int max_iter, double tol,
                                     int& iter_used, double& res_norm, int& ierr);

// The acceleration of a run's start from equilibrium at current_time: a =
// (external - fint(u) - C v) / m on every equation that no boundary item
// prescribes (C the Rayleigh damping); a prescribed equation has the rates
// the Dirichlet pass at current_time gives it.
// The integration-point state is left as it was. Failures: 4000 "failed to
// allocate Newmark start workspace"; the validation's (at dt 1) and those of
// the building blocks.
void newmark_start_acceleration(int& ierr);

// The energy guard of a Newmark run, started from the current state: kinetic
// energy plus strain energy plus the damping's work, less the works of the
// loads (springs, constraints and contact among them) and of the supports
// and the starting kinetic energy, may not pass 5 % of the largest of them
// so far; nor may the work of the contact forces the linear step holds over
// its steps (contact gives back at most what it took). Every step accepted while it runs adds its share; a step that
// breaks it fails with 4000 "implicit Newmark energy balance fails at step
// N: ..." naming the energies, and the guard stays tripped (no cutback can
// mend a run that makes energy). Failures of the start: 4000 "failed to
// allocate Newmark energy workspace", those of the force evaluation.
void newmark_energy_guard_start(int& ierr);
void newmark_energy_guard_stop();
bool newmark_energy_guard_tripped();
// The terms of the balance at the last accepted step since the guard's
// start (at the start: all 0 but the kinetic energies).
struct newmark_energies {
  double kinetic, strain, external, contact, support, damping, kinetic0;
};
newmark_energies newmark_energy_balance();
// The largest energy made by the steps so far and the largest energy of them.
void newmark_energy_worst(double& made, double& scale);

// The work the contact forces do over one step as the contact-only test
// books it, equation by equation: the trapezoid of the force, except where
// the contact of an equation opened within the step (a force at the start,
// none at the end). A spring that opens gives back only what it held, so the
// equations that opened are booked no more than half their start forces
// times the deepest penetration of the start state (where that depth is
// known), not their mean force over the whole of a step that jumps clear.
// The start forces counted are those that did work on their equations: the
// side a spring pushes away, not the reaction on the side it leaves (each
// spring is counted once).
struct newmark_contact_step_work {
  double held = 0.0;         // the trapezoid of the equations still or newly closed
  double opened = 0.0;       // the trapezoid of the equations that opened
  double opened_force = 0.0; // the sum of |start force| over those it did work on
  void add(double f_start, double f_end, double du) {
    const double w = 0.5 * (f_start + f_end) * du;
    if (f_start != 0.0 && f_end == 0.0) {
      opened += w;
      if (w > 0.0) opened_force += f_start < 0.0 ? -f_start : f_start;
    } else {
      held += w;
    }
  }
  // depth: the deepest penetration of the start state, 0 where unknown;
  // ke_rise: the kinetic energy's change over the step.
  double total(double depth, double ke_rise) const {
    const double bound = 0.5 * opened_force * depth;
    if (depth <= 0.0 || opened <= bound) return held + opened;
    const double thrown = ke_rise > 0.0 ? ke_rise : 0.0;
    return held + bound + (opened - bound < thrown ? opened - bound : thrown);
  }
};

} // namespace kor
