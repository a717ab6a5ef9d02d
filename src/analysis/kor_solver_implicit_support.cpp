#include "analysis/kor_solver_implicit_support.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_log.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_scoped_value.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_dload_tangent.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_pattern.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_stiffness.hpp"
#include "element/kor_shell_finite_element.hpp"
#include "element/kor_shell_rotation.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr_diagnostics.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// Order of the largest element matrix of the model: the entry clears the
// whole buffer it is given for every element, so a buffer of the model's own
// largest element (24 x 24 for a brick model) instead of the 120 x 120 bound
// keeps that clearing from dominating the assembly. Types the entry does not
// know are refused by it before any size matters.
int largest_element_order() {
  const auto& et = db.element_table;
  int order = 1;
  for (int e = 1; e <= db.nelem; ++e) {
    if (!et.elem_type.in_range(e) || !et.elem_nnode.in_range(e)) return max_elem_dof;
    const int per_node = element_code_is_shell(database_element_type(e)) ? 6 : 3;
    const int n = et.elem_nnode(e);
    if (n < 0 || n > max_elem_dof / per_node) return max_elem_dof;
    order = std::max(order, per_node * n);
  }
  return order;
}

} // namespace

namespace {

// One element's matrix as the parallel pass leaves it for the ordered scatter.
struct stiffness_slot {
  array1<int> dofs;
  array2<double> ke;
  int n_dof = 0;
  bool computed = false;
  bool finite_shell = false; // records its drilling in the stability statistics
  double drilling = 0.0;
  bool scatter = false;
  error_record error;
};

// The first failure of one row range of the scatter: element, row in it.
struct scatter_failure {
  int elem = 0;
  int row = 0;
  error_record error;
};

// Element matrices held at a time: about 4 MB of slots for any element order
// (at least 64); more would only add to the peak memory beside the matrix.
int stiffness_group(int order) {
  const int by_memory = (1 << 19) / std::max(1, order * order);
  return std::clamp(by_memory, 64, 8192);
}

} // namespace

void assemble_linear_stiffness(csr_matrix& kmat, int& ierr) {
  ierr = 0;
  const auto order = static_cast<std::size_t>(largest_element_order());
  const int group = std::min(stiffness_group(static_cast<int>(order)), std::max(db.nelem, 1));
  std::vector<stiffness_slot> slots;
  std::vector<scatter_failure> failures;
  if (!array_obtain([&] {
        failures.resize(static_cast<std::size_t>(std::max(1, parallel_max_threads())));
        slots.resize(static_cast<std::size_t>(group));
        for (stiffness_slot& s : slots) {
          s.dofs.allocate(order, 0);
          s.ke.allocate(order, order, 0.0);
        }
      })) {
    error_set(kor_err_solver, "failed to allocate implicit element stiffness workspace", ierr);
    return;
  }
  const auto& et = db.element_table;
  // The stress rotation's tangent makes the solids' matrices unsymmetric;
  // past nl_rotation_tangent_limit a CG request keeps its symmetric matrix
  // (the dense solver or GMRES on the unsymmetric one costs more there than
  // the iterations it saves).
  const bool cg_keeps_symmetry = control.linear_solver_method == lsolver_cg &&
                                 !control.shell_finite_strain_requested &&
                                 db.ndof > nl_rotation_tangent_limit;
  const scoped_value<bool> rotation_tangent(control.solid_rotation_tangent,
                                            control.solid_rotation_tangent && !cg_keeps_symmetry);
  // The finite S4 tangents run on all threads too: their directors' trial
  // rotations are brought up to date here, once, and their stability
  // statistics recorded below in element order.
  const bool finite_shells = control.shell_finite_strain_requested;
  if (finite_shells) {
    shell_rotation_sync_trial(ierr);
    if (ierr != 0) return;
    shell4_finite_prepare_pass(ierr);
    if (ierr != 0) return;
  }
  for (int g0 = 1; g0 <= db.nelem; g0 += group) {
    const int g1 = std::min(db.nelem, g0 + group - 1);
    // Solid matrices on all threads, each into its own slot; the small-strain
    // shells keep their stability statistics and run below on this thread.
#pragma omp parallel for schedule(dynamic, 16) if (g1 - g0 >= 16)
    for (int e = g0; e <= g1; ++e) {
      stiffness_slot& slot = slots[static_cast<std::size_t>(e - g0)];
      slot.error.code = 0;
      // The same rule as the pattern: every element takes part unless its
      // status says it was deleted.
      const bool active = assembly_element_is_active(e) && et.elem_type.in_range(e);
      const element_type_code type = active ? database_element_type(e) : elem_type_unknown;
      slot.finite_shell = active && finite_shells && type == elem_type_s4;
      slot.computed = active && (element_code_is_solid(type) || slot.finite_shell);
      if (!slot.computed) continue;
      int status = 0;
      error_capture capture(slot.error);
      if (slot.finite_shell) {
        // Cleared as element_linear_stiffness clears its outputs.
        slot.dofs.fill(0);
        slot.ke.fill(0.0);
        shell4_finite_element_tangent(e, slot.dofs, slot.n_dof, slot.ke, slot.drilling, status);
      } else
        element_linear_stiffness(e, slot.dofs, slot.n_dof, slot.ke, status);
    }
    // In element order: the failures of the parallel pass, the matrices of
    // the other elements on this thread. The first element that fails or
    // whose matrix would fail its checks ends the part scattered in parallel.
    int cut = g1 + 1;
    error_record compute_error;
    for (int e = g0; e <= g1 && cut > g1; ++e) {
      stiffness_slot& slot = slots[static_cast<std::size_t>(e - g0)];
      slot.scatter = false;
      if (slot.computed && slot.error.code != 0) {
        compute_error = slot.error;
        cut = e;
        break;
      }
      if (!slot.computed) {
        if (!assembly_element_is_active(e)) continue;
        int status = 0;
        error_capture capture(compute_error);
        element_linear_stiffness(e, slot.dofs, slot.n_dof, slot.ke, status);
        if (status != 0) {
          if (compute_error.code == 0) compute_error.code = status;
          cut = e;
          break;
        }
      }
      if (slot.computed && slot.finite_shell) shell4_finite_record_stability(e, slot.drilling);
      if (!assembly_element_matrix_valid(slot.dofs, slot.n_dof, slot.ke)) {
        cut = e;
        break;
      }
      slot.scatter = true;
    }
    // Each thread adds the rows of its own range, every element in element
    // order: each entry receives its terms in the order of the serial loop
    // whatever the number of ranges.
    const int lanes = std::max(1, std::min(parallel_max_threads(), db.ndof));
    for (scatter_failure& f : failures)
      f = scatter_failure{};
#pragma omp parallel for schedule(static, 1) if (lanes > 1 && cut - g0 >= 64)
    for (int lane = 0; lane < lanes; ++lane) {
      const int row_first = static_cast<int>(static_cast<std::int64_t>(db.ndof) * lane / lanes) + 1;
      const int row_last =
          static_cast<int>(static_cast<std::int64_t>(db.ndof) * (lane + 1) / lanes);
      scatter_failure& f = failures[static_cast<std::size_t>(lane)];
      error_capture capture(f.error);
      for (int e = g0; e < cut && f.elem == 0; ++e) {
        const stiffness_slot& slot = slots[static_cast<std::size_t>(e - g0)];
        if (!slot.scatter) continue;
        int status = 0;
        assembly_add_element_rows(kmat, slot.dofs, slot.n_dof, slot.ke, row_first, row_last, f.row,
                                  status);
        if (status != 0) f.elem = e;
      }
    }
    // The failure the serial loop meets first: the lowest element, its lowest row.
    const scatter_failure* first = nullptr;
    for (const scatter_failure& f : failures)
      if (f.elem != 0 && (first == nullptr || f.elem < first->elem ||
                          (f.elem == first->elem && f.row < first->row)))
        first = &f;
    if (first != nullptr) {
      error_set(first->error.code, first->error.message, ierr);
      return;
    }
    if (cut <= g1) {
      if (compute_error.code != 0) {
        error_set(compute_error.code, compute_error.message, ierr);
        return;
      }
      // Its own checks report the element's fault.
      const stiffness_slot& slot = slots[static_cast<std::size_t>(cut - g0)];
      assembly_add_element_matrix(kmat, slot.dofs, slot.n_dof, slot.ke, ierr);
      if (ierr != 0) return;
      error_set(kor_err_internal, "element matrix failed its assembly checks", ierr);
      return;
    }
  }
}

void add_lumped_mass_diagonal(csr_matrix& kmat, double scale, int& ierr) {
  const array1<double>& mass = db.global_vectors.mass_diag;
  if (!mass.has_storage()) {
    error_set(kor_err_internal, "mass vector is not allocated", ierr);
    return;
  }
  ierr = 0;
  for (int i = 1; i <= db.ndof; ++i) {
    // A mass vector shorter than ndof counts as zero beyond its end; the
    // diagonal entry is still required.
    const double m = mass.in_range(i) ? mass(i) : 0.0;
    csr_add_value(kmat, i, i, scale * m, ierr);
    if (ierr != 0) return;
  }
}

void csr_saved_matvec(const csr_matrix& kmat, const array1<double>& values, const array1<double>& x,
                      array1<double>& y, int& ierr) {
  if (kmat.nnz < 0 || values.size() != static_cast<std::size_t>(kmat.nnz)) {
    error_set(kor_err_solver, "saved CSR value size mismatch", ierr);
    return;
  }
  if (kmat.nrow < 0 || kmat.ncol < 0 || x.size() != static_cast<std::size_t>(kmat.ncol) ||
      y.size() != static_cast<std::size_t>(kmat.nrow)) {
    error_set(kor_err_solver, "saved CSR matvec vector size mismatch", ierr);
    return;
  }
  // The pattern arrays must back the counts before they are walked.
  if (kmat.nrow > 0 && (kmat.row_ptr.size() != static_cast<std::size_t>(kmat.nrow) + 1 ||
                        kmat.col_ind.size() != static_cast<std::size_t>(kmat.nnz))) {
    error_set(kor_err_solver, "CSR matrix is not allocated", ierr);
    return;
  }
  ierr = 0;
  csr_multiply_values(kmat, values.data(), x.data(), y.data());
}

void assemble_nonlinear_external(double time, array1<double>& external, int& ierr) {
  if (external.size() != static_cast<std::size_t>(db.ndof < 0 ? 0 : db.ndof)) {
    error_set(kor_err_solver, "nonlinear external vector size is inconsistent with ndof", ierr);
    return;
  }
  boundary_apply_prescribed_loads(time, ierr);
  if (ierr != 0) return;
  boundary_apply_robin_forces(time, ierr);
  if (ierr != 0) return;
  boundary_apply_mpc_forces(ierr);
  if (ierr != 0) return;
  contact_apply_plane_forces(ierr);
  if (ierr != 0) return;
  external.fill(0.0);
  add_applied_force_vectors(external);
  ierr = 0;
}

void add_applied_force_vectors(array1<double>& target) {
  const global_vectors& g = db.global_vectors;
  for (const array1<double>* f : {&g.fext, &g.fsph, &g.fcontact}) {
    if (!f->has_storage()) continue;
    const std::size_t n = f->size() < target.size() ? f->size() : target.size();
    for (std::size_t i = 0; i < n; ++i)
      target.data()[i] += f->data()[i];
  }
}

void zero_prescribed_residual(array1<double>& residual, int& ierr) {
  if (residual.size() != static_cast<std::size_t>(db.ndof < 0 ? 0 : db.ndof)) {
    error_set(kor_err_solver, "nonlinear residual size is inconsistent with ndof", ierr);
    return;
  }
  ierr = 0;
  const boundary_table& bc = db.boundary_table;
  for (int i = 1; i <= db.nbc; ++i) {
    if (!bc.bc_target.in_range(i) || !bc.bc_dof_start.in_range(i) || !bc.bc_dof_end.in_range(i))
      continue;
    for (int c = bc.bc_dof_start(i); c <= bc.bc_dof_end(i); ++c) {
      zero_residual_target(residual, bc.bc_target(i), c, ierr, boundary_kept_bc_target(i));
      if (ierr != 0) return;
    }
  }
}

void zero_fixed_rhs(array1<double>& rhs, const array1<std::uint8_t>& fixed) {
  const std::size_t n = rhs.size() < fixed.size() ? rhs.size() : fixed.size();
  for (std::size_t i = 1; i <= n; ++i)
    if (fixed(static_cast<std::int64_t>(i)) != 0) rhs(static_cast<std::int64_t>(i)) = 0.0;
}

void clear_implicit_dynamic_vectors() {
  global_vectors& g = db.global_vectors;
  db_fill(0.0, g.v, g.a, g.vhalf);
}

reference_configuration_scope::reference_configuration_scope()
    : finite_rotation_requested_(control.shell_finite_strain_requested, false),
      rotation_tangent_(control.solid_rotation_tangent, false) {}

// ---- Nonlinear external tangent ------------------------------------------------------

void apply_nl_external_tangent(csr_matrix& kmat, double time, double velocity_scale, int& ierr) {
  dload_apply_tangent(kmat, time, ierr);
  if (ierr != 0) return;
  apply_nl_robin_tangent(kmat, time, velocity_scale, ierr);
  if (ierr != 0) return;
  apply_nl_mpc_tangent(kmat, ierr);
  if (ierr != 0) return;
  contact_apply_plane_tangent(kmat, velocity_scale, ierr);
}

// ---- Residual and convergence record -------------------------------------------------

namespace {

// The work matrix of one correction, released on every path.
struct correction_matrix {
  csr_matrix kmat;
  correction_matrix() { csr_init(kmat); }
  ~correction_matrix() { assembly_return_pattern(kmat); }
};

bool has_ndof_entries(const array1<double>& v) {
  return v.size() == static_cast<std::size_t>(db.ndof < 0 ? 0 : db.ndof);
}

} // namespace

double nl_vector_norm(const array1<double>& v) {
  const double* p = v.data();
  const std::size_t n = v.size();
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    s += p[i] * p[i];
  return std::sqrt(s);
}

bool nl_residual_converged(double res_norm, double ref_norm, double tol) {
  if (res_norm <= tol * ref_norm) return true;
  return ref_norm >= 0.0 && !(ref_norm > smallest_normal) && res_norm <= smallest_normal;
}

bool nl_correction_at_roundoff(const array1<double>& du, const array1<double>& u) {
  double du_max = 0.0;
  double u_max = 0.0;
  const std::size_t n = du.size() < u.size() ? du.size() : u.size();
  for (std::size_t i = 0; i < n; ++i) {
    du_max = std::fmax(du_max, std::fabs(du.data()[i]));
    u_max = std::fmax(u_max, std::fabs(u.data()[i]));
  }
  constexpr double epsilon = 2.220446049250313e-16;
  return std::isfinite(du_max) && u_max > 0.0 && du_max <= nl_roundoff_ulps * epsilon * u_max;
}

bool nl_converged_at_roundoff(bool correction_at_roundoff, double res_norm) {
  return correction_at_roundoff && std::isfinite(res_norm);
}

namespace {

// The floor of the residual summed over its sources, and whether the last
// failed increment stopped at it.
struct residual_floor_state {
  array1<double> floor;
  bool failure_at_floor = false;
};

residual_floor_state& residual_floor_store() {
  static residual_floor_state state;
  return state;
}

// The residual's round-off floor, equation by equation, for a residual of n
// entries: the sum of the floors of its sources, each of the state its last
// evaluation left. Today one source: the elements (element_force_floor, the
// finite S4's strains from positions). A further source of round-off that
// does not shrink with the load (contact forces formed from positions) adds
// its own term here, entry by entry. Null without any source, or without
// room for the sum: then no residual passes by the floor.
const double* nl_residual_floor(std::size_t n) {
  const array1<double>& elements = element_force_floor();
  if (!elements.has_storage() || elements.size() != n) return nullptr;
  array1<double>& floor = residual_floor_store().floor;
  if ((!floor.has_storage() || floor.size() != n) && !array_obtain([&] {
        floor.release();
        floor.allocate(n, 0.0);
      }))
    return nullptr;
  double* f = floor.data();
  const double* fe = elements.data();
  for (std::size_t i = 0; i < n; ++i)
    f[i] = fe[i];
  return f;
}

// The norm of what the residual leaves beyond multiple x the floor, equation
// by equation; -1 without a floor.
double residual_beyond_floor(const array1<double>& residual, double multiple) {
  const std::size_t n = residual.size();
  const double* f = nl_residual_floor(n);
  if (f == nullptr) return -1.0;
  const double* r = residual.data();
  double excess_sq = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double excess = std::fabs(r[i]) - multiple * f[i];
    if (excess > 0.0) excess_sq += excess * excess;
  }
  return std::sqrt(excess_sq);
}

bool beyond_floor_within(double excess, double ref_norm, double tol) {
  return excess >= 0.0 && std::isfinite(excess) && std::isfinite(ref_norm) &&
         excess <= tol * ref_norm;
}

} // namespace

// Still falling: Newton gains on the round-off it would be said to sit on.
bool residual_still_falling(double res_norm, double previous_res_norm) {
  return !(previous_res_norm >= 0.0) || res_norm < nl_floor_stall_ratio * previous_res_norm;
}

bool nl_residual_within_floor(const array1<double>& residual, double res_norm,
                              double previous_res_norm, double ref_norm, double tol) {
  if (residual_still_falling(res_norm, previous_res_norm)) return false;
  return beyond_floor_within(residual_beyond_floor(residual, nl_floor_multiple), ref_norm, tol);
}

bool nl_residual_at_floor(const array1<double>& residual, double res_norm,
                          double previous_res_norm, double ref_norm, double tol) {
  if (residual_still_falling(res_norm, previous_res_norm)) return false;
  return beyond_floor_within(residual_beyond_floor(residual, nl_floor_stall_multiple), ref_norm,
                             tol);
}

double nl_residual_floor_norm(const array1<double>& residual) {
  const std::size_t n = residual.size();
  const double* f = nl_residual_floor(n);
  if (f == nullptr) return 0.0;
  const double* r = residual.data();
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (r[i] != 0.0) s += f[i] * f[i];
  return std::sqrt(s);
}

std::string nl_floor_failure_text(double res_norm, double floor_norm) {
  residual_floor_store().failure_at_floor = true;
  return ": the residual stopped at the round-off floor (residual " +
         text_trim(fmt_es(res_norm, 12, 5)) + ", floor " + text_trim(fmt_es(floor_norm, 12, 5)) +
         ")";
}

bool nl_last_failure_at_floor() {
  return residual_floor_store().failure_at_floor;
}

double nl_vector_dot(const array1<double>& x, const array1<double>& y) {
  const double* p = x.data();
  const double* q = y.data();
  const std::size_t n = x.size() < y.size() ? x.size() : y.size();
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    s += p[i] * q[i];
  return s;
}

bool line_search_takes(bool full_step, double trial_norm, double current_norm, double accept_ratio,
                       double s0, double s) {
  if (!std::isfinite(trial_norm) || !std::isfinite(s)) return false;
  if (trial_norm <= accept_ratio * current_norm) return true;
  constexpr double slope_ratio = 0.8;
  if (std::fabs(s) <= slope_ratio * std::fabs(s0)) return true;
  return full_step && s0 > 0.0 && s > 0.0;
}

void static_residual_norms(double target_time, double dt_inc, array1<double>& residual,
                           array1<double>& external, double& res_norm, double& ref_norm,
                           int& ierr) {
  if (!has_ndof_entries(residual)) {
    error_set(kor_err_solver, "nonlinear residual size is inconsistent with ndof", ierr);
    return;
  }
  element_compute_internal_force(ierr, dt_inc);
  if (ierr != 0) return;
  assemble_nonlinear_external(target_time, external, ierr);
  if (ierr != 0) return;
  const array1<double>& fint = db.global_vectors.fint;
  const std::size_t n = residual.size();
  const std::size_t nf = fint.size() < n ? fint.size() : n;
  double* r = residual.data();
  const double* ext = external.data();
  const double* fi = fint.data();
  for (std::size_t i = 0; i < nf; ++i)
    r[i] = ext[i] - fi[i];
  for (std::size_t i = nf; i < n; ++i)
    r[i] = ext[i];
  zero_prescribed_residual(residual, ierr);
  if (ierr != 0) return;
  // The reactions: the entries the zeroing cleared (a free entry that is
  // zero has external = fint and adds nothing).
  double reaction_sq = 0.0;
  for (std::size_t i = 0; i < nf; ++i)
    if (r[i] == 0.0) reaction_sq += (fi[i] - ext[i]) * (fi[i] - ext[i]);
  const double res = nl_vector_norm(residual);
  double ref = nl_vector_norm(external);
  if (fint.has_storage()) {
    const double fn = nl_vector_norm(fint);
    if (fn > ref) ref = fn;
  }
  const double reaction = std::sqrt(reaction_sq);
  if (reaction > ref) ref = reaction;
  res_norm = res;
  ref_norm = ref;
  ierr = 0;
}

void static_eval_residual(double target_time, double dt_inc, array1<double>& residual,
                          array1<double>& external, double& res_norm, double& ref_norm, int& ierr) {
  static_residual_norms(target_time, dt_inc, residual, external, res_norm, ref_norm, ierr);
  if (ierr != 0) return;
  update_convergence_metrics(res_norm, ref_norm);
}

void update_convergence_metrics(double res_norm, double ref_norm) {
  run_controls& c = control;
  c.convergence_rel_resid_norm = ref_norm > smallest_normal ? res_norm / ref_norm : res_norm;
  // The contact driver's own update: the gap norm (the deepest pair
  // penetration, 0 without a number to take) and the combined norm.
  contact_update_convergence_gap();
  c.convergence_total_resid_norm = res_norm;
  c.convergence_force_resid_norm = res_norm;
  c.convergence_contact_resid_norm = c.convergence_contact_gap_norm;
  c.convergence_cons_resid_norm = 0.0;
}

void mark_convergence_failure(int failure_code, int reason_id) {
  control.convergence_converged = false;
  control.convergence_status_code = convergence_status_failed;
  control.convergence_failure_code = failure_code;
  control.convergence_failure_reason_id = reason_id;
}

void mark_convergence_failure(int failure_code) {
  const int reason = failure_code == conv_fail_nonconvergence &&
                             control.linear_solver_last_status == ls_status_failed
                         ? nfail_linear_solve
                         : convergence_reason_from_failure(failure_code);
  mark_convergence_failure(failure_code, reason);
}

void mark_convergence_success() {
  control.convergence_converged = true;
  control.convergence_status_code = convergence_status_converged;
  control.convergence_failure_code = conv_fail_none;
  control.convergence_failure_reason_id = nfail_none;
}

void record_line_search_metrics(double& res_norm, double& ref_norm, double trial_res_norm,
                                double trial_ref_norm) {
  res_norm = trial_res_norm;
  ref_norm = trial_ref_norm;
  control.convergence_residual_norm = res_norm;
  update_convergence_metrics(res_norm, ref_norm);
}

void record_convergence_correction(double correction_norm, double res_norm, double ref_norm) {
  control.convergence_correction_norm = correction_norm;
  update_convergence_metrics(res_norm, ref_norm);
}

void record_convergence_iteration(int iter, double res_norm, double ref_norm,
                                  double correction_norm) {
  control.convergence_iteration = iter;
  control.convergence_residual_norm = res_norm;
  control.convergence_correction_norm = correction_norm;
  update_convergence_metrics(res_norm, ref_norm);
  control.convergence_converged = false;
}

namespace {

void open_convergence_record(int increment, double dt) {
  residual_floor_store().failure_at_floor = false;
  run_controls& c = control;
  c.convergence_increment = increment;
  c.convergence_iteration = 0;
  c.convergence_residual_norm = 0.0;
  c.convergence_rel_resid_norm = 0.0;
  c.convergence_correction_norm = 0.0;
  c.convergence_contact_gap_norm = 0.0;
  c.convergence_combined_norm = 0.0;
  c.convergence_total_resid_norm = 0.0;
  c.convergence_force_resid_norm = 0.0;
  c.convergence_contact_resid_norm = 0.0;
  c.convergence_cons_resid_norm = 0.0;
  c.convergence_arc_resid_norm = 0.0;
  c.convergence_material_fail_count = 0;
  c.convergence_last_dt = dt;
  c.convergence_converged = false;
  c.convergence_status_code = convergence_status_iterating;
  c.convergence_failure_code = conv_fail_none;
  c.convergence_failure_reason_id = nfail_none;
}

} // namespace

void begin_static_convergence(int increment_id, double dt_inc) {
  open_convergence_record(increment_id, dt_inc);
  control.nlc_last_damping = 1.0;
  control.nlc_last_merit_ratio = 0.0;
  control.nlc_last_rejections = 0;
  control.nlc_last_trust_adjust = nlc_adj_none;
}

void begin_newmark_convergence(double dt) {
  open_convergence_record(control.current_step + 1, dt);
}

// ---- Stage trace -----------------------------------------------------------------------

namespace {

// The first line of the trace that could not be written, for the run to
// fail with; no later line is tried.
std::string& trace_failure_store() {
  static std::string failure;
  return failure;
}

} // namespace

void trace_nonlinear_stage(std::string_view stage) {
  const std::string& path = control.nonlinear_trace_file;
  if (text_trim_right(path).empty() || !trace_failure_store().empty()) return;
  const double seconds = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  errno = 0;
  std::ofstream file(path, std::ios::out | std::ios::app);
  if (file)
    file << text_trim_right(stage) << ',' << fmt_es(seconds, 16, 8) << ','
         << fmt_i0(control.current_step) << ',' << fmt_es(control.current_time, 16, 8) << '\n';
  if (file) file.close();
  if (!file)
    trace_failure_store() = "failed to write nonlinear trace file " + path + ": " +
                            std::strerror(errno != 0 ? errno : EIO);
}

bool trace_nonlinear_failed(std::string& message) {
  message = trace_failure_store();
  return !message.empty();
}

void trace_nonlinear_reset() { trace_failure_store().clear(); }

// ---- Newton correction and the linear-solver chain ------------------------------------

namespace {

// The correction solve; prescribed corrections du_prescribed at the
// equations fixed marks when given, 0 at every prescribed equation otherwise.
void solve_correction(double target_time, const array1<double>& residual,
                      const array1<std::uint8_t>* fixed, const array1<double>* du_prescribed,
                      array1<double>& rhs_corr, array1<double>& du, int max_iter, double tol,
                      int& ierr) {
  const auto ndof = static_cast<std::size_t>(db.ndof < 0 ? 0 : db.ndof);
  if (residual.size() < ndof || rhs_corr.size() != ndof || du.size() != ndof ||
      (fixed != nullptr && (fixed->size() != ndof || du_prescribed->size() != ndof))) {
    error_set(kor_err_solver, "nonlinear correction vector size is inconsistent with ndof", ierr);
    return;
  }
  correction_matrix work;
  csr_matrix& kmat = work.kmat;
  trace_nonlinear_stage("pattern_begin");
  contact_build_csr_pattern(kmat, ierr);
  if (ierr != 0) return;
  trace_nonlinear_stage("pattern_done");
  trace_nonlinear_stage("stiffness_begin");
  assemble_linear_stiffness(kmat, ierr);
  if (ierr != 0) return;
  trace_nonlinear_stage("stiffness_done");
  apply_nl_external_tangent(kmat, target_time, 0.0, ierr);
  if (ierr != 0) return;
  for (std::size_t i = 0; i < ndof; ++i)
    rhs_corr.data()[i] = residual.data()[i];
  if (fixed != nullptr)
    csr_apply_dirichlet_mask(kmat, rhs_corr, *fixed, *du_prescribed, ierr);
  else
    apply_implicit_dirichlet_zero(kmat, rhs_corr, ierr);
  if (ierr != 0) return;
  const int limit = nl_linear_iteration_limit(max_iter);
  int iter = 0;
  double res_norm = 0.0;
  trace_nonlinear_stage("linear_begin");
  solve_nl_linear_system(kmat, rhs_corr, du, limit, nl_correction_tolerance(rhs_corr, tol), iter,
                         res_norm, ierr);
  trace_nonlinear_stage("linear_done");
  if (ierr == 0) check_nl_correction(du, ierr);
}

} // namespace

void static_solve_correction(double target_time, const array1<double>& residual,
                             array1<double>& rhs_corr, array1<double>& du, int max_iter, double tol,
                             int& ierr) {
  solve_correction(target_time, residual, nullptr, nullptr, rhs_corr, du, max_iter, tol, ierr);
}

void static_solve_motion_correction(double target_time, const array1<double>& residual,
                                    const array1<std::uint8_t>& fixed,
                                    const array1<double>& du_prescribed, array1<double>& rhs_corr,
                                    array1<double>& du, int max_iter, double tol, int& ierr) {
  solve_correction(target_time, residual, &fixed, &du_prescribed, rhs_corr, du, max_iter, tol,
                   ierr);
}

double nl_correction_tolerance(const array1<double>& rhs, double tol) {
  const double b = nl_vector_norm(rhs);
  const double scaled = b < 1.0 ? tol * b : tol;
  return scaled > smallest_normal ? scaled : (tol > smallest_normal ? smallest_normal : tol);
}

int nl_linear_iteration_limit(int max_iter) {
  if (control.nonlinear_linear_iter_limit > 0) return control.nonlinear_linear_iter_limit;
  const long long per_equation = 50LL * (db.ndof > 1 ? db.ndof : 1);
  const long long per_newton = 20LL * max_iter;
  const long long limit = per_equation > per_newton ? per_equation : per_newton;
  return limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
}

bool select_nonlinear_linear_solver(const csr_matrix& kmat, int method, int preconditioner,
                                    int& active_method, bool& auto_gmres, csr_profile* profile) {
  active_method = method;
  auto_gmres = false;
  if (method != lsolver_cg) return false;
  int status = 0;
  bool analysed = false;
  if (!control.shell_finite_strain_requested) {
    // CG needs a symmetric matrix: an unsymmetric one (a sliding contact's
    // friction) goes the way of the finite-rotation tangent.
    csr_profile own;
    csr_profile& p = profile != nullptr ? *profile : own;
    csr_analyze(kmat, p, status);
    analysed = status == 0;
    if (status != 0 || p.class_id >= csr_class_symmetric) {
      error_clear(status);
      return analysed;
    }
  }
  error_clear(status);
  // The finite-rotation tangent is unsymmetric and badly conditioned: the
  // dense solver, which works along the band of the matrix, is the faster
  // way while its band fits; GMRES above that.
  if (db.ndof > nl_dense_first_limit || !linear_solver_dense_fits(kmat)) {
    linear_solver_configure(lsolver_gmres, preconditioner, status);
    if (status != 0) return analysed;
    active_method = lsolver_gmres;
    auto_gmres = true;
  } else {
    linear_solver_configure(lsolver_dense, preconditioner, status);
    if (status != 0) return analysed;
    active_method = lsolver_dense;
  }
  return analysed;
}

namespace {

void copy_values(const array1<double>& from, array1<double>& to) {
  const std::size_t n = from.size() < to.size() ? from.size() : to.size();
  for (std::size_t i = 0; i < n; ++i)
    to.data()[i] = from.data()[i];
}

std::string method_name(int method) {
  switch (method) {
  case lsolver_cg:
    return "CG";
  case lsolver_bicgstab:
    return "BiCGSTAB";
  case lsolver_gmres:
    return "GMRES";
  case lsolver_dense:
    return "dense";
  default:
    return "unknown";
  }
}

// The methods a chain ran, in order, how the last one ended, and the work
// its Krylov attempts may still spend.
struct chain_record {
  std::vector<int> tried;
  bool dense_refused = false; // the dense band did not fit in memory
  bool budgeted = false;
  double work_left = 0.0;
  double best_relative = -1.0; // the smallest true relative residual an attempt left
  int best_method = 0;          // the attempt that left it
};

void note_attempt(chain_record& record, int method, int iter, const csr_matrix& kmat, int ierr) {
  record.tried.push_back(method);
  const double reached = control.linear_solver_relative_resid;
  if (record.best_relative < 0.0 || reached < record.best_relative) {
    record.best_relative = reached;
    record.best_method = method;
  }
  if (method == lsolver_dense) {
    if (ierr == kor_err_internal) record.dense_refused = true;
    return;
  }
  if (record.budgeted)
    record.work_left -= static_cast<double>(iter) * linear_solver_iteration_work(kmat, method);
}

// Fewest iterations a Krylov attempt of the chain is given.
constexpr int chain_min_iterations = 100;

// The Krylov attempts of a chain that ends in a dense solve spend together
// about the work of that solve: past it the dense solver is the cheaper way
// to the answer. Each attempt still gets a few iterations, so that a method
// that fails at once leaves the next one its chance.
int attempt_limit(const csr_matrix& kmat, int method, int iter_limit, const chain_record& record) {
  if (method == lsolver_dense || !record.budgeted) return iter_limit;
  const double per_iteration = linear_solver_iteration_work(kmat, method);
  double allowed = per_iteration > 0.0 ? std::floor(record.work_left / per_iteration) : 0.0;
  if (allowed < chain_min_iterations) allowed = chain_min_iterations;
  return allowed < static_cast<double>(iter_limit) ? static_cast<int>(allowed) : iter_limit;
}

// One retry of the chain: the initial guess back, the error store cleared,
// the method configured and solved. A refused configuration leaves ierr as
// it was and returns its own status in config_status.
void chain_attempt(csr_matrix& kmat, const array1<double>& rhs, const array1<double>& x_saved,
                   array1<double>& x, int method, int preconditioner, int iter_limit, double tol,
                   int& iter, double& res_norm, int& config_status, chain_record& record,
                   int& ierr) {
  copy_values(x_saved, x);
  int cleared = 0;
  error_clear(cleared);
  config_status = 0;
  linear_solver_configure(method, preconditioner, config_status);
  if (config_status != 0) return;
  linear_solver_solve(kmat, rhs, x, attempt_limit(kmat, method, iter_limit, record), tol, iter,
                      res_norm, ierr);
  note_attempt(record, method, iter, kmat, ierr);
}

// The retries after a failed first attempt of configured CG; the diagonally
// shifted dense solves last when regularize is set.
void cg_fallback_chain(csr_matrix& kmat, const array1<double>& rhs, const array1<double>& x_saved,
                       array1<double>& x, int active_method, int preconditioner, int iter_limit,
                       double tol, int& iter, double& res_norm, bool regularize,
                       chain_record& record, int& ierr) {
  int config_status = 0;
  if (active_method != lsolver_gmres) {
    chain_attempt(kmat, rhs, x_saved, x, lsolver_gmres, preconditioner, iter_limit, tol, iter,
                  res_norm, config_status, record, ierr);
    if (config_status != 0) {
      ierr = config_status;
      return;
    }
    if (ierr == 0) return;
  }
  // A refused BiCGSTAB or dense configuration skips that attempt.
  chain_attempt(kmat, rhs, x_saved, x, lsolver_bicgstab, preconditioner, iter_limit, tol, iter,
                res_norm, config_status, record, ierr);
  if (ierr == 0) return;
  chain_attempt(kmat, rhs, x_saved, x, lsolver_dense, preconditioner, iter_limit, tol, iter,
                res_norm, config_status, record, ierr);
  if (ierr == 0 || !regularize) return;
  // The memory rule refuses every dense attempt alike: no shifted retries.
  if (config_status == 0 && ierr == kor_err_internal) return;
  solve_nl_dense_regularized(kmat, rhs, x_saved, x, iter_limit, tol, iter, res_norm, ierr);
}

// The chain of solve_nl_linear_system, with or without its regularized last
// resort, noting the methods it ran.
void solve_through_chain(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                         int iter_limit, double tol, int& iter, double& res_norm, bool regularize,
                         chain_record& record, int& ierr) {
  int method = 0;
  int preconditioner = 0;
  linear_solver_get_settings(method, preconditioner, ierr);
  if (ierr != 0) return;
  array1<double> x_saved;
  if (!array_obtain([&] { x_saved.allocate(x.size()); })) {
    error_set(kor_err_solver, "failed to allocate nonlinear linear-solver fallback workspace",
              ierr);
    return;
  }
  copy_values(x, x_saved);

  int active_method = method;
  bool auto_gmres = false;
  csr_profile profile; // the first attempt's matrix is the one analysed for it
  const bool analysed = select_nonlinear_linear_solver(kmat, method, preconditioner, active_method,
                                                       auto_gmres, &profile);
  // Only a chain limits its attempts; a method the user chose alone runs to
  // the limit.
  record.work_left = method == lsolver_cg ? linear_solver_dense_work(kmat) : 0.0;
  record.budgeted = record.work_left > 0.0;
  linear_solver_solve(kmat, rhs, x, attempt_limit(kmat, active_method, iter_limit, record), tol,
                      iter, res_norm, ierr, analysed ? &profile : nullptr);
  note_attempt(record, active_method, iter, kmat, ierr);
  if (ierr != 0 && method == lsolver_cg)
    cg_fallback_chain(kmat, rhs, x_saved, x, active_method, preconditioner, iter_limit, tol, iter,
                      res_norm, regularize, record, ierr);

  int restore = 0;
  linear_solver_configure(method, preconditioner, restore);
  if (restore != 0 && ierr == 0) ierr = restore;
}

// "CG, GMRES, BiCGSTAB and dense".
std::string method_list(const std::vector<int>& methods) {
  std::string text;
  for (std::size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) text += i + 1 == methods.size() ? " and " : ", ";
    text += method_name(methods[i]);
  }
  return text;
}

} // namespace

void solve_nl_linear_system(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                            int iter_limit, double tol, int& iter, double& res_norm, int& ierr) {
  chain_record record;
  solve_through_chain(kmat, rhs, x, iter_limit, tol, iter, res_norm, true, record, ierr);
}

void solve_linear_static_system(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                                int iter_limit, double tol, int& iter, double& res_norm,
                                int& ierr) {
  chain_record record;
  solve_through_chain(kmat, rhs, x, iter_limit, tol, iter, res_norm, false, record, ierr);
  if (record.tried.empty()) return;
  const std::string solver = method_name(record.tried.back());
  if (ierr == 0) {
    std::vector<int> failed(record.tried.begin(), record.tried.end() - 1);
    log_info("linear static system solved by " + solver +
             (failed.empty() ? std::string() : " after " + method_list(failed) + " failed") +
             " in " + std::to_string(iter) + (solver == "dense" ? " equations" : " iterations"));
    return;
  }
  // Every method failed: name them, keep the last one's reason, the residual
  // reached and what may help. A failure on the numbers says the model may
  // lack supports; one of memory or configuration keeps its own code.
  int code = 0;
  std::string reason;
  int read_status = 0;
  kor_get_last_error(code, reason, read_status);
  std::string hint;
  if (record.tried.size() == 1 && record.tried.front() != lsolver_cg &&
      control.linear_solver_method != lsolver_cg)
    hint = "; the model may lack supports, or the default --linear-solver cg falls back to the "
           "other methods";
  else if (record.dense_refused || record.tried.back() != lsolver_dense)
    hint = "; the model may lack supports, or try --linear-solver gmres --linear-precond ilu0";
  else
    hint = "; the model may lack supports (the stiffness matrix is singular)";
  const bool numeric = code == 0 || code == kor_err_solver;
  const int failed_code = numeric ? kor_err_mesh : code;
  std::string reached;
  if (record.best_relative >= 0.0)
    reached = "; true relative residual " +
              text_trim(fmt_es(record.best_relative, 12, 5)) + " against " +
              text_trim(fmt_es(linear_solver_required_residual(record.best_method, tol), 12, 5));
  int status = 0;
  error_set(failed_code,
            "linear static solve failed with " + method_list(record.tried) + " (" +
                text_trim_right(reason) + ")" + reached + hint,
            status);
  ierr = failed_code;
}

void check_nl_correction(const array1<double>& x, int& ierr) {
  // The model's size: the diagonal of its reference bounding box.
  const array2<double>& c = db.node_table.coord0;
  double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
  for (int node = 1; node <= db.nnode; ++node)
    for (int d = 1; d <= 3; ++d) {
      const double v = c(d, node);
      if (node == 1 || v < lo[d - 1]) lo[d - 1] = v;
      if (node == 1 || v > hi[d - 1]) hi[d - 1] = v;
    }
  double diag2 = 0.0;
  for (int d = 0; d < 3; ++d)
    diag2 += (hi[d] - lo[d]) * (hi[d] - lo[d]);
  const double size = diag2 > 0.0 ? std::sqrt(diag2) : 1.0;
  const double limit = nl_correction_size_ratio * size;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = x.data()[i];
    if (!std::isfinite(v) || std::fabs(v) > limit) {
      error_set(kor_err_solver,
                "nonlinear correction is not finite or far beyond the model size "
                "(singular tangent?)",
                ierr);
      return;
    }
  }
  ierr = 0;
}

void solve_nl_dense_regularized(csr_matrix& kmat, const array1<double>& rhs,
                                const array1<double>& x_saved, array1<double>& x, int iter_limit,
                                double tol, int& iter, double& res_norm, int& ierr) {
  if (!kmat.val.has_storage()) {
    error_set(kor_err_solver, "regularized dense fallback requires allocated CSR values", ierr);
    return;
  }
  array1<double> values_saved;
  if (!array_obtain([&] { values_saved.allocate(kmat.val.size()); })) {
    error_set(kor_err_solver, "failed to allocate regularized dense fallback workspace", ierr);
    return;
  }
  copy_values(kmat.val, values_saved);
  double base = 1.0;
  for (std::size_t k = 0; k < values_saved.size(); ++k) {
    const double m = std::fabs(values_saved.data()[k]);
    if (m > base) base = m;
  }
  double shift = 0.0;
  for (int k = 1; k <= 5; ++k) {
    copy_values(values_saved, kmat.val);
    // 1e-12, 1e-10, 1e-8, 1e-6, 1e-4 times the base.
    shift = std::pow(10.0, 2.0 * (k - 7)) * base;
    add_csr_diagonal_shift(kmat, shift, ierr);
    if (ierr != 0) break;
    copy_values(x_saved, x);
    error_clear(ierr);
    linear_solver_configure(lsolver_dense, lprecond_none, ierr);
    if (ierr != 0) break;
    linear_solver_solve(kmat, rhs, x, iter_limit, tol, iter, res_norm, ierr);
    // Success, or the memory rule, which no shift changes.
    if (ierr == 0 || ierr == kor_err_internal) break;
  }
  if (ierr != 0) {
    copy_values(values_saved, kmat.val);
    return;
  }
  // A solution of the shifted, possibly singular, system: a success to be
  // seen in the log.
  log_warning("regularized dense fallback solved with diagonal shift " +
              text_trim(fmt_es(shift, 12, 5)));
}

void add_csr_diagonal_shift(csr_matrix& kmat, double shift, int& ierr) {
  for (int i = 1; i <= kmat.nrow; ++i) {
    bool found = false;
    for (int k = kmat.row_ptr(i); k < kmat.row_ptr(i + 1); ++k) {
      if (kmat.col_ind(k) == i) {
        kmat.val(k) += shift;
        found = true;
        break;
      }
    }
    if (!found) {
      error_set(kor_err_solver, "regularized dense fallback requires CSR diagonal entries", ierr);
      return;
    }
  }
  ierr = 0;
}

// ---- Trust region and increment sizing -------------------------------------------------

namespace {

// A shrink factor outside (0, 1) acts as 0.5.
double valid_shrink(double factor) {
  return factor > 0.0 && factor < 1.0 ? factor : 0.5;
}

double at_least(double x, double lo) {
  return x > lo ? x : lo;
}

double at_most(double x, double hi) {
  return x < hi ? x : hi;
}

} // namespace

void apply_static_trust_region(array1<double>& du, double raw_norm, double& scale, int& ierr) {
  run_controls& c = control;
  scale = 1.0;
  const double rmin = at_least(c.nlc_trust_min_radius, smallest_normal);
  double r = c.nlc_trust_radius;
  if (!(r > 0.0)) r = at_least(raw_norm, rmin);
  r = at_least(r, rmin);
  if (c.nlc_trust_max_radius > 0.0) r = at_most(r, at_least(c.nlc_trust_max_radius, rmin));
  c.nlc_last_trust_radius = r;
  c.nlc_next_trust_radius = r;
  c.nlc_last_trust_adjust = nlc_adj_keep;
  if (raw_norm > smallest_normal && raw_norm > r) {
    scale = r / raw_norm;
    for (double& x : du)
      x *= scale;
    c.nlc_last_trust_adjust = nlc_adj_shrink;
  }
  c.nlc_last_damping = scale;
  c.nlc_trust_radius = r;
  ierr = 0;
}

void update_static_trust_region(double current_res_norm, double trial_res_norm,
                                double damping_factor, double region_scale, int rejection_count,
                                bool descent, int& ierr) {
  run_controls& c = control;
  double accept = c.nlc_trust_accept_ratio;
  accept = accept > 1.0 ? 1.0 : (accept > 0.0 ? accept : 0.0);
  const double good = at_least(at_most(c.nlc_trust_good_ratio, 1.0), accept);
  const double shrink = valid_shrink(c.nlc_trust_shrink_factor);
  // The linear model predicts the residual (1 - s) |r| after the fraction s
  // of the Newton step: a shortened step that does what it can is good.
  const double fraction = at_least(
      at_most(at_most(damping_factor, 1.0) * at_most(region_scale, 1.0), 1.0), smallest_normal);
  const double rho = current_res_norm > smallest_normal
                         ? (current_res_norm - trial_res_norm) / (current_res_norm * fraction)
                         : 1.0;
  c.nlc_last_merit_ratio = rho;
  c.nlc_last_damping = damping_factor * region_scale;
  c.nlc_last_rejections = rejection_count;
  const double rmin = at_least(c.nlc_trust_min_radius, smallest_normal);
  const double r = at_least(c.nlc_last_trust_radius, rmin);
  const double shrunk = at_least(r * shrink, rmin);
  if (trial_res_norm > 1.000000000001 * current_res_norm && !descent) {
    c.nlc_trust_radius = shrunk;
    c.nlc_next_trust_radius = shrunk;
    c.nlc_last_trust_adjust = nlc_adj_shrink;
    error_set(kor_err_solver, "trust-region damped Newton failed to reduce residual merit", ierr);
    return;
  }
  int decision = nlc_adj_keep;
  double radius = r;
  if (rho < accept || rejection_count > 0 || damping_factor < 0.999999999999) {
    decision = nlc_adj_shrink;
    radius = shrunk;
  } else if (rho >= good) {
    decision = nlc_adj_grow;
    radius = r * at_least(c.nlc_trust_growth_factor, 1.0);
  }
  if (c.nlc_trust_max_radius > 0.0)
    radius = at_most(radius, at_least(c.nlc_trust_max_radius, rmin));
  radius = at_least(radius, rmin);
  c.nlc_trust_radius = radius;
  c.nlc_next_trust_radius = radius;
  c.nlc_last_trust_adjust = decision;
  ierr = 0;
}

void static_increment_bounds(double final_time, double start_time, double dt_inc, double time_tol,
                             double& dt_min_eff, double& dt_max_eff) {
  const double span = std::fabs(final_time - start_time);
  const double lo =
      control.static_min_increment > 0.0 ? control.static_min_increment : 1e-8 * std::fabs(dt_inc);
  dt_min_eff = at_least(lo, time_tol);
  const double hi = control.static_max_increment > 0.0 ? control.static_max_increment : span;
  dt_max_eff = at_least(dt_min_eff, at_most(hi, span));
}

double initial_adaptive_dt(double final_time, double dt_inc, double dt_min_eff, double dt_max_eff) {
  double d = at_most(std::fabs(dt_inc), dt_max_eff);
  if (control.static_initial_increment > 0.0) d = at_most(control.static_initial_increment, d);
  const double remaining = final_time - control.current_time;
  return at_least(at_most(remaining, d), at_most(dt_min_eff, remaining));
}

int static_target_newton() {
  const int target = control.nlc_target_newton;
  return target == 6 && control.nonlinear_continuation_method == nlc_arc_disp ? 12 : target;
}

void adapt_static_next_dt(int iter_inc, double dt_done, double dt_min_eff, double dt_max_eff,
                          double remaining_time, double& dt_next) {
  run_controls& c = control;
  if (!(remaining_time > 0.0)) {
    dt_next = 0.0;
    c.nlc_next_target_dt = 0.0;
    c.nlc_last_adjust = nlc_adj_keep;
    return;
  }
  const double shrink = valid_shrink(c.nlc_shrink_factor);
  const int target = static_target_newton();
  const int low = target / 2 > 1 ? target / 2 : 1;
  const int high = target + low > low + 1 ? target + low : low + 1;
  double dt = dt_done;
  if (iter_inc <= low) {
    dt = dt_done * at_least(c.nlc_growth_factor, 1.0);
    c.nlc_last_adjust = nlc_adj_grow;
  } else if (iter_inc >= high) {
    dt = dt_done * shrink;
    c.nlc_last_adjust = nlc_adj_shrink;
  } else {
    c.nlc_last_adjust = nlc_adj_keep;
  }
  dt_next = at_most(at_least(at_most(dt_min_eff, remaining_time), at_most(dt_max_eff, dt)),
                    remaining_time);
  c.nlc_next_target_dt = dt_next;
}

double nonlinear_static_load_fraction(double time, double start_time, double final_time) {
  const double span = final_time - start_time;
  if (span <= smallest_normal) return 1.0;
  const double f = (time - start_time) / span;
  return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

} // namespace kor
