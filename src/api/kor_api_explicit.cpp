#include "api/kor_api_explicit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "api/kor_api.hpp"
#include "api/kor_api_implicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_text.hpp"
#include "base/kor_threads.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_friction.hpp"
#include "element/kor_element_internal.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// A given step above the stable estimate runs as asked, but not silently.
// An estimate that cannot be made (a material the estimate refuses) leaves
// the given step unjudged and the error store as it was.
void warn_above_stable_dt(double dt) {
  int code = 0;
  std::string message;
  int ierr = 0;
  kor_get_last_error(code, message, ierr);
  double dt_stable = 0.0;
  kor_estimate_stable_dt(dt_stable, ierr);
  if (ierr != 0) {
    error_set(code, message, ierr);
    return;
  }
  if (dt_stable > 0.0 && dt > dt_stable) {
    log_warning("explicit time step " + text_trim(fmt_es(dt, 12, 5)) +
                " is above the stable estimate " + text_trim(fmt_es(dt_stable, 12, 5)) +
                ": the run may diverge");
  }
}

// fixed(eq) = 1 at every equation a boundary item prescribes.
void explicit_reaction_mask(array1<std::uint8_t>& fixed, int& ierr) {
  const auto n = static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0);
  array1<double> values;
  if (!array_obtain([&] {
        fixed.allocate(n, 0);
        values.allocate(n, 0.0);
      })) {
    error_set(kor_err_solver, "failed to allocate explicit reaction workspace", ierr);
    return;
  }
  collect_dirichlet_constraints(fixed, values, control.current_time, true, ierr);
}

// The reactions of the last step: internal minus applied forces at the
// prescribed equations (the force the supports exert, as in a static solve),
// zero elsewhere.
void explicit_fill_reactions(const array1<std::uint8_t>& fixed) {
  global_vectors& g = db.global_vectors;
  if (!g.freaction.has_storage()) return;
  for (int i = 1; i <= db.ndof; ++i) {
    g.freaction(i) = fixed(i) != 0 ? g.fint(i) - ((g.fext(i) + g.fsph(i)) + g.fcontact(i)) : 0.0;
  }
}

} // namespace

void kor_run_explicit(int& ierr) {
  double dt = 0.0;
  int step_limit = 0;
  double time_tol = 0.0;
  int iter_total = 0;
  double res_norm = 0.0;
  // The prologue of every time-stepping run, with the explicit run's words.
  api_prepare_newmark_run("kor_run_explicit called before kor_initialize",
                          "explicit run requires a positive end time",
                          "explicit run requires a positive time step", false, dt, step_limit,
                          time_tol, iter_total, res_norm, ierr);
  if (ierr != 0) return;
  if (control.use_user_dt) warn_above_stable_dt(dt);
  // The prescribed equations, for the reactions at the output points (after
  // the prologue's Dirichlet pass, whose messages a bad target gets).
  array1<std::uint8_t> fixed;
  explicit_reaction_mask(fixed, ierr);
  if (ierr != 0) return;
  api_run_time_steps(
      dt, step_limit, time_tol,
      [&fixed](double dt_step, int& e) {
        kor_advance_explicit(dt_step, e);
        // The reactions of the step just taken, for an output point after it.
        if (e == 0) explicit_fill_reactions(fixed);
      },
      ierr);
  if (ierr != 0) return;
  if (control.time_end - control.current_time > time_tol) {
    error_set(kor_err_solver, "explicit run stopped before end time", ierr);
    return;
  }
  ierr = kor_success;
}

void kor_advance_explicit(double dt, int& ierr) {
  if (!api_require_initialized("kor_advance_explicit", ierr)) return;
  if (!(dt > 0.0)) {
    error_set(kor_err_solver, "explicit time step must be positive", ierr);
    return;
  }
  global_vectors& g = db.global_vectors;
  if (!g.mass_diag.has_storage()) {
    error_set(kor_err_internal, "mass vector is not allocated", ierr);
    return;
  }
  const int ndof = db.ndof;
  for (int i = 1; i <= ndof; ++i) {
    if (!(g.mass_diag(i) > 0.0)) {
      error_set(kor_err_solver, "non-positive lumped mass in explicit step", ierr);
      return;
    }
  }
  threads_follow_load();
  const double t0 = control.current_time;
  boundary_apply_dirichlet(t0, ierr);
  if (ierr != 0) return;
  // Every step on the same mesh: the bricks' gradients are kept.
  element_compute_internal_force(ierr, dt, true);
  if (ierr != 0) return;
  boundary_apply_prescribed_loads(t0, ierr);
  if (ierr != 0) return;
  boundary_apply_robin_forces(t0, ierr);
  if (ierr != 0) return;
  boundary_apply_mpc_forces(ierr);
  if (ierr != 0) return;
  // Contact slides by velocity x dt over the step.
  contact_friction_set_step(dt);
  contact_apply_plane_forces(ierr);
  contact_friction_set_step(0.0);
  if (ierr != 0) return;

  const bool first_step = control.current_step == 0;
  const double half_dt = 0.5 * dt;
  double* u = ndof > 0 ? &g.u(1) : nullptr;
  double* v = ndof > 0 ? &g.v(1) : nullptr;
  double* a = ndof > 0 ? &g.a(1) : nullptr;
  double* vh = ndof > 0 ? &g.vhalf(1) : nullptr;
  const double* m = ndof > 0 ? &g.mass_diag(1) : nullptr;
  const double* fint = ndof > 0 ? &g.fint(1) : nullptr;
  const double* fext = ndof > 0 ? &g.fext(1) : nullptr;
  const double* fsph = ndof > 0 ? &g.fsph(1) : nullptr;
  const double* fcon = ndof > 0 ? &g.fcontact(1) : nullptr;
  // A step that ran away (a time step above the stable one, a load out of
  // range) shows in u, v or a, or in their squares, of which the output forms
  // energies and norms; the pass that makes them also tests them.
  // The first step starts the half-step velocity from v over half a step.
  // The test is taken at every entry without a branch (a NaN fails the
  // comparison).
  const double* v_from = first_step ? v : vh;
  const double dt_from = first_step ? half_dt : dt;
  constexpr double largest = std::numeric_limits<double>::max();
  bool finite = true;
  // Each entry on its own: the same bits on any number of threads. The loop
  // does several vector entries' work per entry, so it splits sooner.
  const bool split = static_cast<std::size_t>(std::max(ndof, 0)) >= parallel_min_length() / 4;
#pragma omp parallel for schedule(static) reduction(&& : finite) if (split)
  for (int i = 0; i < ndof; ++i) {
    a[i] = ((fext[i] + fsph[i]) + fcon[i] - fint[i]) / m[i];
    vh[i] = v_from[i] + dt_from * a[i];
    u[i] = u[i] + dt * vh[i];
    v[i] = vh[i] + half_dt * a[i];
    finite &= std::fabs(u[i] * u[i] + v[i] * v[i] + a[i] * a[i]) <= largest;
  }
  if (!finite) {
    error_set(kor_err_solver,
              "explicit solution is not finite at step " + std::to_string(control.current_step + 1),
              ierr);
    return;
  }
  boundary_apply_dirichlet(t0 + dt, ierr);
  if (ierr != 0) return;
  control.current_step += 1;
  control.current_time += dt;
  ierr = kor_success;
}

} // namespace kor
