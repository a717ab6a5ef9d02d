#include "api/kor_api_explicit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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
#include "contact/kor_contact_depth.hpp"
#include "contact/kor_contact_friction.hpp"
#include "element/kor_element_internal.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

std::string es_text(double x) { return text_trim(fmt_es(x, 12, 5)); }

// A damper that a step overshoots throws the approach back harder than it
// came. A given step above the bound the contact pairs' approach damping
// sets (which the estimate holds) is run as asked, with a WARNING that
// names the damping.
void warn_damped_step(double dt) {
  int e = 0;
  const double damped = contact_damped_stable_dt(e);
  if (e != 0) {
    error_clear(e);
    return;
  }
  if (dt > damped)
    log_warning("explicit time step " + es_text(dt) + " is above the step " + es_text(damped) +
                " that the approach damping of the contact pairs allows: the run may diverge");
}

// A given step above the stable estimate runs as asked, but not silently; 10
// or more times above it no run survives, so none is started. An estimate
// that overflows has no stable step to run at and is refused with its
// element; one that cannot be made otherwise (a material the estimate
// refuses) leaves the given step unjudged and the error store as it was.
void judge_given_dt(double dt, int& ierr) {
  stable_dt_refuse_overflow(ierr);
  if (ierr != 0) return;
  int code = 0;
  std::string message;
  int e = 0;
  kor_get_last_error(code, message, e);
  double dt_stable = 0.0;
  kor_estimate_stable_dt(dt_stable, e);
  ierr = kor_success;
  if (e != 0) {
    error_set(code, message, e);
    return;
  }
  if (dt_stable > 0.0) warn_damped_step(dt);
  if (!(dt_stable > 0.0) || !(dt > dt_stable)) return;
  const std::string both = "explicit time step " + es_text(dt) + " is " +
                           (dt >= 10.0 * dt_stable ? "10 or more times" : "above") +
                           " the stable estimate " + es_text(dt_stable);
  if (dt >= 10.0 * dt_stable)
    error_set(kor_err_input, both, ierr);
  else
    log_warning(both + ": the run may diverge");
}

// The explicit run is penalty only: a pair's augmentation is not applied.
void warn_ignored_augmentation() {
  const array1<double>& factor = db.contact_pair_table.contact_pair_aug_factor;
  for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
    if (factor.in_range(pair) && factor(pair) > 0.0) {
      log_warning("contact pair " + std::to_string(pair) +
                  ": AUGMENT is ignored in an explicit run, which is penalty only");
      return;
    }
  }
}

// The energy balance of the explicit steps since the guard last started:
// works of the internal, applied (loads, springs, constraints, partner),
// contact and reaction forces by the trapezoid rule, each step's forces
// taken over half the increment before and half the one after. A support
// that moves does work through its reaction.
// One block's share of the update pass's sums: the free equations' forces
// against the velocity before (from) and after (to) the step's start, the
// prescribed equations' against the sum of both (now).
struct update_block {
  double ke2 = 0.0;
  double int_from = 0.0, ext_from = 0.0, con_from = 0.0;
  double int_to = 0.0, ext_to = 0.0, con_to = 0.0;
  double int_now = 0.0, ext_now = 0.0, con_now = 0.0, rea_now = 0.0;
  bool finite = true;
};

struct energy_guard {
  int step = -1;
  double time = 0.0;
  int generation = -1;
  double dt_prev = 0.0; // 0: no increment before the next step's forces yet
  double ke0 = 0.0;
  double w_int = 0.0, w_ext = 0.0, w_con = 0.0, w_rea = 0.0;
  double scale = 0.0; // the largest of the energies so far
  explicit_energies last{}; // at the last balance
  int steps = 0;      // steps since the start
  double made_first = 0.0; // energy made at the first balance
  array1<std::uint8_t> fixed; // (ndof) 1 at the prescribed equations
  array1<double> next;        // (ndof) their values at the end of the step
  std::vector<update_block> blocks; // the update pass's block sums, kept
};
energy_guard guard;

// Works of the internal, applied, contact and reaction forces against one
// velocity.
struct force_powers {
  double internal, applied, contact, reaction;
};

// The balance at the start of the step, then the step's share of the works.
// A prescribed equation's velocity over the step is given, not made by its
// forces: its kinetic energy is that of the velocity after the step's start,
// and its forces are booked over the whole step they give it (half the
// increment before and half the one after, with this step's dt, which is
// what its acceleration was taken over), so a support that starts, stops or
// changes rate balances exactly and only the free equations make energy.
// The guard's first step books none of them: its starting kinetic energy
// already holds that step's prescribed velocities.
// Made energy (kinetic plus internal work less the applied and contact works
// and the starting kinetic energy) may not pass 5 % of the largest of them
// so far; the floor keeps a model at rest from failing on round-off. A
// central-difference step makes energy 1/8 m (dt a)^2 at the most: of the
// order of all there is while a sudden load sets in, 1/4 (omega dt)^2 of a
// mode's energy in a stable run, more than all of it in a run that
// diverges. The balance is judged from the 10th step of the guard on, when
// a stable run's share has fallen well below the tolerance; before, only
// where the energy made has grown 100 times over that of the first balance
// (a run that diverges grows it by (omega dt)^4 a step).
void explicit_energy_check(double dt, double ke2, const force_powers& from,
                           const force_powers& to, const force_powers& now, int& ierr) {
  ierr = kor_success;
  const double ke = 0.5 * ke2;
  // Each step's forces over half the increment before (none at the start)
  // and half the one after: the trapezoid rule, step by step.
  const bool started = guard.dt_prev > 0.0;
  const double c_from = started ? 0.5 * guard.dt_prev : 0.0;
  const double c_to = 0.5 * dt;
  const double c_now = started ? 0.5 * dt : 0.0;
  if (!started) guard.ke0 = ke;
  const double w_int = guard.w_int + c_from * from.internal + c_now * now.internal;
  const double w_ext = guard.w_ext + c_from * from.applied + c_now * now.applied;
  const double w_con = guard.w_con + c_from * from.contact + c_now * now.contact;
  const double w_rea = guard.w_rea + c_from * from.reaction + c_now * now.reaction;
  constexpr double at_rest = 1e-12;
  if (started) {
    // A model still at rest (a load whose amplitude sets in later) starts
    // the count again: its first moving step makes energy of the order of
    // all there is, as the first step of a run loaded from the start does.
    if (guard.scale <= at_rest) guard.steps = 0;
    guard.steps += 1;
    const double made = ke + w_int - w_ext - w_con - w_rea - guard.ke0;
    guard.last = {ke, w_int, w_ext, w_con, guard.ke0, w_rea};
    guard.scale = std::fmax(
        guard.scale,
        std::fmax(std::fmax(std::fmax(ke, guard.ke0), std::fabs(w_int)),
                  std::fmax(std::fmax(std::fabs(w_ext), std::fabs(w_con)), std::fabs(w_rea))));
    if (guard.steps == 1) guard.made_first = std::fabs(made);
    const bool settled = guard.steps >= 10 || made > 100.0 * guard.made_first;
    if (settled && made > 0.05 * guard.scale + at_rest) {
      error_set(kor_err_solver,
                "explicit energy balance fails at step " + std::to_string(control.current_step) +
                    ": kinetic " + es_text(ke) + ", internal work " + es_text(w_int) +
                    ", external work " + es_text(w_ext) + ", contact work " + es_text(w_con) +
                    ", reaction work " + es_text(w_rea) + ", starting kinetic " +
                    es_text(guard.ke0) + ", energy made " +
                    es_text(made),
                ierr);
      return;
    }
  }
  guard.w_int = w_int + c_to * to.internal;
  guard.w_ext = w_ext + c_to * to.applied;
  guard.w_con = w_con + c_to * to.contact;
  guard.w_rea = w_rea + c_to * to.reaction;
  guard.dt_prev = dt;
}

// fixed(eq) = 1 at every equation a boundary item prescribes; values sized
// for their values.
void explicit_reaction_mask(array1<std::uint8_t>& fixed, array1<double>& values, int& ierr) {
  const auto n = static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0);
  if (!array_obtain([&] {
        fixed.allocate(n, 0);
        values.allocate(n, 0.0);
      })) {
    error_set(kor_err_solver, "failed to allocate explicit reaction workspace", ierr);
    return;
  }
  collect_dirichlet_constraints(fixed, values, control.current_time, true, ierr);
}

// The guard starts over from the current state.
void explicit_energy_guard_start(int& ierr) {
  guard.step = -1;
  explicit_reaction_mask(guard.fixed, guard.next, ierr);
  if (ierr != 0) return;
  guard.step = control.current_step;
  guard.time = control.current_time;
  guard.generation = database_storage_generation();
  guard.dt_prev = 0.0;
  guard.ke0 = guard.w_int = guard.w_ext = guard.w_con = guard.w_rea = guard.scale = 0.0;
  guard.steps = 0;
  guard.made_first = 0.0;
  guard.last = {};
}

void explicit_step(double dt, bool reactions, int& ierr);

} // namespace

void kor_run_explicit(int& ierr) {
  double dt = 0.0;
  int step_limit = 0;
  double time_tol = 0.0;
  int iter_total = 0;
  double res_norm = 0.0;
  // A given step no run survives is refused before anything is written.
  if (control.use_user_dt) judge_given_dt(control.dt_user, ierr);
  if (ierr != 0) return;
  // The prologue of every time-stepping run, with the explicit run's words.
  api_prepare_newmark_run("kor_run_explicit called before kor_initialize",
                          "explicit run requires a positive end time",
                          "explicit run requires a positive time step", false, dt, step_limit,
                          time_tol, iter_total, res_norm, ierr);
  if (ierr != 0) return;
  warn_ignored_augmentation();
  // The prescribed equations, for the reactions at the output points (after
  // the prologue's Dirichlet pass, whose messages a bad target gets) and the
  // energy guard, which starts with the run.
  explicit_energy_guard_start(ierr);
  if (ierr != 0) return;
  // Each step also leaves its reactions, for an output point after it.
  api_run_time_steps(
      dt, step_limit, time_tol, [](double dt_step, int& e) { explicit_step(dt_step, true, e); },
      ierr);
  if (ierr != 0) return;
  if (control.time_end - control.current_time > time_tol) {
    error_set(kor_err_solver, "explicit run stopped before end time", ierr);
    return;
  }
  ierr = kor_success;
}

explicit_energies explicit_energy_balance() { return guard.last; }

void kor_advance_explicit(double dt, int& ierr) { explicit_step(dt, false, ierr); }

namespace {

// The step; with reactions, the update pass also leaves the step's reactions
// in freaction: internal minus applied forces plus the supports' own inertia
// at the prescribed equations (the force the supports exert), zero
// elsewhere. A prescribed equation moves as its values at the two ends of
// the step say: its half-step velocity is their difference over dt, from
// the step's start on (contact slides with it), and its acceleration the
// change of that velocity, as the central difference has it.
void explicit_step(double dt, bool reactions, int& ierr) {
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
  // The guard follows the steps from its start on; a state it did not see
  // come (a new model, a restart, another analysis) starts it again.
  if (guard.step != control.current_step || guard.time != control.current_time ||
      guard.generation != database_storage_generation() ||
      static_cast<int>(guard.fixed.size()) != ndof) {
    explicit_energy_guard_start(ierr);
    if (ierr != 0) return;
  }
  const double t0 = control.current_time;
  boundary_apply_dirichlet(t0, ierr);
  if (ierr != 0) return;
  collect_dirichlet_constraints(guard.fixed, guard.next, t0 + dt, false, ierr);
  if (ierr != 0) return;
  {
    const double inv_dt = 1.0 / dt;
    for (int i = 1; i <= ndof; ++i)
      if (guard.fixed(i) != 0) g.v(i) = (guard.next(i) - g.u(i)) * inv_dt;
  }
  // Every step on the same mesh: the bricks' gradients are kept.
  element_compute_internal_force(ierr, dt, true);
  if (ierr != 0) return;
  boundary_apply_prescribed_loads(t0, ierr);
  if (ierr != 0) return;
  boundary_apply_robin_forces(t0, ierr);
  if (ierr != 0) return;
  boundary_apply_mpc_forces(ierr);
  if (ierr != 0) return;
  // Contact slides by velocity x dt over the step. The model's first step
  // also checks how its pairs start: overlaps are reported, one deeper than
  // the depth limit is refused before anything moves.
  const bool model_start = control.current_step == 0;
  if (model_start) contact_start_overlaps_open();
  contact_friction_set_step(dt);
  contact_apply_plane_forces(ierr);
  contact_friction_set_step(0.0);
  if (model_start) {
    double deepest = 0.0;
    int pair = 0;
    const int count = contact_start_overlaps_close(deepest, pair);
    if (ierr == 0 && count > 0)
      log_warning(std::to_string(count) + " contact facet pair" + (count > 1 ? "s start" : " starts") +
                  " overlapping; the deepest, " + text_trim(fmt_es(deepest, 12, 3)) +
                  ", in contact pair " + std::to_string(pair));
  }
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
  const std::uint8_t* fixed = ndof > 0 ? &guard.fixed(1) : nullptr;
  const double* next = ndof > 0 ? &guard.next(1) : nullptr;
  double* reaction = reactions && ndof > 0 && g.freaction.has_storage() &&
                             g.freaction.size() >= static_cast<std::size_t>(ndof)
                         ? &g.freaction(1)
                         : nullptr;
  // A step that ran away (a time step above the stable one, a load out of
  // range) shows in u, v or a, or in their squares, of which the output forms
  // energies and norms; the pass that makes them also tests them.
  // The first step starts the half-step velocity from v over half a step.
  // The test is taken at every entry without a branch (a NaN fails the
  // comparison).
  const double* v_from = first_step ? v : vh;
  const double dt_from = first_step ? half_dt : dt;
  const double inv_dt = 1.0 / dt;
  const double inv_dt_from = 1.0 / dt_from;
  constexpr double largest = std::numeric_limits<double>::max();
  bool finite = true;
  // The same pass sums the energy terms at the start of the step: twice the
  // kinetic energy (velocity at the step's start: v on the first step, the
  // mean of the half-step velocities after), each force against the velocity
  // before (from) and after (to) the step's start. Each entry is updated on
  // its own and the sums are taken in fixed blocks added in block order, so
  // the pass gives the same bits on any number of threads; it does several
  // vector entries' work per entry, so it splits sooner than a plain loop.
  const auto n = static_cast<std::size_t>(std::max(ndof, 0));
  const std::size_t nblock = (n + parallel_block - 1) / parallel_block;
  if (guard.blocks.size() < nblock && !array_obtain([&] { guard.blocks.resize(nblock); })) {
    error_set(kor_err_solver, "failed to allocate explicit step workspace", ierr);
    return;
  }
  update_block* part = guard.blocks.data();
  const bool split = n >= parallel_min_length() / 4 && nblock > 1;
#pragma omp parallel for schedule(static) if (split)
  for (std::ptrdiff_t b = 0; b < static_cast<std::ptrdiff_t>(nblock); ++b) {
    const std::size_t i0 = static_cast<std::size_t>(b) * parallel_block;
    const std::size_t i1 = std::min(n, i0 + parallel_block);
    update_block sum;
    for (std::size_t i = i0; i < i1; ++i) {
      const double fapp = fext[i] + fsph[i];
      const double vf = v_from[i];
      if (fixed[i] != 0) {
        const double vnew = (next[i] - u[i]) * inv_dt;
        a[i] = (vnew - vf) * inv_dt_from;
        const double support = m[i] * a[i] + fint[i] - (fapp + fcon[i]);
        vh[i] = vnew;
        u[i] = next[i];
        v[i] = vnew;
        if (reaction != nullptr) reaction[i] = support;
        const double vb = vf + vnew;
        sum.ke2 += m[i] * vnew * vnew;
        sum.int_now += fint[i] * vb;
        sum.ext_now += fapp * vb;
        sum.con_now += fcon[i] * vb;
        sum.rea_now += support * vb;
      } else {
        a[i] = (fapp + fcon[i] - fint[i]) / m[i];
        vh[i] = vf + dt_from * a[i];
        u[i] = u[i] + dt * vh[i];
        v[i] = vh[i] + half_dt * a[i];
        if (reaction != nullptr) reaction[i] = 0.0;
        const double vs = vh[i] - half_dt * a[i];
        const double vt = vh[i];
        sum.ke2 += m[i] * vs * vs;
        sum.int_from += fint[i] * vf;
        sum.ext_from += fapp * vf;
        sum.con_from += fcon[i] * vf;
        sum.int_to += fint[i] * vt;
        sum.ext_to += fapp * vt;
        sum.con_to += fcon[i] * vt;
      }
      sum.finite &= std::fabs(u[i] * u[i] + v[i] * v[i] + a[i] * a[i]) <= largest;
    }
    part[b] = sum;
  }
  double ke2 = 0.0;
  double int_from = 0.0, ext_from = 0.0, con_from = 0.0;
  double int_to = 0.0, ext_to = 0.0, con_to = 0.0;
  double int_now = 0.0, ext_now = 0.0, con_now = 0.0, rea_now = 0.0;
  for (std::size_t b = 0; b < nblock; ++b) {
    finite = finite && part[b].finite;
    ke2 += part[b].ke2;
    int_from += part[b].int_from;
    ext_from += part[b].ext_from;
    con_from += part[b].con_from;
    int_to += part[b].int_to;
    ext_to += part[b].ext_to;
    con_to += part[b].con_to;
    int_now += part[b].int_now;
    ext_now += part[b].ext_now;
    con_now += part[b].con_now;
    rea_now += part[b].rea_now;
  }
  if (!finite) {
    error_set(kor_err_solver,
              "explicit solution is not finite at step " + std::to_string(control.current_step + 1),
              ierr);
    return;
  }
  explicit_energy_check(dt, ke2, {int_from, ext_from, con_from, 0.0},
                        {int_to, ext_to, con_to, 0.0}, {int_now, ext_now, con_now, rea_now},
                        ierr);
  if (ierr != 0) return;
  control.current_step += 1;
  control.current_time += dt;
  guard.step = control.current_step;
  guard.time = control.current_time;
  ierr = kor_success;
}

} // namespace

} // namespace kor
