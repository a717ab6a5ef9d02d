/*
 * Turns the boundary items of the model tables into one fixed flag and one value per equation, and
 * eliminates those equations from a sparse system; it also zeroes prescribed components in a
 * residual. An elimination allocates a fresh mask, fills it item by item and component by
 * component, resolves each target to nodes and each node to an equation, and then hands the mask
 * to the sparse matrix code. The residual functions go the same way from target to node to
 * equation, but need no mask. The tables come from the shared db, and errors travel through ierr,
 * which ends the walk.
 */
#include "solver/kor_implicit_constraints.hpp"

#include <new>

#include "base/kor_error.hpp"
#include "boundary/kor_boundary.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// The mask and the residual resolve targets through the same function, so each passes its own
// texts and a message tells which of the two met the unknown name.
constexpr boundary_target_messages implicit_boundary_messages{
    "implicit boundary references unknown node", "implicit boundary references unknown node set",
    "implicit boundary node set contains unknown node"};
constexpr boundary_target_messages nonlinear_boundary_messages{
    "nonlinear boundary references unknown node", "nonlinear boundary references unknown node set",
    "nonlinear boundary node set contains unknown node"};

bool dof_component_valid(int dof_num) {
  return dof_num >= 1 && dof_num <= dofs_per_node;
}

// Builds a fresh mask (fixed set, with values at time unless force_zero) and
// eliminates it. Both arrays live for this call only.
void eliminate_dirichlet(csr_matrix& kmat, array1<double>& rhs, double time, bool force_zero,
                         int& ierr) {
  array1<std::uint8_t> fixed;
  array1<double> values;
  try {
    // A negative ndof would become a huge size in the cast, so it counts as 0.
    // collect_dirichlet_constraints computes the size it expects in the same way.
    fixed.allocate(static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0), 0);
    values.allocate(static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0), 0.0);
  } catch (const std::bad_alloc&) {
    error_set(kor_err_solver, "failed to allocate Dirichlet mask workspace", ierr);
    return;
  }
  collect_dirichlet_constraints(fixed, values, time, force_zero, ierr);
  if (ierr != 0) return;
  csr_apply_dirichlet_mask(kmat, rhs, fixed, values, ierr);
}

} // namespace

// ---- Dirichlet mask and elimination -------------------------------------------------

double implicit_dirichlet_scale(int amp, double time) {
  return boundary_dirichlet_scale(amp, time);
}

void mark_bc_node(array1<std::uint8_t>& fixed, array1<double>& values, int node, int dof_num,
                  double value, int& ierr) {
  ierr = 0;
  const int e = boundary_equation_of(dof_num, node);
  if (e == 0) return;
  // A direct caller may pass arrays of any length; the size test in collect_dirichlet_constraints
  // covers only its own path.
  if (!fixed.in_range(e) || !values.in_range(e)) {
    error_set(kor_err_internal, "Dirichlet dof is outside mask workspace", ierr);
    return;
  }
  fixed(e) = 1;
  values(e) = value;
}

void mark_bc_target(array1<std::uint8_t>& fixed, array1<double>& values, std::string_view target,
                    int dof_num, double value, int& ierr) {
  if (!dof_component_valid(dof_num)) {
    error_set(kor_err_input, "implicit boundary dof is outside 1..6", ierr);
    return;
  }
  boundary_resolve_target(target, false, implicit_boundary_messages, ierr, [&](int node, int& e) {
    mark_bc_node(fixed, values, node, dof_num, value, e);
  });
}

void collect_dirichlet_constraints(array1<std::uint8_t>& fixed, array1<double>& values, double time,
                                   bool force_zero, int& ierr) {
  const std::size_t n = static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0);
  if (fixed.size() != n || values.size() != n) {
    error_set(kor_err_solver, "Dirichlet mask workspace size mismatch", ierr);
    return;
  }
  const auto& bt = db.boundary_table;
  for (int i = 1; i <= db.nbc; ++i) {
    if (!bt.bc_target.in_range(i) || !bt.bc_value.in_range(i) || !bt.bc_amp.in_range(i) ||
        !bt.bc_dof_start.in_range(i) || !bt.bc_dof_end.in_range(i)) {
      error_set(kor_err_input, "boundary item index is out of range", ierr);
      return;
    }
    // An item of value 0.5 with a scale of 0.2 prescribes 0.1 for each component it names.
    const double value =
        force_zero ? 0.0 : bt.bc_value(i) * implicit_dirichlet_scale(bt.bc_amp(i), time);
    // 64-bit loop: an end of INT_MAX must not wrap; the first component
    // outside 1..6 ends the item with its error anyway.
    const std::int64_t last = bt.bc_dof_end(i);
    // An item from 1 to 3 marks components 1, 2 and 3. One from 5 to 9 marks 5 and 6 and stops
    // with the error at 7. A start above the end marks nothing and is no error.
    for (std::int64_t c = bt.bc_dof_start(i); c <= last; ++c) {
      // Any component outside the range is passed on as 0, which mark_bc_target rejects before it
      // looks at the target.
      const int dof_num = dof_component_valid(static_cast<int>(c)) ? static_cast<int>(c) : 0;
      mark_bc_target(fixed, values, bt.bc_target(i), dof_num, value, ierr);
      if (ierr != 0) return;
    }
  }
  ierr = 0;
}

void apply_implicit_dirichlet(csr_matrix& kmat, array1<double>& rhs, double time, int& ierr) {
  eliminate_dirichlet(kmat, rhs, time, false, ierr);
}

void apply_implicit_dirichlet_zero(csr_matrix& kmat, array1<double>& rhs, int& ierr) {
  // The time is a filler here: with force_zero set no scale is evaluated.
  eliminate_dirichlet(kmat, rhs, 0.0, true, ierr);
}

void zero_residual_node(array1<double>& residual, int node, int dof_num, int& ierr) {
  ierr = 0;
  const int e = boundary_equation_of(dof_num, node);
  // Nothing is to be zeroed for a component without an equation, so this counts as success.
  if (e <= 0) return;
  if (!residual.in_range(e)) {
    error_set(kor_err_internal, "Dirichlet dof is outside residual vector", ierr);
    return;
  }
  residual(e) = 0.0;
}

void zero_residual_target(array1<double>& residual, std::string_view target, int dof_num,
                          int& ierr) {
  if (!dof_component_valid(dof_num)) {
    error_set(kor_err_input, "nonlinear boundary dof is outside 1..6", ierr);
    return;
  }
  boundary_resolve_target(target, false, nonlinear_boundary_messages, ierr, [&](int node, int& e) {
    zero_residual_node(residual, node, dof_num, e);
  });
}

} // namespace kor
