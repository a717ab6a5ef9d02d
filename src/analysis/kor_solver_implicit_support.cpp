#include "analysis/kor_solver_implicit_support.hpp"

#include <algorithm>
#include <cerrno>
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
#include "base/kor_parallel.hpp"
#include "base/kor_scoped_value.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_dload_tangent.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "contact/kor_contact.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_stiffness.hpp"
#include "element/kor_shell_finite_element.hpp"
#include "element/kor_shell_rotation.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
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

void nl_prescribed_increments(double target_time, array1<std::uint8_t>& fixed,
                              array1<double>& du_prescribed, bool& moving, int& ierr) {
  moving = false;
  collect_dirichlet_constraints(fixed, du_prescribed, target_time, false, ierr);
  if (ierr != 0) return;
  const array1<double>& u = db.global_vectors.u;
  const std::size_t n = fixed.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (fixed.data()[i] == 0) {
      du_prescribed.data()[i] = 0.0;
      continue;
    }
    du_prescribed.data()[i] -= u.data()[i];
    if (du_prescribed.data()[i] != 0.0) moving = true;
  }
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
