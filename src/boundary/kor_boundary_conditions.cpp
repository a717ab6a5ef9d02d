/*
 * Writes the prescribed motion and the nodal loads of a step straight into the global vectors held
 * in db. Both passes walk their items in order, scale each value by its amplitude and the load
 * factor, and hand the target text to one shared resolver, which calls back with each node row.
 * The callback turns component and node into an equation number; motion overwrites there, while
 * loads accumulate on a vector cleared at the start of the pass. The first failure ends a pass and
 * leaves its earlier writes in place.
 */
#include "boundary/kor_boundary_conditions.hpp"

#include <cstdint>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Calls visit(node row) for every node of a target: an external node id or a
// node-set name. prefix names the keyword in the messages.
template <typename Visit>
void for_each_target_node(const std::string& target, const std::string& prefix, Visit visit,
                          int& ierr) {
  const std::string text = text_trim(target);
  std::int32_t id = 0;
  // The integer reading comes first, so a node set whose name is a plain number can't be reached
  // by that name.
  if (token_to_int(text, id)) {
    const int node = database_find_node(id);
    if (node == 0) {
      error_set(kor_err_input, prefix + " references unknown node", ierr);
      return;
    }
    visit(node);
    ierr = kor_success;
    return;
  }
  const int set = database_find_nset(text);
  if (set == 0) {
    error_set(kor_err_input, prefix + " references unknown node set", ierr);
    return;
  }
  const set_table& st = db.set_table;
  // Start positions count from 1 in the flat member list: start 5 with count 3 reads entries 5, 6
  // and 7. An empty set visits nothing and succeeds.
  for (int k = 0; k < st.nset_count(set); ++k) {
    const int pos = st.nset_start(set) + k;
    // The bounds test must precede the read; a position outside the list becomes row 0 and fails
    // like an unknown member.
    const int node = pos >= 1 && static_cast<std::size_t>(pos) <= st.nset_items.size() ? database_find_node(st.nset_items(pos)) : 0;
    if (node == 0) {
      error_set(kor_err_input, prefix + " node set contains unknown node", ierr);
      return;
    }
    visit(node);
  }
  ierr = kor_success;
}

} // namespace

void boundary_apply_dirichlet(double time, int& ierr) {
  ierr = kor_success;
  const boundary_table& bt = db.boundary_table;
  global_vectors& g = db.global_vectors;
  for (int b = 1; b <= db.nbc; ++b) {
    const int first = bt.bc_dof_start(b);
    const int last = bt.bc_dof_end(b);
    if (first < 1 || last > dofs_per_node || first > last) {
      error_set(kor_err_input, "boundary dof is outside 1..6", ierr);
      return;
    }
    const double value = bt.bc_value(b) * database_amplitude_value(bt.bc_amp(b), time) *
                         control.load_factor;
    for_each_target_node(
        bt.bc_target(b), "BOUNDARY",
        [&](int node) {
          for (int c = first; c <= last; ++c) {
            const int eq = db.dof_table.dof_id(c, node);
            // No equation exists for this component at this node, so the rest of the range goes on
            // without it.
            if (eq < 1) continue;
            g.u(eq) = value;
            g.v(eq) = 0.0;
            g.a(eq) = 0.0;
            g.vhalf(eq) = 0.0;
          }
        },
        ierr);
    if (ierr != 0) return;
  }
}

void boundary_apply_prescribed_loads(double time, int& ierr) {
  array1<double>& fext = db.global_vectors.fext;
  if (!fext.has_storage()) {
    error_set(kor_err_internal, "external force vector is not allocated", ierr);
    return;
  }
  // Clearing comes before the refusal below, and other forces must be added after this pass or
  // they are lost.
  for (int i = 1; i <= db.ndof; ++i)
    fext(i) = 0.0;
  if (db.ndload > 0) {
    error_set(kor_err_solver, "distributed loads are not available", ierr);
    return;
  }
  ierr = kor_success;
  const concentrated_load_table& ct = db.concentrated_load_table;
  for (int l = 1; l <= db.ncload; ++l) {
    const int c = ct.cload_dof(l);
    if (c < 1 || c > dofs_per_node) {
      error_set(kor_err_input, "CLOAD dof is outside 1..6", ierr);
      return;
    }
    const double value = ct.cload_value(l) * database_amplitude_value(ct.cload_amp(l), time) *
                         control.load_factor;
    for_each_target_node(
        ct.cload_target(l), "CLOAD",
        [&](int node) {
          const int eq = db.dof_table.dof_id(c, node);
          // Each node takes the full value, so 10 on a set of four nodes totals 40; repeated items
          // add up.
          if (eq >= 1) fext(eq) += value;
        },
        ierr);
    if (ierr != 0) return;
  }
}

void boundary_apply_robin_forces(double /*time*/, int& ierr) {
  if (db.nrobin > 0) {
    error_set(kor_err_solver, "springs to ground are not available", ierr);
    return;
  }
  ierr = kor_success;
}

void boundary_apply_mpc_forces(int& ierr) {
  if (db.nmpc > 0) {
    error_set(kor_err_solver, "constraint equations are not available", ierr);
    return;
  }
  ierr = kor_success;
}

} // namespace kor
