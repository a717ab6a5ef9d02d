/*
 * Brings prescribed displacements, linear constraint equations and springs to ground into a sparse
 * system. Prescribed values are first gathered from the boundary items into a mask and a value
 * array over the equations, and the system is then eliminated with both. Constraint equations and
 * springs are instead added as penalty or stiffness terms, in one form that also fills the
 * right-hand side and one that touches the matrix alone. The tables and equation numbers come from
 * the shared db, which has to be complete before these calls. Loops stop at the first nonzero
 * ierr, and what was added before it stays.
 */
#include "boundary/kor_implicit_constraints.hpp"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "boundary/kor_dload_tangent.hpp"

namespace kor {

namespace {

constexpr boundary_target_messages implicit_boundary_messages{
    "implicit boundary references unknown node", "implicit boundary references unknown node set",
    "implicit boundary node set contains unknown node"};
constexpr boundary_target_messages nonlinear_boundary_messages{
    "nonlinear boundary references unknown node", "nonlinear boundary references unknown node set",
    "nonlinear boundary node set contains unknown node"};

constexpr boundary_target_messages implicit_robin_messages{
    "implicit Robin references unknown node", "implicit Robin references unknown node set",
    "implicit Robin node set contains unknown node"};
constexpr boundary_target_messages nl_robin_messages{
    "nonlinear Robin tangent references unknown node",
    "nonlinear Robin tangent references unknown node set",
    "nonlinear Robin tangent node set contains unknown node"};

// Messages of the two forms of a constraint equation.
struct mpc_messages {
  const char* range_invalid;
  const char* penalty_not_positive;
};
constexpr mpc_messages implicit_mpc_messages{"implicit MPC equation term range is invalid",
                                             "implicit MPC penalty must be positive"};
constexpr mpc_messages tangent_mpc_messages{"nonlinear MPC tangent term range is invalid",
                                            "nonlinear MPC tangent penalty must be positive"};

bool dof_component_valid(int dof_num) {
  return dof_num >= 1 && dof_num <= dofs_per_node;
}

// Builds a fresh mask (fixed set, with values at time unless force_zero) and
// eliminates it. Both arrays live for this call only.
void eliminate_dirichlet(csr_matrix& kmat, array1<double>& rhs, double time, bool force_zero,
                         int& ierr) {
  array1<std::uint8_t> fixed;
  array1<double> values;
  // A negative equation count is taken as zero, because converting it directly to an unsigned size
  // would give a huge length.
  const auto n = static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0);
  // Both allocations share one guard, so the failure of either is reported before kmat or rhs has
  // been touched.
  if (!array_obtain([&] {
        fixed.allocate(n, 0);
        values.allocate(n, 0.0);
      })) {
    error_set(kor_err_solver, "failed to allocate Dirichlet mask workspace", ierr);
    return;
  }
  // The mask is completed before the elimination starts, so a bad boundary item leaves the matrix
  // and the right-hand side unchanged.
  collect_dirichlet_constraints(fixed, values, time, force_zero, ierr);
  if (ierr != 0) return;
  csr_apply_dirichlet_mask(kmat, rhs, fixed, values, ierr);
}

bool rhs_has_ndof_entries(const array1<double>& rhs, int& ierr) {
  // An exact match is required, not just enough room: a vector of another length does not belong
  // to the current equation numbering.
  if (rhs.size() == static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0)) return true;
  error_set(kor_err_solver, "implicit constraint right-hand side size mismatch", ierr);
  return false;
}

// p c c^T into kmat (and p rhs c into rhs when given) for equation eqn. Every
// term is resolved into eqs first, in term order, so a bad term adds nothing
// of its equation; the first bad term is the one reported.
void add_mpc_equation(csr_matrix& kmat, array1<double>* rhs, int eqn, const mpc_messages& msg,
                      std::vector<int>& eqs, int& ierr) {
  const auto& mt = db.mpc_table;
  if (eqn < 1 || eqn > db.nmpc || !mt.mpc_start.in_range(eqn) || !mt.mpc_count.in_range(eqn) ||
      !mt.mpc_rhs.in_range(eqn) || !mt.mpc_penalty.in_range(eqn)) {
    error_set(kor_err_input, msg.range_invalid, ierr);
    return;
  }
  // The range is computed in 64 bits so that start plus count cannot wrap. Start 5 with count 3
  // covers terms 5 to 7. A count of zero puts last just before first, which passes the check and
  // adds nothing.
  const std::int64_t first = mt.mpc_start(eqn);
  const std::int64_t last = first + mt.mpc_count(eqn) - 1;
  if (first < 1 || last > db.nmpc_term) {
    error_set(kor_err_input, msg.range_invalid, ierr);
    return;
  }
  const double p = mt.mpc_penalty(eqn);
  // Written as a negated comparison so that a NaN penalty is refused along with zero and negative
  // ones.
  if (!(p > 0.0)) {
    error_set(kor_err_input, msg.penalty_not_positive, ierr);
    return;
  }
  // Checked before the first entry is added, so that a wrong vector length leaves the matrix
  // untouched.
  if (rhs != nullptr && !rhs_has_ndof_entries(*rhs, ierr)) return;
  eqs.clear();
  for (std::int64_t k = first; k <= last; ++k) {
    int g = 0;
    mpc_term_global_dof(static_cast<int>(k), g, ierr);
    if (ierr != 0) return;
    eqs.push_back(g);
  }
  const double rhs_p = mt.mpc_rhs(eqn) * p;
  for (std::size_t i = 0; i < eqs.size(); ++i) {
    const int gi = eqs[i];
    // A term without an equation is left out of both sides, as if its displacement were zero; the
    // other terms still count.
    if (gi < 1) continue;
    const double ci = mt.mpc_coeff(first + static_cast<std::int64_t>(i));
    // The penalty form minimises p/2 (c u - rhs)^2. For u1 - u2 = 0.5 with p = 1000 the right-hand
    // side receives +500 and -500, the two diagonals +1000 each and the two couplings -1000 each.
    if (rhs != nullptr) (*rhs)(gi) += ci * rhs_p;
    // The loop runs over pairs of terms, not pairs of distinct equations, so repeated terms
    // combine properly: coefficients 1 and 2 on one equation add 1 + 2 + 2 + 4 = 9 times p.
    for (std::size_t j = 0; j < eqs.size(); ++j) {
      const int gj = eqs[j];
      if (gj < 1) continue;
      const double cj = mt.mpc_coeff(first + static_cast<std::int64_t>(j));
      csr_add_value(kmat, gi, gj, cj * (ci * p), ierr);
      // A failure here differs from a bad term: entries already added for this equation, and its
      // right-hand side share, remain.
      if (ierr != 0) return;
    }
  }
  ierr = 0;
}

// Equations 1..nmpc in order, sharing one term buffer.
void add_all_mpc_equations(csr_matrix& kmat, array1<double>* rhs, const mpc_messages& msg,
                           int& ierr) {
  // Clearing a vector keeps its capacity, so one buffer spares an allocation for each equation.
  std::vector<int> eqs;
  for (int e = 1; e <= db.nmpc; ++e) {
    add_mpc_equation(kmat, rhs, e, msg, eqs, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

constexpr const char* robin_item_message = "implicit Robin item index is out of range";

// Equation of spring item's component at node (0 when the node lacks it),
// after checking the item row and its component (dof_message, code 1000).
int robin_node_equation(int node, int item, const char* dof_message, int& ierr) {
  // Zero is returned both on error and for a node that lacks the component, so callers must look
  // at ierr before they treat zero as nothing to do.
  const auto& rt = db.robin_table;
  if (item < 1 || item > db.nrobin || !rt.robin_dof.in_range(item) ||
      !rt.robin_stiffness.in_range(item) || !rt.robin_damping.in_range(item) ||
      !rt.robin_reference.in_range(item)) {
    error_set(kor_err_input, robin_item_message, ierr);
    return 0;
  }
  const int dof_num = rt.robin_dof(item);
  if (!dof_component_valid(dof_num)) {
    error_set(kor_err_input, dof_message, ierr);
    return 0;
  }
  ierr = 0;
  return boundary_equation_of(dof_num, node);
}

// Spring items 1..nrobin in order: per_item(target, item, scale, ierr) with
// the amplitude value at time as scale (the load factor does not enter).
template <class PerItem> void for_each_robin_item(double time, int& ierr, PerItem&& per_item) {
  const auto& rt = db.robin_table;
  for (int i = 1; i <= db.nrobin; ++i) {
    // Only the target column is tested here, because it is read here; the remaining columns are
    // tested in robin_node_equation for each node.
    if (!rt.robin_target.in_range(i)) {
      error_set(kor_err_input, robin_item_message, ierr);
      return;
    }
    // An item beyond the end of the amplitude column is evaluated with amplitude number 0 and is
    // not an error.
    const double scale =
        database_amplitude_value(rt.robin_amp.in_range(i) ? rt.robin_amp(i) : 0, time);
    per_item(rt.robin_target(i), i, scale, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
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
  // A node without this component is passed over silently, so a condition on a whole set may
  // include nodes that do not carry it.
  if (e == 0) return;
  if (!fixed.in_range(e) || !values.in_range(e)) {
    error_set(kor_err_internal, "Dirichlet dof is outside mask workspace", ierr);
    return;
  }
  // The last write wins: if two items set the same equation to 0.1 and then to 0.3, the value kept
  // is 0.3. The order of the boundary items therefore matters.
  fixed(e) = 1;
  values(e) = value;
}

void mark_bc_target(array1<std::uint8_t>& fixed, array1<double>& values, std::string_view target,
                    int dof_num, double value, int& ierr, boundary_resolved_target* kept) {
  // Tested before the target is resolved, so a bad component is the error reported even when the
  // target is unknown as well.
  if (!dof_component_valid(dof_num)) {
    error_set(kor_err_input, "implicit boundary dof is outside 1..6", ierr);
    return;
  }
  boundary_resolve_target(
      target, false, implicit_boundary_messages, ierr,
      [&](int node, int& e) { mark_bc_node(fixed, values, node, dof_num, value, e); }, kept);
}

void collect_dirichlet_constraints(array1<std::uint8_t>& fixed, array1<double>& values, double time,
                                   bool force_zero, int& ierr) {
  const std::size_t n = static_cast<std::size_t>(db.ndof > 0 ? db.ndof : 0);
  // Only the sizes are checked. Entries are written just where a condition applies, so the caller
  // must pass a cleared mask; marks left from an earlier use would still count as fixed.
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
    // With force_zero the same equations are marked but with value zero, and the amplitude is not
    // evaluated, so time has no effect.
    const double value =
        force_zero ? 0.0 : bt.bc_value(i) * implicit_dirichlet_scale(bt.bc_amp(i), time);
    // 64-bit loop: an end of INT_MAX must not wrap; the first component
    // outside 1..6 ends the item with its error anyway.
    const std::int64_t last = bt.bc_dof_end(i);
    // Start 1 and end 3 mark components 1, 2 and 3. An item whose end lies below its start marks
    // nothing.
    for (std::int64_t c = bt.bc_dof_start(i); c <= last; ++c) {
      // A component outside the range is passed on as 0, which mark_bc_target rejects. The range 5
      // to 8 marks 5 and 6 and then fails at 7, leaving those two marks in place.
      const int dof_num = dof_component_valid(static_cast<int>(c)) ? static_cast<int>(c) : 0;
      mark_bc_target(fixed, values, bt.bc_target(i), dof_num, value, ierr,
                     boundary_kept_bc_target(i));
      if (ierr != 0) return;
    }
  }
  ierr = 0;
}

void collect_dirichlet_rates(array1<std::uint8_t>& fixed, array1<double>& rate,
                             array1<double>& work, double t0, double t1, int& ierr) {
  // The collecting function sees only fixed and work, so the length of rate has to be compared
  // here.
  if (rate.size() != work.size()) {
    error_set(kor_err_solver, "Dirichlet mask workspace size mismatch", ierr);
    return;
  }
  collect_dirichlet_constraints(fixed, work, t0, false, ierr);
  if (ierr != 0) return;
  const std::size_t n = work.size();
  // The values at t0 are parked in rate because the second pass overwrites work. Entries of rate
  // at free equations are not written.
  for (std::size_t i = 0; i < n; ++i)
    if (fixed.data()[i] != 0) rate.data()[i] = work.data()[i];
  // Items and targets do not depend on time, so this pass marks the same equations as the first.
  // If it fails, rate still holds values at t0 and not rates.
  collect_dirichlet_constraints(fixed, work, t1, false, ierr);
  if (ierr != 0) return;
  // The caller must pass two different times. A value going from 0.2 at t0 = 1.0 to 0.5 at t1 =
  // 1.5 gives a rate of 0.6.
  const double inv = 1.0 / (t1 - t0);
  for (std::size_t i = 0; i < n; ++i)
    if (fixed.data()[i] != 0) rate.data()[i] = (work.data()[i] - rate.data()[i]) * inv;
}

void apply_implicit_dirichlet(csr_matrix& kmat, array1<double>& rhs, double time, int& ierr) {
  eliminate_dirichlet(kmat, rhs, time, false, ierr);
}

void apply_implicit_dirichlet_zero(csr_matrix& kmat, array1<double>& rhs, int& ierr) {
  // The time given here is a placeholder, since force_zero keeps it from being used.
  eliminate_dirichlet(kmat, rhs, 0.0, true, ierr);
}

void zero_residual_node(array1<double>& residual, int node, int dof_num, int& ierr) {
  ierr = 0;
  const int e = boundary_equation_of(dof_num, node);
  if (e <= 0) return;
  if (!residual.in_range(e)) {
    error_set(kor_err_internal, "Dirichlet dof is outside residual vector", ierr);
    return;
  }
  // At a prescribed displacement the residual is a support reaction and not an imbalance, so it
  // must not count towards convergence.
  residual(e) = 0.0;
}

void zero_residual_target(array1<double>& residual, std::string_view target, int dof_num, int& ierr,
                          boundary_resolved_target* kept) {
  if (!dof_component_valid(dof_num)) {
    error_set(kor_err_input, "nonlinear boundary dof is outside 1..6", ierr);
    return;
  }
  boundary_resolve_target(
      target, false, nonlinear_boundary_messages, ierr,
      [&](int node, int& e) { zero_residual_node(residual, node, dof_num, e); }, kept);
}

// ---- Constraint equations -----------------------------------------------------------

void mpc_term_global_dof(int item, int& dof, int& ierr) {
  // Cleared first so that a failure does not leave an old equation number behind. Zero together
  // with ierr 0 is a valid result: the node exists but lacks this component.
  dof = 0;
  const auto& mt = db.mpc_table;
  if (item < 1 || item > db.nmpc_term || !mt.mpc_node.in_range(item) ||
      !mt.mpc_dof.in_range(item) || !mt.mpc_coeff.in_range(item)) {
    error_set(kor_err_input, "implicit MPC term index is out of range", ierr);
    return;
  }
  const int dof_num = mt.mpc_dof(item);
  if (!dof_component_valid(dof_num)) {
    error_set(kor_err_input, "implicit MPC term dof is outside 1..6", ierr);
    return;
  }
  // The table holds external node ids, so each use looks the id up; boundary_equation_of needs the
  // internal node number.
  const int node = database_find_node(mt.mpc_node(item));
  if (node == 0) {
    error_set(kor_err_input, "implicit MPC term references unknown node", ierr);
    return;
  }
  dof = boundary_equation_of(dof_num, node);
  ierr = 0;
}

void apply_mpc_equation_implicit(csr_matrix& kmat, array1<double>& rhs, int eqn, int& ierr) {
  std::vector<int> eqs;
  add_mpc_equation(kmat, &rhs, eqn, implicit_mpc_messages, eqs, ierr);
}

void apply_implicit_mpc(csr_matrix& kmat, array1<double>& rhs, int& ierr) {
  add_all_mpc_equations(kmat, &rhs, implicit_mpc_messages, ierr);
}

void apply_mpc_equation_tangent(csr_matrix& kmat, int eqn, int& ierr) {
  std::vector<int> eqs;
  add_mpc_equation(kmat, nullptr, eqn, tangent_mpc_messages, eqs, ierr);
}

void apply_nl_mpc_tangent(csr_matrix& kmat, int& ierr) {
  // The equations are linear in the displacements, so the tangent is the same p c c^T as in the
  // implicit form, and only the right-hand side is left out.
  add_all_mpc_equations(kmat, nullptr, tangent_mpc_messages, ierr);
}

// ---- Springs to ground -----------------------------------------------------------------

void apply_robin_node(csr_matrix& kmat, array1<double>& rhs, int node, int item, double scale,
                      int& ierr) {
  const int g = robin_node_equation(node, item, "implicit Robin dof is outside 1..6", ierr);
  // The vector length is tested even for a node without the component, so a mismatch is reported
  // whichever node comes first.
  if (ierr != 0 || !rhs_has_ndof_entries(rhs, ierr)) return;
  if (g <= 0) return;
  const auto& rt = db.robin_table;
  const double kv = rt.robin_stiffness(item) * scale;
  // Springs scaled down to nothing are skipped, and the negated form skips a NaN stiffness too.
  // The damping of the item plays no part in this form.
  if (!(std::abs(kv) > smallest_normal)) return;
  csr_add_value(kmat, g, g, kv, ierr);
  if (ierr != 0) return;
  // The spring force k (u - u_ref) splits into a diagonal term and a known load. Stiffness 100,
  // scale 0.5 and reference 0.2 add 50 to the diagonal and 10 here. This follows the matrix entry
  // so that a failed insertion leaves rhs unchanged.
  rhs(g) += kv * rt.robin_reference(item);
}

void apply_robin_target(csr_matrix& kmat, array1<double>& rhs, std::string_view target, int item,
                        double scale, int& ierr, boundary_resolved_target* kept) {
  boundary_resolve_target(
      target, false, implicit_robin_messages, ierr,
      [&](int node, int& e) { apply_robin_node(kmat, rhs, node, item, scale, e); }, kept);
}

void apply_implicit_robin(csr_matrix& kmat, array1<double>& rhs, double time, int& ierr) {
  for_each_robin_item(time, ierr, [&](std::string_view target, int item, double scale, int& e) {
    apply_robin_target(kmat, rhs, target, item, scale, e, boundary_kept_robin_target(item));
  });
}

void apply_nl_robin_node(csr_matrix& kmat, int node, int item, double scale, double velocity_scale,
                         int& ierr) {
  const int g =
      robin_node_equation(node, item, "nonlinear Robin tangent dof is outside 1..6", ierr);
  if (ierr != 0 || g <= 0) return;
  const auto& rt = db.robin_table;
  // d(-f)/du of f = -s k (u - u_ref) - s c v, with dv/du = velocity_scale.
  const double kv = scale * (rt.robin_stiffness(item) + rt.robin_damping(item) * velocity_scale);
  // The test is on the combined value: stiffness 100, damping 2 and velocity_scale 50 at scale 1
  // give 200, while a damping part that cancels the stiffness leaves nothing to add.
  if (!(std::abs(kv) > smallest_normal)) return;
  csr_add_value(kmat, g, g, kv, ierr);
}

void apply_nl_robin_target(csr_matrix& kmat, std::string_view target, int item, double scale,
                           double velocity_scale, int& ierr, boundary_resolved_target* kept) {
  boundary_resolve_target(
      target, false, nl_robin_messages, ierr,
      [&](int node, int& e) { apply_nl_robin_node(kmat, node, item, scale, velocity_scale, e); },
      kept);
}

void apply_nl_robin_tangent(csr_matrix& kmat, double time, double velocity_scale, int& ierr) {
  // A velocity_scale of zero removes the damping part and leaves the scaled stiffness. The
  // reference displacement is a constant and drops out of the derivative.
  for_each_robin_item(time, ierr, [&](std::string_view target, int item, double scale, int& e) {
    apply_nl_robin_target(kmat, target, item, scale, velocity_scale, e,
                          boundary_kept_robin_target(item));
  });
}

} // namespace kor
