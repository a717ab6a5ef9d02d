#include "analysis/kor_solver_implicit_support.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_dload_tangent.hpp"
#include "contact/kor_contact_driver.hpp"
#include "element/kor_element_stiffness.hpp"
#include "mesh/kor_element_topology.hpp"
#include "mesh/kor_database_state.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "boundary/kor_implicit_constraints.hpp"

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
    const int per_node = element_is_shell(text_trim(et.elem_type(e))) ? 6 : 3;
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
  error_record error;
};

// Element matrices held at a time: about 32 MB of slots for any element order.
int stiffness_group(int order) {
  const int by_memory = (4 << 20) / std::max(1, order * order);
  return std::clamp(by_memory, 64, 8192);
}

} // namespace

void assemble_linear_stiffness(csr_matrix& kmat, int& ierr) {
  ierr = 0;
  const auto order = static_cast<std::size_t>(largest_element_order());
  const int group = std::min(stiffness_group(static_cast<int>(order)), std::max(db.nelem, 1));
  std::vector<stiffness_slot> slots;
  if (!array_obtain([&] {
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
  for (int g0 = 1; g0 <= db.nelem; g0 += group) {
    const int g1 = std::min(db.nelem, g0 + group - 1);
    // Solid matrices on all threads, each into its own slot; shells keep
    // their stability statistics and run below on this thread.
#pragma omp parallel for schedule(dynamic, 16) if (g1 - g0 >= 16)
    for (int e = g0; e <= g1; ++e) {
      stiffness_slot& slot = slots[static_cast<std::size_t>(e - g0)];
      slot.error.code = 0;
      // The same rule as the pattern: every element takes part unless its
      // status says it was deleted.
      slot.computed = assembly_element_is_active(e) && et.elem_type.in_range(e) &&
                      element_is_solid(text_trim(et.elem_type(e)));
      if (!slot.computed) continue;
      int status = 0;
      error_capture capture(slot.error);
      element_linear_stiffness(e, slot.dofs, slot.n_dof, slot.ke, status);
    }
    // Scattered in element order, the first failure in element order reported.
    for (int e = g0; e <= g1; ++e) {
      stiffness_slot& slot = slots[static_cast<std::size_t>(e - g0)];
      if (slot.computed && slot.error.code != 0) {
        error_set(slot.error.code, slot.error.message, ierr);
        return;
      }
      if (!slot.computed) {
        if (!assembly_element_is_active(e)) continue;
        element_linear_stiffness(e, slot.dofs, slot.n_dof, slot.ke, ierr);
        if (ierr != 0) return;
      }
      assembly_add_element_matrix(kmat, slot.dofs, slot.n_dof, slot.ke, ierr);
      if (ierr != 0) return;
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
      zero_residual_target(residual, bc.bc_target(i), c, ierr);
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

} // namespace kor
