#include "analysis/kor_solver_newmark.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <string>

#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_text.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "base/kor_scoped_value.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_depth.hpp"
#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_pattern.hpp"
#include "contact/kor_contact_status.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_point_work.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "material/kor_material_j2.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "linalg/kor_sparse_csr_diagnostics.hpp"
#include "material/kor_material_j2.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// The forces of one step for the energy balance, all of the state at the
// end of the step unless said otherwise.
struct newmark_step_forces {
  const array1<double>* u_start = nullptr;
  const array1<double>* internal = nullptr;
  // The internal force halfway along the step's increment, from the start
  // state; null where the internal force is linear in u (the trapezoid is
  // then exact).
  const array1<double>* internal_mid = nullptr;
  const array1<double>* external = nullptr; // loads, springs, constraints, partner: no contact
  // The contact force the step's equation of motion took: the state's in
  // the nonlinear step, the start state's, held over the step, in the
  // linear one. Null without contact.
  const array1<double>* contact = nullptr;
  const array1<double>* damping_force = nullptr;
  // What the plastic points did along their paths beyond the trapezoid of
  // their stresses (kor_point_work), added to the internal forces' work.
  double internal_path_difference = 0.0;
};
void newmark_energy_account(const newmark_step_forces& f, int& ierr);
void newmark_energy_accept();
void newmark_energy_keep_start_tangent(const csr_matrix& kmat);
bool newmark_energy_curved(const csr_matrix& kmat, const array1<double>& u_start);

bool allocate_zero(array1<double>& a, std::size_t n) {
  return array_obtain([&] { a.allocate(n, 0.0); });
}

bool has_ndof(const array1<double>& a) {
  return a.has_storage() && a.size() == static_cast<std::size_t>(db.ndof);
}

// The kinematic state at the start of a step, put back when the step fails.
struct kinematic_copy {
  array1<double> u, v, a, vhalf;
  bool vhalf_saved = false;
};

bool save_kinematics(kinematic_copy& s) {
  global_vectors& g = db.global_vectors;
  s.vhalf_saved = has_ndof(g.vhalf);
  return array_obtain([&] {
    s.u = g.u;
    s.v = g.v;
    s.a = g.a;
    if (s.vhalf_saved) s.vhalf = g.vhalf;
  });
}

void restore_kinematics(const kinematic_copy& s) {
  global_vectors& g = db.global_vectors;
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  for (std::size_t i = 0; i < n; ++i) {
    g.u.data()[i] = s.u.data()[i];
    g.v.data()[i] = s.v.data()[i];
    g.a.data()[i] = s.a.data()[i];
  }
  if (s.vhalf_saved)
    for (std::size_t i = 0; i < n; ++i)
      g.vhalf.data()[i] = s.vhalf.data()[i];
}

// The motion of the prescribed equations over a step: their velocity is the
// change of their values over the step and their acceleration the change of
// that velocity from the start of the step, not the trapezoidal rule's (which
// would swing them about the prescribed speed). On the model's first step
// the motion starts at its speed.
struct prescribed_motion {
  array1<std::uint8_t> fixed;
  array1<double> v, a, work;
};

void build_prescribed_motion(prescribed_motion& pm, double dt, int& ierr) {
  const auto n = static_cast<std::size_t>(db.ndof);
  if (!array_obtain([&] {
        pm.fixed.allocate(n, 0);
        pm.v.allocate(n, 0.0);
        pm.a.allocate(n, 0.0);
        pm.work.allocate(n, 0.0);
      })) {
    error_set(kor_err_solver, "failed to allocate implicit Newmark workspace", ierr);
    return;
  }
  collect_dirichlet_rates(pm.fixed, pm.v, pm.work, control.current_time,
                          control.current_time + dt, ierr);
  if (ierr != 0) return;
  const global_vectors& g = db.global_vectors;
  const bool first = control.current_step == 0;
  for (std::size_t i = 0; i < n; ++i)
    if (pm.fixed.data()[i] != 0 && !first)
      pm.a.data()[i] = (pm.v.data()[i] - g.v.data()[i]) / dt;
}

// a = a0 (u - u_pred), v = v_pred + gamma dt a, vhalf = v - dt a / 2 on every
// free equation, the prescribed motion on the others. Returns whether u is
// finite throughout (x - x is 0 only then).
bool newmark_kinematics_from_u(double dt, double gamma_dt, double a0, const array1<double>& u_pred,
                               const array1<double>& v_pred, const prescribed_motion& pm) {
  global_vectors& g = db.global_vectors;
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  const double* u = g.u.data();
  double* v = g.v.data();
  double* a = g.a.data();
  const double* up = u_pred.data();
  const double* vp = v_pred.data();
  double finite = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    finite += u[i] - u[i];
    a[i] = (u[i] - up[i]) * a0;
    v[i] = gamma_dt * a[i] + vp[i];
  }
  const std::uint8_t* fixed = pm.fixed.data();
  for (std::size_t i = 0; i < n; ++i)
    if (fixed[i] != 0) {
      v[i] = pm.v.data()[i];
      a[i] = pm.a.data()[i];
    }
  if (has_ndof(g.vhalf)) {
    double* vh = g.vhalf.data();
    for (std::size_t i = 0; i < n; ++i)
      vh[i] = v[i] - 0.5 * dt * a[i];
  }
  return finite == 0.0;
}

// damping_force = alphaR M v + betaR K v, K given by its values on kmat's
// pattern (kdamp is the work vector of the product).
void rayleigh_damping_force(const csr_matrix& kmat, const array1<double>& k_values,
                            array1<double>& kdamp, array1<double>& damping_force, int& ierr) {
  const global_vectors& g = db.global_vectors;
  const double alpha = control.rayleigh_alpha_mass;
  const double beta = control.rayleigh_beta_stiffness;
  damping_force.fill(0.0);
  if (alpha > 0.0)
    for (int i = 1; i <= db.ndof; ++i)
      damping_force(i) += g.v(i) * (g.mass_diag(i) * alpha);
  if (beta > 0.0) {
    csr_saved_matvec(kmat, k_values, g.v, kdamp, ierr);
    if (ierr != 0) return;
    for (int i = 1; i <= db.ndof; ++i)
      damping_force(i) += beta * kdamp(i);
  }
  ierr = 0;
}

// The damping the linear step's right-hand side takes from a prescribed
// equation is C (a1 u - damp_vec) there: damp_vec = a1 u(target) - v of the
// prescribed motion gives the free equations the damping force of the
// velocity the step books for that equation, as the nonlinear step does
// (the trapezoid's velocity would swing about the prescribed speed).
void prescribed_damping_velocity(double dt, double a1, const prescribed_motion& pm,
                                 array1<double>& damp_vec) {
  if (!(control.rayleigh_beta_stiffness > 0.0)) return;
  const global_vectors& g = db.global_vectors;
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  for (std::size_t i = 0; i < n; ++i)
    if (pm.fixed.data()[i] != 0) {
      const double rate = pm.v.data()[i];
      damp_vec.data()[i] = a1 * (g.u.data()[i] + dt * rate) - rate;
    }
}

// freaction = damping_force + (fint + a M) - external, where allocated.
void newmark_reactions(const array1<double>& external, const array1<double>& damping_force) {
  global_vectors& g = db.global_vectors;
  if (!has_ndof(g.freaction)) return;
  for (int i = 1; i <= db.ndof; ++i)
    g.freaction(i) = damping_force(i) + (g.fint(i) + g.a(i) * g.mass_diag(i)) - external(i);
}

// A Newmark step watches the depth limit of its closed pairs over its dt, as
// an explicit step does: a pair driven past it while still closing fails
// the step (a nonlinear one can then be cut back).
struct newmark_depth_watch {
  explicit newmark_depth_watch(double dt) { contact_depth_watch_set(dt, "implicit Newmark"); }
  newmark_depth_watch(const newmark_depth_watch&) = delete;
  newmark_depth_watch& operator=(const newmark_depth_watch&) = delete;
  ~newmark_depth_watch() { contact_depth_watch_set(0.0, nullptr); }
};

// The effective matrix of a run's linear steps. Where the element stiffness
// cannot follow the state (elastic laws without failure, no finite-rotation
// shells, no open trial), it is the same at every step of one size:
// (1 + a1 betaR) K + (a0 + a1 alphaR) M and K itself are kept, with their
// pattern, and a step of the same dt, Newmark and Rayleigh factors, mass and
// active elements starts from them. The springs, constraints and prescribed
// values, which may follow the time, are applied to a fresh copy each step,
// so every step solves the matrix it would have assembled.
struct newmark_linear_matrix {
  bool run = false;   // a run keeps the matrix between its steps
  bool valid = false;
  bool lent = false;  // pattern and stiffness are with the step
  double dt = 0.0, beta = 0.0, gamma = 0.0, alpha_r = 0.0, beta_r = 0.0;
  array1<double> mass;
  array1<int> status;
  csr_matrix kmat;           // the pattern, and storage for the step's values
  array1<double> stiffness;  // K on the pattern
  array1<double> effective;  // before springs, constraints and prescribed values
  // The profile of the last matrix solved, with its values: a step that
  // solves the same matrix (its springs and prescribed values alike) takes
  // it instead of profiling it again.
  bool profiled = false;
  csr_profile profile;
  array1<double> profiled_values;
  int builds = 0;
};
newmark_linear_matrix linear_matrix;

void drop_linear_matrix() {
  newmark_linear_matrix& c = linear_matrix;
  int ignore = 0;
  csr_free(c.kmat, ignore);
  c.stiffness.release();
  c.effective.release();
  c.profiled_values.release();
  c.profiled = false;
  c.mass.release();
  c.status.release();
  c.valid = false;
  c.lent = false;
}

// Whether no element matrix of the model can change with its state.
bool stiffness_follows_no_state() {
  if (control.shell_finite_strain_requested) return false;
  if (control.solid_rotation_tangent && element_state_trial_is_open()) return false;
  for (int m = 1; m <= db.n_material; ++m) {
    const material_point_codes codes = material_codes_of(m);
    if (codes.failure != mat_failure_none) return false;
    if (codes.model != mat_model_elastic && codes.model != mat_model_other) return false;
  }
  return true;
}

bool same_entries(const array1<double>& kept, const array1<double>& now, std::size_t n) {
  if (kept.size() != n || now.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!(kept.data()[i] == now.data()[i])) return false;
  return true;
}

bool same_status(const array1<int>& kept, const array1<int>& now) {
  if (kept.has_storage() != now.has_storage() || kept.size() != now.size()) return false;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (kept.data()[i] != now.data()[i]) return false;
  return true;
}

bool linear_matrix_fits(double dt, double beta, double gamma) {
  const newmark_linear_matrix& c = linear_matrix;
  return c.run && c.valid && !c.lent && c.dt == dt && c.beta == beta && c.gamma == gamma &&
         c.alpha_r == control.rayleigh_alpha_mass && c.beta_r == control.rayleigh_beta_stiffness &&
         c.kmat.nrow == db.ndof && stiffness_follows_no_state() &&
         same_entries(c.mass, db.global_vectors.mass_diag, static_cast<std::size_t>(db.ndof)) &&
         same_status(c.status, db.element_table.elem_status);
}

// Work storage of one linear step; the destructor releases the matrix or
// gives the kept one back.
struct newmark_linear_work {
  csr_matrix kmat;
  array1<double> rhs, external, u_pred, v_pred, damp_vec, kdamp, damping_force;
  array1<double> k_val_original;
  array1<double> applied; // loads at the target time and dashpots of the start state
  array1<double> contact_start; // the contact force of the start state, which the step applies
  kinematic_copy start;
  prescribed_motion motion;
  ~newmark_linear_work() {
    if (linear_matrix.lent) {
      linear_matrix.kmat = std::move(kmat);
      linear_matrix.stiffness = std::move(k_val_original);
      linear_matrix.lent = false;
    }
    assembly_return_pattern(kmat);
  }
};

// The kept matrix lent to the step: its pattern, K, and the effective values.
void take_linear_matrix(newmark_linear_work& w) {
  newmark_linear_matrix& c = linear_matrix;
  int ignore = 0;
  csr_free(w.kmat, ignore);
  w.kmat = std::move(c.kmat);
  w.k_val_original = std::move(c.stiffness);
  c.lent = true;
}

// The profile for the solve of a step's matrix where the run keeps it: the
// last one where the values are those it was taken of, else a new one kept
// with them; null where none is kept (the solve then profiles the matrix).
const csr_profile* linear_matrix_profile(const csr_matrix& kmat) {
  newmark_linear_matrix& c = linear_matrix;
  if (!c.valid) return nullptr;
  const auto nnz = static_cast<std::size_t>(kmat.nnz);
  if (c.profiled && same_entries(c.profiled_values, kmat.val, nnz)) return &c.profile;
  c.profiled = false;
  int status = 0;
  csr_analyze(kmat, c.profile, status);
  if (status != 0 || !array_obtain([&] { c.profiled_values = kmat.val; })) {
    error_clear(status);
    return nullptr;
  }
  c.profiled = true;
  return &c.profile;
}

// Keeps the effective matrix just made for the run's next steps (nothing
// when memory is short: the next step builds its own).
void keep_linear_matrix(newmark_linear_work& w, double dt, double beta, double gamma) {
  newmark_linear_matrix& c = linear_matrix;
  drop_linear_matrix();
  if (!c.run || !stiffness_follows_no_state()) return;
  const bool kept = array_obtain([&] {
    c.effective = w.kmat.val;
    c.mass = db.global_vectors.mass_diag;
    c.mass.resize(static_cast<std::size_t>(db.ndof));
    c.status = db.element_table.elem_status;
  });
  if (!kept) {
    drop_linear_matrix();
    return;
  }
  c.dt = dt;
  c.beta = beta;
  c.gamma = gamma;
  c.alpha_r = control.rayleigh_alpha_mass;
  c.beta_r = control.rayleigh_beta_stiffness;
  c.valid = true;
  c.lent = true; // the step's matrix comes back when the step ends
}

void newmark_linear_finish(double dt, double gamma, double a0, double target_time,
                           newmark_linear_work& w, int& ierr) {
  if (!newmark_kinematics_from_u(dt, gamma * dt, a0, w.u_pred, w.v_pred, w.motion)) {
    error_set(kor_err_solver,
              "implicit Newmark solution is not finite at step " +
                  std::to_string(control.current_step + 1),
              ierr);
    return;
  }
  boundary_apply_dirichlet(target_time, ierr);
  if (ierr != 0) return;
  // The bricks' point gradients on the reference mesh are kept from step to
  // step (the same bits as made anew).
  element_compute_internal_force(ierr, dt, true);
  if (ierr != 0) return;
  // The whole external vector of the new state: the reactions balance the
  // spring and constraint forces as they now stand.
  assemble_nonlinear_external(target_time, w.external, ierr);
  if (ierr != 0) return;
  rayleigh_damping_force(w.kmat, w.k_val_original, w.kdamp, w.damping_force, ierr);
  if (ierr != 0) return;
  newmark_reactions(w.external, w.damping_force);
  // The energy balance takes the forces the step applied: its loads, the
  // dashpot forces of the start state, and the springs and constraints as
  // they now stand (the part of external that is neither load nor contact).
  // Contact is booked apart, by the forces of the states it acts between:
  // the start state's force held over the step is not the work contact did.
  const global_vectors& g = db.global_vectors;
  for (const array1<double>* f : {&g.fext, &g.fsph, &g.fcontact}) {
    if (!f->has_storage()) continue;
    const std::size_t n = f->size() < w.applied.size() ? f->size() : w.applied.size();
    for (std::size_t i = 0; i < n; ++i)
      w.applied.data()[i] -= f->data()[i];
  }
  for (std::size_t i = 0; i < w.applied.size(); ++i)
    w.applied.data()[i] += w.external.data()[i];
  // And the internal force the step solved with, K u: a plastic model's
  // fint follows its law, the linear step its elastic stiffness.
  csr_saved_matvec(w.kmat, w.k_val_original, g.u, w.kdamp, ierr);
  if (ierr != 0) return;
  newmark_step_forces booked;
  booked.u_start = &w.start.u;
  booked.internal = &w.kdamp;
  booked.external = &w.applied;
  booked.contact = &w.contact_start;
  booked.damping_force = &w.damping_force;
  newmark_energy_account(booked, ierr);
  if (ierr == 0) newmark_energy_accept();
}

} // namespace

newmark_linear_run::newmark_linear_run() {
  drop_linear_matrix();
  linear_matrix.builds = 0;
  linear_matrix.run = true;
}

newmark_linear_run::~newmark_linear_run() {
  drop_linear_matrix();
  linear_matrix.run = false;
}

int newmark_linear_matrix_builds() { return linear_matrix.builds; }

void newmark_linear_validate(double dt, double beta, double gamma, int& ierr) {
  if (db.ndof <= 0) {
    error_set(kor_err_solver, "implicit Newmark requires positive ndof", ierr);
    return;
  }
  if (!(dt > 0.0)) {
    error_set(kor_err_solver, "implicit Newmark time step must be positive", ierr);
    return;
  }
  if (!(gamma > 0.0) || !(beta > 0.0)) {
    error_set(kor_err_solver, "implicit Newmark parameters must be positive", ierr);
    return;
  }
  if (control.rayleigh_beta_stiffness < 0.0 || control.rayleigh_alpha_mass < 0.0) {
    error_set(kor_err_solver, "Rayleigh damping factors must be non-negative", ierr);
    return;
  }
  const global_vectors& g = db.global_vectors;
  if (!has_ndof(g.u) || !has_ndof(g.v) || !has_ndof(g.a)) {
    error_set(kor_err_internal, "implicit Newmark requires kinematic vectors", ierr);
    return;
  }
  if (!g.mass_diag.has_storage() || g.mass_diag.size() < static_cast<std::size_t>(db.ndof)) {
    error_set(kor_err_internal, "implicit Newmark requires mass vector", ierr);
    return;
  }
  for (int i = 1; i <= db.ndof; ++i) {
    if (!(g.mass_diag(i) > 0.0)) {
      error_set(kor_err_solver, "implicit Newmark found non-positive lumped mass", ierr);
      return;
    }
  }
  ierr = 0;
}

void newmark_linear_predict(double dt, double beta, double gamma, array1<double>& u_pred,
                            array1<double>& v_pred, array1<double>& damp_vec, double& a0,
                            double& a1, double& target_time) {
  a0 = 1.0 / (dt * (beta * dt));
  a1 = gamma / (dt * beta);
  target_time = control.current_time + dt;
  const global_vectors& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i) {
    u_pred(i) = g.u(i) + dt * g.v(i) + dt * dt * (0.5 - beta) * g.a(i);
    v_pred(i) = g.v(i) + dt * (1.0 - gamma) * g.a(i);
    damp_vec(i) = a1 * u_pred(i) - v_pred(i);
  }
}

void implicit_advance_newmark_linear(double dt, double beta, double gamma, int max_iter, double tol,
                                     int& iter, double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
  const reference_configuration_scope reference;
  // The start state is a converged one: the multipliers step once from it
  // (contact_accept_multipliers), bounded as in every dynamic run, and not
  // at the step's other assemblies.
  const struct multiplier_hold {
    multiplier_hold() { contact_hold_multipliers(true); }
    ~multiplier_hold() { contact_hold_multipliers(false); }
  } hold;
  const newmark_depth_watch watch(dt);
  newmark_linear_work w;
  csr_init(w.kmat);
  newmark_linear_validate(dt, beta, gamma, ierr);
  if (ierr != 0) return;

  const auto n = static_cast<std::size_t>(db.ndof);
  if (!allocate_zero(w.rhs, n) || !allocate_zero(w.external, n) || !allocate_zero(w.u_pred, n) ||
      !allocate_zero(w.v_pred, n) || !allocate_zero(w.damp_vec, n) || !allocate_zero(w.kdamp, n) ||
      !allocate_zero(w.damping_force, n) || !save_kinematics(w.start)) {
    error_set(kor_err_solver, "failed to allocate implicit Newmark workspace", ierr);
    return;
  }
  build_prescribed_motion(w.motion, dt, ierr);
  if (ierr != 0) return;
  double a0 = 0.0;
  double a1 = 0.0;
  double target_time = 0.0;
  newmark_linear_predict(dt, beta, gamma, w.u_pred, w.v_pred, w.damp_vec, a0, a1, target_time);
  prescribed_damping_velocity(dt, a1, w.motion, w.damp_vec);

  const bool kept_matrix = linear_matrix_fits(dt, beta, gamma);
  if (kept_matrix) {
    take_linear_matrix(w);
  } else {
    drop_linear_matrix();
    assembly_build_csr_pattern(w.kmat, ierr);
    if (ierr != 0) return;
    assemble_linear_stiffness(w.kmat, ierr);
    if (ierr != 0) return;
    if (!array_obtain([&] { w.k_val_original = w.kmat.val; })) {
      error_set(kor_err_solver, "failed to allocate Newmark stiffness copy", ierr);
      return;
    }
    ++linear_matrix.builds;
  }

  // Loads at the target time with fsph, and the contact and dashpot forces of
  // the start state. The springs and penalty constraints act through their
  // implicit terms below only: their forces of the start state are left out
  // here so that they are not counted twice.
  boundary_apply_prescribed_loads(target_time, ierr);
  if (ierr != 0) return;
  contact_apply_plane_forces(ierr);
  if (ierr != 0) return;
  contact_accept_multipliers(dt);
  add_applied_force_vectors(w.rhs);
  boundary_add_dashpot_forces(target_time, w.rhs, ierr);
  if (ierr != 0) return;
  if (!array_obtain([&] {
        w.applied = w.rhs;
        w.contact_start = db.global_vectors.fcontact;
      })) {
    error_set(kor_err_solver, "failed to allocate implicit Newmark workspace", ierr);
    return;
  }
  for (std::size_t i = 0; i < w.applied.size() && i < w.contact_start.size(); ++i)
    w.applied.data()[i] -= w.contact_start.data()[i];

  const global_vectors& g = db.global_vectors;
  const double alpha_r = control.rayleigh_alpha_mass;
  const double beta_r = control.rayleigh_beta_stiffness;
  for (int i = 1; i <= db.ndof; ++i)
    w.rhs(i) += g.mass_diag(i) * (a0 * w.u_pred(i));
  if (alpha_r > 0.0)
    for (int i = 1; i <= db.ndof; ++i)
      w.rhs(i) += w.damp_vec(i) * (g.mass_diag(i) * alpha_r);
  if (beta_r > 0.0) {
    csr_saved_matvec(w.kmat, w.k_val_original, w.damp_vec, w.kdamp, ierr);
    if (ierr != 0) return;
    for (int i = 1; i <= db.ndof; ++i)
      w.rhs(i) += beta_r * w.kdamp(i);
  }

  if (kept_matrix) {
    const double* from = linear_matrix.effective.data();
    double* to = w.kmat.val.data();
    for (int k = 0; k < w.kmat.nnz; ++k)
      to[k] = from[k];
  } else {
    const double s_k = 1.0 + a1 * beta_r;
    const double s_m = a0 + a1 * alpha_r;
    if (std::fabs(s_k - 1.0) > smallest_normal)
      for (int k = 1; k <= w.kmat.nnz; ++k)
        w.kmat.val(k) *= s_k;
    add_lumped_mass_diagonal(w.kmat, s_m, ierr);
    if (ierr != 0) return;
    keep_linear_matrix(w, dt, beta, gamma);
  }
  apply_implicit_robin(w.kmat, w.rhs, target_time, ierr);
  if (ierr != 0) return;
  apply_implicit_mpc(w.kmat, w.rhs, ierr);
  if (ierr != 0) return;
  apply_implicit_dirichlet(w.kmat, w.rhs, target_time, ierr);
  if (ierr != 0) return;

  // From here on a failure puts the start state back: never solver output in
  // u beside the old v and a.
  global_vectors& gw = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i)
    gw.u(i) = w.u_pred(i);
  linear_solver_solve(w.kmat, w.rhs, gw.u, max_iter, tol, iter, res_norm, ierr,
                      linear_matrix_profile(w.kmat));
  if (ierr == 0) newmark_linear_finish(dt, gamma, a0, target_time, w, ierr);
  if (ierr != 0) {
    restore_kinematics(w.start);
    return;
  }
  ierr = 0;
}

// ---- Nonlinear step -----------------------------------------------------------------

namespace {

// Work storage and coefficients of one nonlinear step; the destructor
// releases the matrix on every path.
struct newmark_nl_work {
  csr_matrix kmat;
  array1<double> residual, external, rhs_corr, du, u_pred, v_pred;
  array1<double> u_start, v_start, a_start, vhalf_start, u_base, kdamp, damping_force;
  prescribed_motion motion;
  // The step's prescribed increments; moving while the first iteration,
  // their linear response, is still to come.
  array1<std::uint8_t> fixed;
  array1<double> du_prescribed;
  bool moving = false;
  double dt = 0.0;
  double gamma = 0.0;
  double a0 = 0.0;
  double a1 = 0.0;
  double target_time = 0.0;
  ~newmark_nl_work() { assembly_return_pattern(kmat); }
};

// The step's position in the lifecycle record: step = increment = current_step + 1.
void record_step_event(int iteration, int event_id, int reason_id = 0) {
  const int step = control.current_step + 1;
  nl_lifecycle_record_event(step, step, iteration, event_id, reason_id);
}

void begin_newmark_nl_step(double dt, double beta, double gamma, int max_iter, double tol,
                           newmark_nl_work& w, int& ierr) {
  begin_newmark_convergence(dt);
  newmark_linear_validate(dt, beta, gamma, ierr);
  if (ierr != 0) return;
  if (max_iter <= 0) {
    error_set(kor_err_solver, "nonlinear Newmark max_iter must be positive", ierr);
    return;
  }
  if (!(tol > 0.0)) {
    error_set(kor_err_solver, "nonlinear Newmark tolerance must be positive", ierr);
    return;
  }
  w.dt = dt;
  w.gamma = gamma;
  nl_lifecycle_begin_increment(control.current_step + 1, control.current_step + 1);
  error_clear(ierr);
}

bool allocate_nl_work(newmark_nl_work& w) {
  const auto n = static_cast<std::size_t>(db.ndof);
  for (array1<double>* x :
       {&w.residual, &w.external, &w.rhs_corr, &w.du, &w.u_pred, &w.v_pred, &w.u_start, &w.v_start,
        &w.a_start, &w.vhalf_start, &w.u_base, &w.kdamp, &w.damping_force})
    if (!allocate_zero(*x, n)) return false;
  return array_obtain([&] { w.fixed.allocate(n, 0); }) && allocate_zero(w.du_prescribed, n);
}

void newmark_nl_save_state(newmark_nl_work& w) {
  const global_vectors& g = db.global_vectors;
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  const bool with_vhalf = has_ndof(g.vhalf);
  for (std::size_t i = 0; i < n; ++i) {
    w.u_start.data()[i] = g.u.data()[i];
    w.v_start.data()[i] = g.v.data()[i];
    w.a_start.data()[i] = g.a.data()[i];
    w.vhalf_start.data()[i] = with_vhalf ? g.vhalf.data()[i] : 0.0;
  }
}

void newmark_nl_restore_state(const newmark_nl_work& w) {
  global_vectors& g = db.global_vectors;
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  const bool with_vhalf = has_ndof(g.vhalf);
  for (std::size_t i = 0; i < n; ++i) {
    g.u.data()[i] = w.u_start.data()[i];
    g.v.data()[i] = w.v_start.data()[i];
    g.a.data()[i] = w.a_start.data()[i];
    if (with_vhalf) g.vhalf.data()[i] = w.vhalf_start.data()[i];
  }
}

// Coefficients, predictor, and the first iterate: the committed u, with the
// prescribed values at the target time written in when they do not move
// (the corrections keep them: they are 0 there); when they move, the first
// iteration solves for their linear response as nonlinear statics does, so
// that the motion spreads before the materials are updated. The predictor
// fixes the kinematics (a = a0 (u - u_pred)) but is no start for Newton: on
// a stiff, nearly massless model the trapezoidal rule leaves v and a
// oscillating undamped, and u_pred drifts further from the answer every
// step.
void newmark_nl_start(double beta, newmark_nl_work& w, int& ierr) {
  const double dt = w.dt;
  w.a0 = 1.0 / (beta * dt * dt);
  w.a1 = w.gamma / (beta * dt);
  w.target_time = dt + control.current_time;
  global_vectors& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i) {
    w.u_pred(i) = g.u(i) + dt * g.v(i) + dt * dt * (0.5 - beta) * g.a(i);
    w.v_pred(i) = g.v(i) + dt * (1.0 - w.gamma) * g.a(i);
  }
  build_prescribed_motion(w.motion, dt, ierr);
  if (ierr != 0) return;
  nl_prescribed_increments(w.target_time, w.fixed, w.du_prescribed, w.moving, ierr);
  if (ierr != 0 || w.moving) return;
  boundary_apply_dirichlet(w.target_time, ierr);
}

// residual = external - fint - a M - damping_force with prescribed rows 0;
// res_norm its 2-norm, ref_norm the largest of the forces in play: |external|,
// |fint|, the inertia |a M| and the reactions (the prescribed rows' entries
// before the zeroing), with no floor.
void newmark_dynamic_residual(newmark_nl_work& w, double& res_norm, double& ref_norm, int& ierr) {
  const global_vectors& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i)
    w.residual(i) = w.external(i) - g.fint(i) - g.a(i) * g.mass_diag(i) - w.damping_force(i);
  zero_prescribed_residual(w.residual, ierr);
  if (ierr != 0) return;
  double fint_sq = 0.0;
  double inertia_sq = 0.0;
  double reaction_sq = 0.0;
  for (int i = 1; i <= db.ndof; ++i) {
    const double inertia = g.a(i) * g.mass_diag(i);
    fint_sq += g.fint(i) * g.fint(i);
    inertia_sq += inertia * inertia;
    // A free entry that is zero is balanced and adds nothing.
    if (w.residual(i) == 0.0) {
      const double reaction = w.external(i) - g.fint(i) - inertia - w.damping_force(i);
      reaction_sq += reaction * reaction;
    }
  }
  res_norm = nl_vector_norm(w.residual);
  ref_norm = std::fmax(std::fmax(nl_vector_norm(w.external), std::sqrt(fint_sq)),
                       std::fmax(std::sqrt(inertia_sq), std::sqrt(reaction_sq)));
}

// The residual of the current u; kmat ends holding the element stiffness of
// the state, the stiffness part of the next correction's tangent. Before a
// moving step's first iteration that is the stiffness of the committed
// point state, the step taken as one like the last (as in statics).
void newmark_nl_eval_resid(newmark_nl_work& w, double& res_norm, double& ref_norm, int& ierr) {
  newmark_kinematics_from_u(w.dt, w.gamma * w.dt, w.a0, w.u_pred, w.v_pred, w.motion);
  element_compute_internal_force(ierr, w.dt, true);
  if (ierr != 0) return;
  assemble_nonlinear_external(w.target_time, w.external, ierr);
  if (ierr != 0) return;
  if (w.moving) element_state_restore_trial(ierr);
  if (ierr != 0) return;
  const scoped_value<bool> repeat(control.tangent_repeats_last_step,
                                  w.moving || control.tangent_repeats_last_step);
  // The pattern of the last evaluation, or of the last step, serves again
  // while the couplings are the same.
  contact_build_csr_pattern(w.kmat, ierr);
  if (ierr != 0) return;
  assemble_linear_stiffness(w.kmat, ierr);
  if (ierr != 0) return;
  rayleigh_damping_force(w.kmat, w.kmat.val, w.kdamp, w.damping_force, ierr);
  if (ierr != 0) return;
  newmark_dynamic_residual(w, res_norm, ref_norm, ierr);
}

// du from the tangent (1 + a1 betaR) K + (a0 + a1 alphaR) M + the external
// tangent at velocity scale a1, prescribed corrections 0; kmat is released
// on every path (the next evaluation builds it again).
void newmark_nl_solve_corr(newmark_nl_work& w, int max_iter, double tol, int& ierr) {
  const double beta_r = control.rayleigh_beta_stiffness;
  const double s_k = 1.0 + w.a1 * beta_r;
  const double s_m = w.a0 + w.a1 * control.rayleigh_alpha_mass;
  if (std::fabs(s_k - 1.0) > smallest_normal)
    for (int k = 1; k <= w.kmat.nnz; ++k)
      w.kmat.val(k) *= s_k;
  add_lumped_mass_diagonal(w.kmat, s_m, ierr);
  if (ierr == 0) apply_nl_external_tangent(w.kmat, w.target_time, w.a1, ierr);
  if (ierr == 0) {
    for (int i = 1; i <= db.ndof; ++i)
      w.rhs_corr(i) = w.residual(i);
    if (w.moving)
      csr_apply_dirichlet_mask(w.kmat, w.rhs_corr, w.fixed, w.du_prescribed, ierr);
    else
      apply_implicit_dirichlet_zero(w.kmat, w.rhs_corr, ierr);
  }
  if (ierr == 0) {
    // 20 linear iterations per Newton iteration allowed, in 64 bits.
    const long long limit = 20LL * max_iter;
    const int iter_limit = limit > 2147483647LL ? 2147483647 : static_cast<int>(limit);
    int iter = 0;
    double res = 0.0;
    const double solve_tol = w.moving ? nl_motion_solve_tol_factor * tol : tol;
    solve_nl_linear_system(w.kmat, w.rhs_corr, w.du, iter_limit,
                           nl_correction_tolerance(w.rhs_corr, solve_tol), iter, res, ierr);
    if (ierr == 0) check_nl_correction(w.du, ierr);
  }
  assembly_return_pattern(w.kmat);
}

// The residual of a line-search trial u: its own Dirichlet values, the
// material response from the start of the step, a stiffness only for
// stiffness-proportional damping, and the step's kmat untouched.
void evaluate_newmark_trial_residual(newmark_nl_work& w, double& res_norm, double& ref_norm,
                                     int& ierr) {
  res_norm = 0.0;
  ref_norm = 1.0;
  csr_matrix ktmp;
  csr_init(ktmp);
  struct release_on_exit {
    csr_matrix& m;
    ~release_on_exit() { assembly_return_pattern(m); }
  } release{ktmp};
  boundary_apply_dirichlet(w.target_time, ierr);
  if (ierr != 0) return;
  element_state_restore_trial(ierr);
  if (ierr != 0) return;
  newmark_kinematics_from_u(w.dt, w.a1 / w.a0, w.a0, w.u_pred, w.v_pred, w.motion);
  element_compute_internal_force(ierr, w.dt, true);
  if (ierr != 0) return;
  assemble_nonlinear_external(w.target_time, w.external, ierr);
  if (ierr != 0) return;
  if (control.rayleigh_beta_stiffness > 0.0) {
    assembly_build_csr_pattern(ktmp, ierr);
    if (ierr != 0) return;
    assemble_linear_stiffness(ktmp, ierr);
    if (ierr != 0) return;
  }
  rayleigh_damping_force(ktmp, ktmp.val, w.kdamp, w.damping_force, ierr);
  if (ierr != 0) return;
  newmark_dynamic_residual(w, res_norm, ref_norm, ierr);
}

// Backtracking from the full correction; the last trial stays, accepted or
// not (the line search never fails for want of a decrease).
void nonlinear_newmark_line_search(newmark_nl_work& w, double current_res_norm,
                                   double& trial_res_norm, double& trial_ref_norm, int& ierr) {
  trial_res_norm = current_res_norm;
  trial_ref_norm = 1.0;
  double min_alpha = control.line_search_min_alpha;
  if (!(min_alpha > 0.0) || min_alpha > 1.0) min_alpha = 0.125;
  double reduction = control.line_search_reduction;
  if (!(reduction > 0.0) || !(reduction < 1.0)) reduction = 0.5;
  double accept = control.line_search_accept_ratio;
  if (!(accept > 0.0)) accept = 1.0;
  global_vectors& g = db.global_vectors;
  // The residual before the step along the correction (w.residual holds it).
  const double s0 = nl_vector_dot(w.du, w.residual);
  double alpha = 1.0;
  for (;;) {
    for (int i = 1; i <= db.ndof; ++i)
      g.u(i) = w.u_base(i) + alpha * w.du(i);
    evaluate_newmark_trial_residual(w, trial_res_norm, trial_ref_norm, ierr);
    if (ierr != 0) return;
    if (alpha <= min_alpha || line_search_takes(alpha == 1.0, trial_res_norm, current_res_norm,
                                                accept, s0, nl_vector_dot(w.du, w.residual)))
      break;
    double next = alpha * reduction;
    if (next < min_alpha) next = min_alpha;
    if (std::fabs(next - alpha) <= smallest_normal) break;
    alpha = next;
  }
  ierr = 0;
}

void nonlinear_newmark_apply_update(newmark_nl_work& w, double& res_norm, double& ref_norm,
                                    double& trial_res_norm, double& trial_ref_norm, int& ierr) {
  // The linear response to the prescribed motion is taken whole: the
  // residual before it leaves out the prescribed rows, so no trial compares
  // with it.
  if (control.use_line_search && !w.moving) {
    nonlinear_newmark_line_search(w, res_norm, trial_res_norm, trial_ref_norm, ierr);
    if (ierr != 0) return;
    record_line_search_metrics(res_norm, ref_norm, trial_res_norm, trial_ref_norm);
    return;
  }
  global_vectors& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i)
    g.u(i) = g.u(i) + w.du(i);
  boundary_apply_dirichlet(w.target_time, ierr);
}

void apply_newmark_nl_correction(newmark_nl_work& w, int max_iter, double tol, double& res_norm,
                                 double& ref_norm, double& trial_res_norm, double& trial_ref_norm,
                                 int& ierr) {
  w.du.fill(0.0);
  newmark_nl_solve_corr(w, max_iter, tol, ierr);
  if (ierr != 0) return;
  // A body held only by its inertia is set down within reach of its master:
  // the contact then takes over in the next iterations (the prescribed rows
  // are set again by the update).
  const double share = contact_correction_share(w.du, ierr);
  if (ierr != 0) return;
  if (share < 1.0)
    for (int i = 1; i <= db.ndof; ++i)
      w.du(i) *= share;
  record_convergence_correction(nl_vector_norm(w.du), res_norm, ref_norm);
  const global_vectors& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i)
    w.u_base(i) = g.u(i);
  nonlinear_newmark_apply_update(w, res_norm, ref_norm, trial_res_norm, trial_ref_norm, ierr);
}

// Converged: the record marked, the reactions of the last evaluation, kmat
// released.
void finish_newmark_nl_success(newmark_nl_work& w, bool& converged) {
  converged = true;
  mark_convergence_success();
  newmark_reactions(w.external, w.damping_force);
  assembly_return_pattern(w.kmat);
}

// fmid = the internal force halfway along the converged step's increment,
// from the start state; the converged state (u, fint and the trial's point
// state) is then evaluated again and stands as it was. The contact history
// is left as the converged step stored it: its stick points, slip and
// friction work are the step's result, and the elements' force does not
// touch them.
void newmark_midpoint_internal_force(newmark_nl_work& w, array1<double>& fmid, int& ierr) {
  global_vectors& g = db.global_vectors;
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  double* u = g.u.data();
  for (std::size_t i = 0; i < n; ++i) {
    w.u_base.data()[i] = u[i];
    u[i] = 0.5 * (w.u_start.data()[i] + u[i]);
  }
  element_state_restore_trial_points(ierr);
  if (ierr == 0) element_compute_internal_force(ierr, 0.5 * w.dt, true);
  if (ierr == 0)
    for (std::size_t i = 0; i < n; ++i)
      fmid.data()[i] = g.fint.data()[i];
  for (std::size_t i = 0; i < n; ++i)
    u[i] = w.u_base.data()[i];
  if (ierr != 0) return;
  element_state_restore_trial_points(ierr);
  if (ierr == 0) element_compute_internal_force(ierr, w.dt, true);
}

// at_floor: the last iterate stopped at the round-off floor (with its
// residual and floor norms).
void fail_newmark_nl_nonconverged(bool at_floor, double res_norm, double floor_norm, int& ierr) {
  std::string message = "nonlinear Newmark Newton iteration did not converge";
  if (at_floor) message += nl_floor_failure_text(res_norm, floor_norm);
  error_set(kor_err_solver, message, ierr);
  mark_convergence_failure(conv_fail_nonconvergence);
}

} // namespace

namespace {

// external, fint and the damping force of the current state at time, in a
// trial of the integration-point state that is then dropped; free_eq (when
// given) 0 at the prescribed equations.
void newmark_state_forces(double time, array1<double>& external, array1<double>& damping_force,
                          array1<double>* free_eq, int& ierr) {
  const auto n = static_cast<std::size_t>(db.ndof);
  array1<double> kdamp;
  csr_matrix kmat;
  csr_init(kmat);
  struct release_on_exit {
    csr_matrix& m;
    ~release_on_exit() {
      int ignore = 0;
      csr_free(m, ignore);
    }
  } release{kmat};
  if (!allocate_zero(kdamp, n)) {
    error_set(kor_err_solver, "failed to allocate Newmark start workspace", ierr);
    return;
  }
  boundary_apply_dirichlet(time, ierr);
  if (ierr != 0) return;
  // fint of the start state in a trial that is then dropped: the point
  // state stays as committed.
  element_state_begin_trial(ierr);
  if (ierr != 0) return;
  element_compute_internal_force(ierr, 0.0);
  if (ierr == 0) assemble_nonlinear_external(time, external, ierr);
  if (ierr == 0 && control.rayleigh_beta_stiffness > 0.0) {
    assembly_build_csr_pattern(kmat, ierr);
    if (ierr == 0) assemble_linear_stiffness(kmat, ierr);
  }
  if (ierr == 0) rayleigh_damping_force(kmat, kmat.val, kdamp, damping_force, ierr);
  if (ierr == 0 && free_eq != nullptr) zero_prescribed_residual(*free_eq, ierr);
  int code = ierr;
  std::string message;
  if (code != 0) {
    int read_status = 0;
    kor_get_last_error(code, message, read_status);
  }
  int abort_status = 0;
  element_state_abort_trial(abort_status);
  if (code != 0) {
    error_set(code, message, ierr);
    return;
  }
  ierr = abort_status;
}

} // namespace

void newmark_start_acceleration(int& ierr) {
  newmark_linear_validate(1.0, 0.25, 0.5, ierr);
  if (ierr != 0) return;
  const auto n = static_cast<std::size_t>(db.ndof);
  array1<double> external, damping_force, free_eq;
  if (!allocate_zero(external, n) || !allocate_zero(damping_force, n) ||
      !array_obtain([&] { free_eq.allocate(n, 1.0); })) {
    error_set(kor_err_solver, "failed to allocate Newmark start workspace", ierr);
    return;
  }
  newmark_state_forces(control.current_time, external, damping_force, &free_eq, ierr);
  if (ierr != 0) return;
  global_vectors& g = db.global_vectors;
  // A prescribed motion starts at its speed.
  for (std::size_t i = 1; i <= n; ++i)
    g.a(i) = free_eq(i) != 0.0 ? (external(i) - g.fint(i) - damping_force(i)) / g.mass_diag(i)
                               : 0.0;
  ierr = 0;
}

// ---- Energy guard ---------------------------------------------------------------------

namespace {

// The energy balance of the run's accepted steps. Kinetic energy is that of
// the free equations; the works of the external, contact and damping forces
// are taken on every equation by the trapezoid rule over each step's
// displacement increment, and the supports' work is that of the forces the
// prescribed equations take from them (internal plus damping less external
// and contact: their inertia is theirs, as is their kinetic energy, so
// neither counts). With average acceleration the trapezoid works balance
// the kinetic energy exactly at every converged step; numerical damping
// (gamma above 1/2) only takes energy out. The strain energy is the work
// the internal forces do along the increment: the trapezoid where they are
// linear in u, Simpson's rule with their value halfway from the start state
// where an elastic model's bend (newmark_energy_curved); the supports' share
// of it takes the same rule. A plastic model's points add what their
// returns did beyond the trapezoid of their stresses (kor_point_work): the
// booked work is then each point's elastic energy change plus its
// dissipation, which a step too long for the yielding it spans makes
// larger than the motion can pay for. Contact forces are booked as
// the steps applied them (the linear step holds the start state's over the
// step), with which the balance closes whatever they do. But contact is
// passive: its springs, dampers and friction give back at most what they
// took and what they held at the start, so the work they do on the body
// may not grow past that (booked so that a contact opening within a step
// gives back what it held, not its mean force over the whole step:
// newmark_contact_step_work). A held force that pushes a rebound harder than
// the impact came in, or a friction that throws a body it should hold,
// makes the difference.
struct newmark_energy_guard {
  bool active = false;
  bool tripped = false;
  double ke0 = 0.0;
  double w_int = 0.0, w_ext = 0.0, w_sup = 0.0, w_damp = 0.0, w_con = 0.0;
  double w_con_passive = 0.0;           // the contact's work as the contact-only test books it
  double depth = 0.0, next_depth = 0.0; // the deepest penetration of the last state, the next's
  double scale = 0.0;     // the largest of the energies so far
  double worst = 0.0;     // the largest energy made so far
  array1<std::uint8_t> fixed;         // (ndof) 1 at the prescribed equations
  // Of the last accepted state: internal, external (no contact), damping
  // and contact forces, and what the damping's trapezoid has yet to give
  // back of a step that booked less than nothing (newmark_damping_step).
  array1<double> fint, external, damp, contact;
  double damp_debt = 0.0;
  // The same of the step accounted for.
  array1<double> next_fint, next_external, next_damp, next_contact;
  double next_damp_debt = 0.0;
  struct totals {
    double w_int, w_ext, w_sup, w_damp, w_con, scale, made, ke, w_con_passive;
  } next{};
  double ke = 0.0; // of the last accepted state
  // The run started unstrained: its strain energy can be no less than 0,
  // and a rule that books less (a step far too long for a finite rotation)
  // has missed that much of the energy the step made.
  bool stress_free = false;
  // The run started with its prescribed values jumped in while its points
  // were unstrained: the first step's trapezoid starts from the jumped
  // state, which its points' committed paths do not (newmark_energy_guard_start).
  bool jumped_start = false;
  // What the contact held at the start, at most: half its forces times the
  // deepest penetration of the pairs.
  double contact_start = 0.0;
  bool pending = false; // a step accounted for and not yet accepted
  array1<double> k_start;             // element tangent values at the step's start
  array1<double> du, kdu, fmid;
};
newmark_energy_guard guard;

std::string es_text(double x) { return text_trim(fmt_es(x, 12, 5)); }

// Energy made may not pass 5 % of the largest energy so far; the floor keeps
// a model at rest from failing on round-off.
constexpr double energy_made_limit = 0.05;
constexpr double energy_at_rest = 1e-12;

// The damping's work over a step is that of its forces over the step's
// increments on every equation, as every other force's: with the supports
// at rest dt v C v of the step's mean velocity. Its end velocities are no
// measure of it: a stiff, heavily damped mode the step cannot follow rings
// at the step's own period, swinging those velocities while it hardly
// moves, so their power v C v would book a dissipation growing as dt^2.
// The first step after a support's velocity jumps can book less than
// nothing (such modes overshoot the jump and give it back in the next
// step): the dissipation booked never falls, the supports carry the
// difference until the trapezoid has given it back (debt), and they are
// booked what the free equations' share leaves of the damping's work.
void newmark_damping_step(double free_work, double all_work, double& damping, double& support,
                          double& debt) {
  damping = all_work - guard.damp_debt;
  debt = 0.0;
  if (damping < 0.0) {
    debt = -damping;
    damping = 0.0;
  }
  support = damping - free_work;
}

// The failure, naming every energy (with contact in the model, terms that
// are 0 are left out: the message has room for so many); contact that gave
// more than it took is named first.
void newmark_energy_refuse(double ke, double w_int, double w_ext, double w_con, double w_sup,
                           double w_damp, double made, bool by_contact, int& ierr) {
  const bool with_contact = db.ncontact_pair > 0 || db.ncontact_plane > 0 || w_con != 0.0;
  const auto term = [&](const char* name, double value) {
    return with_contact && value == 0.0 ? std::string()
                                        : ", " + std::string(name) + " " + es_text(value);
  };
  std::string text = "implicit Newmark energy balance fails at step " +
                     std::to_string(control.current_step + 1) + ": ";
  if (by_contact) text += "contact forces made " + es_text(made) + "; ";
  text += "kinetic " + es_text(ke) + ", strain energy " + es_text(w_int) + ", external work " +
          es_text(w_ext);
  if (with_contact) text += ", contact work " + es_text(w_con);
  text += term("support work", w_sup) + term("damping work", w_damp) +
          term("starting kinetic", guard.ke0) + ", energy made " + es_text(made);
  error_set(kor_err_solver, text, ierr);
}

// The step's balance: forces of the new state against those kept from the
// last, over u - u_start.
void newmark_energy_account(const newmark_step_forces& f, int& ierr) {
  ierr = 0;
  guard.pending = false;
  if (!guard.active) return;
  const global_vectors& g = db.global_vectors;
  const auto n = static_cast<std::size_t>(db.ndof);
  const double* u0 = f.u_start->data();
  const double* fi1 = f.internal->data();
  const double* fim = f.internal_mid != nullptr ? f.internal_mid->data() : nullptr;
  const double* fe1 = f.external->data();
  const double* fc1 = f.contact != nullptr && f.contact->size() >= n ? f.contact->data() : nullptr;
  const double* fd1 = f.damping_force->data();
  double ke2 = 0.0, d_int = 0.0, d_ext = 0.0, d_sup = 0.0, d_con = 0.0;
  double d_int_fixed = 0.0; // the prescribed equations' share of d_int
  double damp_all = 0.0, damp_free = 0.0;
  newmark_contact_step_work passive;
  for (std::size_t i = 0; i < n; ++i) {
    const double du = g.u.data()[i] - u0[i];
    const double fi = fi1[i];
    const double fe = fe1[i];
    const double fc = fc1 != nullptr ? fc1[i] : 0.0;
    const double fd = fd1[i];
    const double si = fim != nullptr ? (guard.fint.data()[i] + 4.0 * fim[i] + fi) * du / 6.0
                                     : 0.5 * (guard.fint.data()[i] + fi) * du;
    const double se = 0.5 * (guard.external.data()[i] + fe) * du;
    const double sc = 0.5 * (guard.contact.data()[i] + fc) * du;
    const double sd = 0.5 * (guard.damp.data()[i] + fd) * du;
    d_int += si;
    d_ext += se;
    d_con += sc;
    passive.add(guard.contact.data()[i], fc, du);
    damp_all += sd;
    if (guard.fixed.data()[i] != 0) {
      d_sup += si - se - sc;
      d_int_fixed += si;
    } else {
      const double v = g.v.data()[i];
      ke2 += g.mass_diag.data()[i] * v * v;
      damp_free += sd;
    }
    guard.next_fint.data()[i] = fi;
    guard.next_external.data()[i] = fe;
    guard.next_damp.data()[i] = fd;
    guard.next_contact.data()[i] = fc;
  }
  if (f.internal_path_difference != 0.0 && !guard.jumped_start) {
    // The supports took their share of the points' paths as they took of
    // the trapezoid: all of it where they drive a body that stands in
    // equilibrium (its free equations do no work), none where they hold.
    const double fixed_share = std::fabs(d_int_fixed);
    const double free_share = std::fabs(d_int - d_int_fixed);
    d_int += f.internal_path_difference;
    if (fixed_share > 0.0)
      d_sup += f.internal_path_difference * (fixed_share / (fixed_share + free_share));
  }
  double d_damp = 0.0, d_sup_damp = 0.0, damp_debt = 0.0;
  newmark_damping_step(damp_free, damp_all, d_damp, d_sup_damp, damp_debt);
  const double w_int = guard.stress_free ? std::fmax(guard.w_int + d_int, 0.0) : guard.w_int + d_int;
  const double w_ext = guard.w_ext + d_ext;
  const double w_con = guard.w_con + d_con;
  const double w_sup = guard.w_sup + d_sup + d_sup_damp;
  const double w_damp = guard.w_damp + d_damp;
  const double ke = 0.5 * ke2;
  const double made = ke + w_int + w_damp - w_ext - w_con - w_sup - guard.ke0;
  const double scale = std::fmax(
      std::fmax(guard.scale, std::fmax(ke, guard.ke0)),
      std::fmax(std::fmax(std::fabs(w_int), std::fabs(w_ext)),
                std::fmax(std::fmax(std::fabs(w_sup), std::fabs(w_damp)), std::fabs(w_con))));
  const double allowed = energy_made_limit * scale + energy_at_rest;
  const double w_con_passive = guard.w_con_passive + passive.total(guard.depth, ke - guard.ke);
  const double con_made = w_con_passive - guard.contact_start;
  const bool by_contact = con_made > allowed;
  const double shown = std::fmax(made, con_made);
  if (made > allowed || by_contact) {
    guard.tripped = true;
    newmark_energy_refuse(ke, w_int, w_ext, w_con, w_sup, w_damp, shown, by_contact, ierr);
    return;
  }
  guard.next = {w_int, w_ext, w_sup, w_damp, w_con, scale, shown, ke, w_con_passive};
  guard.next_depth = control.convergence_contact_gap_norm;
  guard.next_damp_debt = damp_debt;
  guard.pending = true;
}

// The step accounted for is kept: its forces and energies become the last.
void newmark_energy_accept() {
  if (!guard.active || !guard.pending) return;
  guard.pending = false;
  guard.jumped_start = false;
  std::swap(guard.fint, guard.next_fint);
  std::swap(guard.external, guard.next_external);
  std::swap(guard.damp, guard.next_damp);
  std::swap(guard.contact, guard.next_contact);
  guard.damp_debt = guard.next_damp_debt;
  guard.w_int = guard.next.w_int;
  guard.w_ext = guard.next.w_ext;
  guard.w_sup = guard.next.w_sup;
  guard.w_damp = guard.next.w_damp;
  guard.w_con = guard.next.w_con;
  guard.w_con_passive = guard.next.w_con_passive;
  guard.depth = guard.next_depth;
  guard.scale = guard.next.scale;
  guard.ke = guard.next.ke;
  guard.worst = std::fmax(guard.worst, guard.next.made);
}

// du K du with the values given on kmat's pattern.
double tangent_form(const csr_matrix& kmat, const array1<double>& values) {
  if (values.size() != static_cast<std::size_t>(kmat.nnz) || kmat.nnz <= 0) return 0.0;
  int status = 0;
  csr_saved_matvec(kmat, values, guard.du, guard.kdu, status);
  if (status != 0) {
    error_clear(status);
    return 0.0;
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < guard.du.size(); ++i)
    sum += guard.du.data()[i] * guard.kdu.data()[i];
  return sum;
}

void newmark_energy_keep_start_tangent(const csr_matrix& kmat) {
  if (!guard.active || kmat.nnz <= 0) return;
  if (!array_obtain([&] { guard.k_start = kmat.val; })) guard.k_start = array1<double>();
}

// Whether the internal force of an elastic model bends along the step's
// increment: the element tangents at its two ends (kmat's values and those
// kept at the first iteration) give it different stiffness. A linear
// model's are the same to the bit, and its trapezoid is exact. An elastic
// model's work does not depend on the path, so Simpson's rule along the
// increment gives it; a plastic one's does, and the straight path through
// u is not the one its points took (a pull's free sides would be booked
// the work of a contraction they never made). There the trapezoid books
// what the step's forces did at its ends and each point its own return's
// path beyond it, without an end correction from the tangents, which say
// nothing of a point that yields within the step.
bool newmark_energy_curved(const csr_matrix& kmat, const array1<double>& u_start) {
  if (!guard.active || materials_any_plastic()) return false;
  if (!guard.k_start.has_storage()) return true;
  const global_vectors& g = db.global_vectors;
  for (std::size_t i = 0; i < guard.du.size(); ++i)
    guard.du.data()[i] = g.u.data()[i] - u_start.data()[i];
  return tangent_form(kmat, kmat.val) != tangent_form(kmat, guard.k_start);
}

// No internal force and no stress at any point, shell resultant or layer.
// Whether every point's committed stress is 0.
bool newmark_points_unstrained() {
  const integration_point_state& ip = db.integration_point_state;
  const shell_layer_point_state& layers = db.shell_layer_point_state;
  for (const array2<double>* a : {&ip.stress, &ip.shell_resultant, &layers.shell_layer_stress})
    for (std::size_t i = 0; i < a->size(); ++i)
      if (a->data()[i] != 0.0) return false;
  return true;
}

bool newmark_start_is_unstrained() {
  const global_vectors& g = db.global_vectors;
  for (std::size_t i = 0; i < g.fint.size(); ++i)
    if (g.fint.data()[i] != 0.0) return false;
  return newmark_points_unstrained();
}

} // namespace

void newmark_energy_guard_start(int& ierr) {
  guard.active = false;
  guard.tripped = false;
  guard.pending = false;
  const auto n = static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0);
  array1<double> values;
  if (!array_obtain([&] {
        guard.fixed.allocate(n, 0);
        values.allocate(n, 0.0);
        guard.fint.allocate(n, 0.0);
        guard.external.allocate(n, 0.0);
        guard.damp.allocate(n, 0.0);
        guard.next_fint.allocate(n, 0.0);
        guard.next_external.allocate(n, 0.0);
        guard.next_damp.allocate(n, 0.0);
        guard.contact.allocate(n, 0.0);
        guard.next_contact.allocate(n, 0.0);
        guard.du.allocate(n, 0.0);
        guard.kdu.allocate(n, 0.0);
        guard.fmid.allocate(n, 0.0);
      })) {
    error_set(kor_err_solver, "failed to allocate Newmark energy workspace", ierr);
    return;
  }
  collect_dirichlet_constraints(guard.fixed, values, control.current_time, true, ierr);
  if (ierr != 0) return;
  newmark_state_forces(control.current_time, guard.external, guard.damp, nullptr, ierr);
  if (ierr != 0) return;
  const global_vectors& g = db.global_vectors;
  const bool with_contact = g.fcontact.size() >= n;
  double ke2 = 0.0;
  guard.damp_debt = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    guard.fint.data()[i] = g.fint.data()[i];
    const double fc = with_contact ? g.fcontact.data()[i] : 0.0;
    guard.external.data()[i] -= fc;
    guard.contact.data()[i] = fc;
    if (guard.fixed.data()[i] == 0) ke2 += g.mass_diag.data()[i] * g.v.data()[i] * g.v.data()[i];
  }
  guard.ke0 = 0.5 * ke2;
  guard.ke = guard.ke0;
  guard.stress_free = newmark_start_is_unstrained();
  double contact_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    contact_sum += std::fabs(guard.contact.data()[i]);
  guard.contact_start = 0.5 * contact_sum * control.convergence_contact_gap_norm;
  guard.depth = control.convergence_contact_gap_norm;
  guard.w_int = guard.w_ext = guard.w_sup = guard.w_damp = guard.w_con = 0.0;
  guard.w_con_passive = 0.0;
  guard.scale = guard.ke0;
  // A run that starts with prescribed values present from its start has
  // them written into u before its first step, the points still
  // unstrained: the supports put the jump's strain energy in, 1/2 f . u of
  // the jumped state, which is booked so (without it a body that relaxes
  // from the jump shows a negative strain energy). Its first step's
  // trapezoid starts from the jumped state, while the points' paths start
  // from their committed state: that step books the trapezoid alone.
  guard.jumped_start = false;
  if (control.current_step == 0 && !guard.stress_free && newmark_points_unstrained()) {
    double e2 = 0.0;
    for (std::size_t i = 0; i < n && i < g.u.size(); ++i)
      e2 += g.fint.data()[i] * g.u.data()[i];
    if (e2 > 0.0) {
      guard.w_int = guard.w_sup = 0.5 * e2;
      guard.scale = std::fmax(guard.scale, 0.5 * e2);
      guard.jumped_start = true;
    }
  }
  guard.worst = 0.0;
  guard.active = true;
  ierr = 0;
}

void newmark_energy_guard_stop() { guard.active = false; }

bool newmark_energy_guard_tripped() { return guard.tripped; }

newmark_energies newmark_energy_balance() {
  return {guard.ke, guard.w_int, guard.w_ext, guard.w_con, guard.w_sup, guard.w_damp, guard.ke0};
}

void newmark_energy_worst(double& made, double& scale) {
  made = guard.worst;
  scale = guard.scale;
}

namespace {

// The converged step's share of the energy balance: the external force of
// its last evaluation split into contact and the rest (rhs_corr holds the
// rest, free after convergence), the internal force at its midpoint where
// given, and the plastic points' path difference.
void newmark_nl_book_energy(newmark_nl_work& w, const array1<double>* fmid, double path_difference,
                            int& ierr) {
  const global_vectors& g = db.global_vectors;
  const std::size_t n = static_cast<std::size_t>(db.ndof);
  const bool with_contact = g.fcontact.size() >= n;
  for (std::size_t i = 0; i < n; ++i)
    w.rhs_corr.data()[i] = w.external.data()[i] - (with_contact ? g.fcontact.data()[i] : 0.0);
  newmark_step_forces booked;
  booked.u_start = &w.u_start;
  booked.internal = &g.fint;
  booked.internal_mid = fmid;
  booked.external = &w.rhs_corr;
  booked.contact = with_contact ? &g.fcontact : nullptr;
  booked.damping_force = &w.damping_force;
  booked.internal_path_difference = path_difference;
  newmark_energy_account(booked, ierr);
}

// The plastic points book their path work in the passes of a step the
// guard takes account of; the request is put back as it was found.
struct point_work_books {
  explicit point_work_books(bool on) : previous(point_work_requested()) { point_work_request(on); }
  ~point_work_books() { point_work_request(previous); }
  point_work_books(const point_work_books&) = delete;
  point_work_books& operator=(const point_work_books&) = delete;
  bool previous;
};

} // namespace

void implicit_newmark_nonlinear_step(double dt, double beta, double gamma, int max_iter, double tol,
                                     int& iter_used, double& res_norm, int& ierr) {
  iter_used = 0;
  res_norm = 0.0;
  double ref_norm = 1.0;
  double trial_res_norm = 0.0;
  double trial_ref_norm = 1.0;
  bool converged = false;
  bool at_roundoff = false; // the last correction could not move u
  double previous_res_norm = -1.0; // the residual the last iteration started from
  // Whether that residual had stopped at the round-off floor, with its norms.
  bool at_floor = false;
  double floor_norm = 0.0;
  double at_floor_res_norm = 0.0;
  bool curved = false; // the internal force bends along the step's increment
  const newmark_depth_watch watch(dt);
  const point_work_books books(guard.active && materials_any_plastic());
  double path_difference = 0.0; // of the converged state's pass
  newmark_nl_work w;
  csr_init(w.kmat);
  begin_newmark_nl_step(dt, beta, gamma, max_iter, tol, w, ierr);
  if (ierr != 0) return;

  bool saved = false;
  // Every failure from here on: the two events, the start state back (once
  // it was saved) and the trial aborted; the failure's own status returned.
  const auto reject = [&] {
    record_step_event(iter_used, nlc_event_iteration_result, control.convergence_failure_reason_id);
    record_step_event(iter_used, nlc_event_reject, control.convergence_failure_reason_id);
    if (saved) newmark_nl_restore_state(w);
    int ignore = 0;
    element_state_abort_trial(ignore);
  };
  if (!allocate_nl_work(w)) {
    error_set(kor_err_solver, "failed to allocate nonlinear Newmark workspace", ierr);
    reject();
    return;
  }
  newmark_nl_save_state(w);
  saved = true;
  // The trial opens on the committed u: the predictor and the prescribed
  // values then turn the shell rotations like the corrections do.
  element_state_begin_trial(ierr);
  if (ierr == 0) newmark_nl_start(beta, w, ierr);
  if (ierr != 0) {
    reject();
    return;
  }
  record_step_event(0, nlc_event_trial_begin);

  for (int iter = 1; iter <= max_iter; ++iter) {
    record_step_event(iter, nlc_event_iteration_begin);
    element_state_restore_trial(ierr);
    if (ierr == 0) newmark_nl_eval_resid(w, res_norm, ref_norm, ierr);
    if (ierr != 0) {
      reject();
      return;
    }
    iter_used = iter;
    if (iter == 1) newmark_energy_keep_start_tangent(w.kmat);
    record_convergence_iteration(iter, res_norm, ref_norm, control.convergence_correction_norm);
    if (!w.moving &&
        (nl_residual_converged(res_norm, ref_norm, tol) ||
         nl_residual_within_floor(w.residual, res_norm, previous_res_norm, ref_norm, tol) ||
         nl_converged_at_roundoff(at_roundoff, res_norm))) {
      curved = newmark_energy_curved(w.kmat, w.u_start);
      if (point_work_requested()) path_difference = point_work_total();
      finish_newmark_nl_success(w, converged);
      record_step_event(iter, nlc_event_iteration_result, control.convergence_failure_reason_id);
      break;
    }
    at_floor = nl_residual_at_floor(w.residual, res_norm, previous_res_norm, ref_norm, tol);
    floor_norm = at_floor ? nl_residual_floor_norm(w.residual) : 0.0;
    at_floor_res_norm = res_norm;
    previous_res_norm = res_norm;
    apply_newmark_nl_correction(w, max_iter, tol, res_norm, ref_norm, trial_res_norm,
                                trial_ref_norm, ierr);
    w.moving = false;
    if (ierr != 0) {
      reject();
      return;
    }
    at_roundoff = nl_correction_at_roundoff(w.du, db.global_vectors.u);
    record_step_event(iter, nlc_event_iteration_result, control.convergence_failure_reason_id);
  }
  if (!converged) {
    fail_newmark_nl_nonconverged(at_floor, at_floor_res_norm, floor_norm, ierr);
    reject();
    return;
  }
  if (curved) newmark_midpoint_internal_force(w, guard.fmid, ierr);
  if (ierr == 0) newmark_nl_book_energy(w, curved ? &guard.fmid : nullptr, path_difference, ierr);
  if (ierr != 0) {
    mark_convergence_failure(conv_fail_stopped);
    reject();
    return;
  }
  element_state_commit_trial(ierr);
  if (ierr != 0) {
    reject();
    return;
  }
  newmark_energy_accept();
  contact_accept_multipliers(dt);
  record_step_event(iter_used, nlc_event_commit);
  record_step_event(iter_used, nlc_event_accept);
  ierr = 0;
}

} // namespace kor
