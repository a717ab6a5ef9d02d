#include "analysis/kor_solver_newmark.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "contact/kor_contact_driver.hpp"
#include "element/kor_element_internal.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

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

// a = a0 (u - u_pred), v = v_pred + gamma dt a, vhalf = v - dt a / 2 on every
// equation. Returns whether u is finite throughout (x - x is 0 only then).
bool newmark_kinematics_from_u(double dt, double gamma_dt, double a0, const array1<double>& u_pred,
                               const array1<double>& v_pred) {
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

// freaction = damping_force + (fint + a M) - external, where allocated.
void newmark_reactions(const array1<double>& external, const array1<double>& damping_force) {
  global_vectors& g = db.global_vectors;
  if (!has_ndof(g.freaction)) return;
  for (int i = 1; i <= db.ndof; ++i)
    g.freaction(i) = damping_force(i) + (g.fint(i) + g.a(i) * g.mass_diag(i)) - external(i);
}

// Work storage of one linear step; the destructor releases the matrix.
struct newmark_linear_work {
  csr_matrix kmat;
  array1<double> rhs, external, u_pred, v_pred, damp_vec, kdamp, damping_force;
  array1<double> k_val_original;
  kinematic_copy start;
  ~newmark_linear_work() {
    int ignore = 0;
    csr_free(kmat, ignore);
  }
};

void newmark_linear_finish(double dt, double gamma, double a0, double target_time,
                           newmark_linear_work& w, int& ierr) {
  if (!newmark_kinematics_from_u(dt, gamma * dt, a0, w.u_pred, w.v_pred)) {
    error_set(kor_err_solver,
              "implicit Newmark solution is not finite at step " +
                  std::to_string(control.current_step + 1),
              ierr);
    return;
  }
  boundary_apply_dirichlet(target_time, ierr);
  if (ierr != 0) return;
  element_compute_internal_force(ierr, dt);
  if (ierr != 0) return;
  // The whole external vector of the new state: the reactions balance the
  // spring and constraint forces as they now stand.
  assemble_nonlinear_external(target_time, w.external, ierr);
  if (ierr != 0) return;
  rayleigh_damping_force(w.kmat, w.k_val_original, w.kdamp, w.damping_force, ierr);
  if (ierr != 0) return;
  newmark_reactions(w.external, w.damping_force);
  ierr = 0;
}

} // namespace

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

void implicit_advance_newmark_linear(double dt, double beta, double gamma, int max_iter,
                                     double tol, int& iter, double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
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
  double a0 = 0.0;
  double a1 = 0.0;
  double target_time = 0.0;
  newmark_linear_predict(dt, beta, gamma, w.u_pred, w.v_pred, w.damp_vec, a0, a1, target_time);

  assembly_build_csr_pattern(w.kmat, ierr);
  if (ierr != 0) return;
  assemble_linear_stiffness(w.kmat, ierr);
  if (ierr != 0) return;
  if (!array_obtain([&] { w.k_val_original = w.kmat.val; })) {
    error_set(kor_err_solver, "failed to allocate Newmark stiffness copy", ierr);
    return;
  }

  // Loads at the target time with fsph, and the contact and dashpot forces of
  // the start state. The springs and penalty constraints act through their
  // implicit terms below only: their forces of the start state are left out
  // here so that they are not counted twice.
  boundary_apply_prescribed_loads(target_time, ierr);
  if (ierr != 0) return;
  contact_apply_plane_forces(ierr);
  if (ierr != 0) return;
  add_applied_force_vectors(w.rhs);
  boundary_add_dashpot_forces(target_time, w.rhs, ierr);
  if (ierr != 0) return;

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

  const double s_k = 1.0 + a1 * beta_r;
  const double s_m = a0 + a1 * alpha_r;
  if (std::fabs(s_k - 1.0) > smallest_normal)
    for (int k = 1; k <= w.kmat.nnz; ++k)
      w.kmat.val(k) *= s_k;
  add_lumped_mass_diagonal(w.kmat, s_m, ierr);
  if (ierr != 0) return;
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
  linear_solver_solve(w.kmat, w.rhs, gw.u, max_iter, tol, iter, res_norm, ierr);
  if (ierr == 0) newmark_linear_finish(dt, gamma, a0, target_time, w, ierr);
  if (ierr != 0) {
    restore_kinematics(w.start);
    return;
  }
  ierr = 0;
}

void implicit_newmark_nonlinear_step(double /*dt*/, double /*beta*/, double /*gamma*/,
                                     int /*max_iter*/, double /*tol*/, int& iter_used,
                                     double& res_norm, int& ierr) {
  iter_used = 0;
  res_norm = 0.0;
  error_set(kor_err_solver, "nonlinear Newmark step is not available", ierr);
}

} // namespace kor
