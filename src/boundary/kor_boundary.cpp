/*
 * Turns the model's tables of prescribed motions, loads, constraint equations and springs into
 * entries of the global vectors: displacements are assigned in u, forces are added up in fext. A
 * boundary, load or spring item first resolves its target text to a node, an element or a set,
 * then a per-node or per-element function maps node and component to an equation number and skips
 * components that have none. boundary_apply_prescribed_loads clears fext, so constraint and spring
 * forces have to be added after it. The load time, the arc-length flag and the kept target
 * resolutions live in one static state shared by these calls. Errors travel in ierr, and the loops
 * over items stop at the first one, leaving what was written before it in place.
 */
#include "boundary/kor_boundary.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_listread.hpp"
#include "base/kor_text.hpp"
#include "mesh/kor_element_topology.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Module state that outlives a single call; boundary_reset_state puts it back to these initial
// values.
struct boundary_state {
  // Written by boundary_apply_prescribed_loads and read by the concentrated and distributed load
  // items, which take no time argument of their own.
  double last_load_time = 0.0;
  // An arc-length solve is running: its load factor scales every load.
  bool arc_load_factor = false;
  // Each family's kept target resolutions, by item (row - 1).
  std::vector<boundary_resolved_target> bc_target;
  std::vector<boundary_resolved_target> cload_target;
  std::vector<boundary_resolved_target> dload_target;
  std::vector<boundary_resolved_target> robin_target;
};

boundary_state& state() {
  static boundary_state s;
  return s;
}

// The kept resolution of item (1..count) of a family; the list follows the
// family's count (a kept entry that no longer fits fails its check).
boundary_resolved_target* kept_target(std::vector<boundary_resolved_target>& kept, int item,
                                      int count) {
  if (item < 1 || item > count) return nullptr;
  // A resize may move the entries, so a pointer handed out earlier for this family must not be
  // used after its item count has changed.
  if (kept.size() != static_cast<std::size_t>(count)) kept.resize(static_cast<std::size_t>(count));
  return &kept[static_cast<std::size_t>(item - 1)];
}

// Most integration points a rule may have here. They size the stack arrays and are passed to
// quadrature_get_rule as its limit, so the two uses have to stay equal; 16 points take 48
// coordinates.
constexpr int pressure_max_points = 16;
constexpr int gravity_max_points = 32;

constexpr boundary_target_messages boundary_messages{"BOUNDARY references unknown node",
                                                     "BOUNDARY references unknown node set",
                                                     "BOUNDARY node set contains unknown node"};
constexpr boundary_target_messages cload_messages{"CLOAD references unknown node",
                                                  "CLOAD references unknown node set",
                                                  "CLOAD node set contains unknown node"};
constexpr boundary_target_messages dload_messages{"DLOAD references unknown element",
                                                  "DLOAD references unknown element set",
                                                  "DLOAD element set contains unknown element"};
constexpr boundary_target_messages robin_messages{"Robin references unknown node",
                                                  "Robin references unknown node set",
                                                  "Robin node set contains unknown node"};

// An equation number below 1 means that the component has no unknown, so callers can use this one
// test both for that case and for the bounds of the vector.
bool vector_has(const array1<double>& v, int eq) {
  return eq >= 1 && v.in_range(eq);
}

} // namespace

// Checks an element row before its geometry is read: node count of its type
// and every connectivity entry inside the node table.
void check_element_nodes(int elem, int& ierr) {
  const auto& et = db.element_table;
  // The count is validated before the loop, which reads that many connectivity entries of the
  // element's column.
  element_validate_node_count(et.elem_type(elem), et.elem_nnode(elem), ierr);
  if (ierr != 0) return;
  for (int a = 1; a <= et.elem_nnode(elem); ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode || !db.node_table.coord0.col_in_range(node)) {
      error_set(kor_err_mesh, "element connectivity references a node outside the model", ierr);
      return;
    }
  }
  ierr = 0;
}

namespace {

// Current position coord0 + u of internal node node (translations only).
std::array<double, 3> current_position(int node) {
  const auto& x0 = db.node_table.coord0;
  const auto& u = db.global_vectors.u;
  std::array<double, 3> x{x0(1, node), x0(2, node), x0(3, node)};
  for (int d = 1; d <= 3; ++d) {
    const int eq = boundary_equation_of(d, node);
    // A component without an equation has no entry in u and keeps its reference coordinate.
    if (vector_has(u, eq)) x[d - 1] += u(eq);
  }
  return x;
}

} // namespace

// Decides whether a target is an id or a set name. Leading blanks and tabs are skipped and only
// the first token, up to a blank, tab, comma or slash, has to read as an integer: " 12, x" is
// tested as "12". An empty or blank text is not an id. On false, id keeps the value it had.
bool boundary_target_reads_as_id(std::string_view text, int& id) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
    ++pos;
  std::size_t end = pos;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ',' &&
         text[end] != '/')
    ++end;
  if (end == pos) return false;
  std::int32_t value = 0;
  if (!listread_int(text.substr(pos, end - pos), value)) return false;
  id = value;
  return true;
}

// Gives 0 for a component outside the valid range, a table without storage or a node outside it,
// so that callers treat all of these like a component without an unknown. A caller that wants an
// invalid component reported has to test it before this call.
int boundary_equation_of(int dof_num, int node) {
  const auto& id = db.dof_table.dof_id;
  if (dof_num < 1 || dof_num > dofs_per_node || !id.has_storage() || !id.col_in_range(node))
    return 0;
  return id(dof_num, node);
}

namespace {

// True when a kept resolution still answers for target: made for the same
// text and kind, and the tables still agree (see boundary_resolved_target).
bool resolution_holds(const boundary_resolved_target& r, std::string_view target, bool elements) {
  // The text is compared exactly here, so a target that differs only in trailing blanks is looked
  // up again.
  if (!r.made || r.elements != elements || r.target != target) return false;
  if (!r.is_set) {
    const auto& ids = elements ? db.element_table.elem_id_ext : db.node_table.node_id_ext;
    const int count = elements ? db.nelem : db.nnode;
    // The row has to carry the same external id as when it was kept; after the table is renumbered
    // or replaced the check fails and a new lookup follows.
    return r.row >= 1 && r.row <= count && ids.in_range(r.row) && ids(r.row) == r.id;
  }
  const auto& names = elements ? db.set_table.elset_name : db.set_table.nset_name;
  const int count = elements ? db.n_elset : db.n_nset;
  return r.row >= 1 && r.row <= count && names.in_range(r.row) &&
         text_view_trim_right(names(r.row)) == text_view_trim_right(target);
}

} // namespace

// Finds the row of a target, from the kept resolution when that still holds and by a lookup
// otherwise. ierr is written only on failure, so the caller sets it to 0 beforehand if it needs
// that. With a null cache the lookup runs each time.
bool boundary_resolve_target_head(std::string_view target, bool elements,
                                  const boundary_target_messages& msg,
                                  boundary_resolved_target* cache, bool& is_set, int& row,
                                  int& ierr) {
  if (cache != nullptr && resolution_holds(*cache, target, elements)) {
    is_set = cache->is_set;
    row = cache->row;
    return true;
  }
  int id = 0;
  // The form of the text alone decides the kind: one that reads as a number is looked up as an id
  // and is not tried as a set name afterwards.
  is_set = !boundary_target_reads_as_id(target, id);
  if (!is_set)
    row = elements ? database_find_elem(id) : database_find_node(id);
  else
    row = elements ? database_find_elset(target) : database_find_nset(target);
  if (row == 0) {
    error_set(kor_err_input, is_set ? msg.set_not_found : msg.id_not_found, ierr);
    return false;
  }
  // Reached only after a successful lookup, so a missing target is never kept and is found as soon
  // as the model gains it.
  if (cache != nullptr) {
    cache->made = true;
    cache->elements = elements;
    cache->target.assign(target);
    cache->is_set = is_set;
    cache->id = id;
    cache->row = row;
  }
  return true;
}

void resolve_element_target(std::string_view target, const boundary_target_messages& msg,
                            function_ref<void(int, int&)> per_elem, int& ierr,
                            boundary_resolved_target* kept) {
  boundary_resolve_target(target, true, msg, ierr, per_elem, kept);
}

// Null when item is outside 1..nbc; boundary_resolve_target_head takes a null cache as nothing to
// keep.
boundary_resolved_target* boundary_kept_bc_target(int item) {
  return kept_target(state().bc_target, item, db.nbc);
}

boundary_resolved_target* boundary_kept_dload_target(int item) {
  return kept_target(state().dload_target, item, db.ndload);
}

boundary_resolved_target* boundary_kept_robin_target(int item) {
  return kept_target(state().robin_target, item, db.nrobin);
}

// Time of the last prescribed-load pass, 0 before the first one and after a reset. A pass that
// failed on an item has already changed it.
double boundary_last_load_time() {
  return state().last_load_time;
}

// Replaces the whole state, kept lists included, so pointers from the boundary_kept functions are
// invalid afterwards and the arc-length flag is off.
void boundary_reset_state() {
  state() = boundary_state{};
}

// ---- Prescribed displacements ------------------------------------------------

namespace {

// In statics the load factor is the ramp (or the arc's unknown); an item that
// names an amplitude gives its history on its own there.
bool static_analysis() {
  return control.analysis_type == analysis_static_linear ||
         control.analysis_type == analysis_static_nonlinear;
}

} // namespace

// Factor on a prescribed displacement. With an amplitude value of 0.4 and a load factor of 0.5, an
// item that names an amplitude gets 0.4 in statics or under arc-length displacement continuation,
// and 0.2 otherwise. An item without an amplitude is multiplied by the load factor in both cases.
double boundary_dirichlet_scale(int amp, double time) {
  const double a = database_amplitude_value(amp, time);
  if (amp > 0 && (control.nonlinear_continuation_method == nlc_arc_disp || static_analysis()))
    return a;
  return a * control.load_factor;
}

// Factor on a concentrated or distributed load. It differs from the displacement rule in the
// arc-length case: with the flag set, the load factor multiplies items with an amplitude too,
// since it is the solver's unknown and has to act on the whole load. An amplitude value of 0.4 and
// a load factor of 1.5 then give 0.6 instead of 0.4.
double boundary_load_scale(int amp, double time) {
  const double a = database_amplitude_value(amp, time);
  if (amp > 0 && static_analysis() && !state().arc_load_factor) return a;
  return a * control.load_factor;
}

// Returns the previous setting so that a caller can put it back when its solve ends, on its error
// paths as well; a flag left on would change the scale of later static loads.
bool boundary_set_arc_load_factor(bool on) {
  const bool was = state().arc_load_factor;
  state().arc_load_factor = on;
  return was;
}

// Assigns one displacement component. The component number is tested before the equation lookup
// because that lookup answers 0 for an invalid one, which would pass as a component without an
// unknown.
void set_dirichlet_node(int node, int dof_num, double value, int& ierr) {
  if (dof_num < 1 || dof_num > dofs_per_node) {
    error_set(kor_err_input, "boundary dof is outside 1..6", ierr);
    return;
  }
  ierr = 0;
  const int eq = boundary_equation_of(dof_num, node);
  // Not an error: the component has no unknown, and ierr is already 0.
  if (eq <= 0) return;
  auto& gv = db.global_vectors;
  // All four motion vectors have to cover the equation although only u is written.
  if (!vector_has(gv.u, eq) || !vector_has(gv.v, eq) || !vector_has(gv.a, eq) ||
      !vector_has(gv.vhalf, eq)) {
    error_set(kor_err_internal, "displacement vector is not allocated", ierr);
    return;
  }
  // The rates are the time integrator's: it sets them from the prescribed
  // motion over its step.
  gv.u(eq) = value;
}

void apply_dirichlet_target(std::string_view target, int dof_num, double value, int& ierr,
                            boundary_resolved_target* kept) {
  boundary_resolve_target(
      target, false, boundary_messages, ierr,
      [&](int node, int& e) { set_dirichlet_node(node, dof_num, value, e); }, kept);
}

// Applies one item to its range of components, both ends included: start 1 and end 3 write the
// same value to components 1, 2 and 3. An end below the start writes nothing and leaves ierr at 0,
// without looking at the target.
void apply_boundary_item(int item, double time, int& ierr) {
  const auto& bt = db.boundary_table;
  if (item < 1 || item > db.nbc || !bt.bc_target.in_range(item)) {
    error_set(kor_err_input, "boundary item index is out of range", ierr);
    return;
  }
  ierr = 0;
  const double s = boundary_dirichlet_scale(bt.bc_amp(item), time);
  const double value = bt.bc_value(item) * s;
  boundary_resolved_target* kept = boundary_kept_bc_target(item);
  const std::int64_t last = bt.bc_dof_end(item);
  // The 64-bit counter can step past an end equal to the largest 32-bit integer without
  // overflowing.
  for (std::int64_t d = bt.bc_dof_start(item); d <= last; ++d) {
    const bool valid = d >= 1 && d <= dofs_per_node;
    // An invalid component is passed on as 0, which set_dirichlet_node rejects at the first node
    // it is given. A range 5..8 therefore writes components 5 and 6 and fails at 7, and the two
    // values already written stay in u.
    apply_dirichlet_target(bt.bc_target(item), valid ? static_cast<int>(d) : 0, value, ierr, kept);
    if (ierr != 0) return;
    // An invalid component passes only when the target names no node; the
    // same holds for every further component, so a huge range ends here.
    if (!valid) return;
  }
}

// Items are applied in table order and assign rather than add, so where two of them name the same
// node and component the later one holds.
void boundary_apply_dirichlet(double time, int& ierr) {
  ierr = 0;
  for (int i = 1; i <= db.nbc; ++i) {
    apply_boundary_item(i, time, ierr);
    if (ierr != 0) return;
  }
}

// ---- Prescribed loads ----------------------------------------------------------

void add_nodal_force(int node, int dof_num, double value, int& ierr) {
  // Tested first for the same reason as in set_dirichlet_node: an invalid component would
  // otherwise look like one without an equation and its load would vanish silently.
  if (dof_num < 1 || dof_num > dofs_per_node) {
    error_set(kor_err_input, "nodal load dof is outside 1..6", ierr);
    return;
  }
  ierr = 0;
  const int eq = boundary_equation_of(dof_num, node);
  auto& fext = db.global_vectors.fext;
  if (eq < 1) return;
  if (!vector_has(fext, eq)) {
    error_set(kor_err_internal, "external force vector is not allocated", ierr);
    return;
  }
  // Adds, so that several items on one component sum up; the clearing is left to
  // boundary_apply_prescribed_loads.
  fext(eq) += value;
}

void apply_nodal_load_target(std::string_view target, int dof_num, double value, int& ierr,
                             boundary_resolved_target* kept) {
  boundary_resolve_target(
      target, false, cload_messages, ierr,
      [&](int node, int& e) { add_nodal_force(node, dof_num, value, e); }, kept);
}

void apply_cload_item(int item, int& ierr) {
  const auto& ct = db.concentrated_load_table;
  if (item < 1 || item > db.ncload || !ct.cload_target.in_range(item)) {
    error_set(kor_err_input, "cload item index is out of range", ierr);
    return;
  }
  // The scale is taken at the time of the last load pass. Called outside such a pass, this uses
  // whatever time that pass left behind.
  const double s = boundary_load_scale(ct.cload_amp(item), state().last_load_time);
  apply_nodal_load_target(ct.cload_target(item), ct.cload_dof(item), s * ct.cload_value(item), ierr,
                          kept_target(state().cload_target, item, db.ncload));
}

// Dispatches on the item's label, compared in exact case with trailing blanks removed: GRAV goes
// to solid elements as an acceleration, P to shells as a pressure.
void apply_dload_to_element(int elem, int item, double scale, int& ierr) {
  const auto& dt = db.distributed_load_table;
  const std::string_view label = text_view_trim_right(dt.dload_label(item));
  if (label == "GRAV") {
    const double d1 = dt.dload_direction(1, item);
    const double d2 = dt.dload_direction(2, item);
    const double d3 = dt.dload_direction(3, item);
    const double n = std::sqrt(d1 * d1 + d2 * d2 + d3 * d3);
    // Written as a negated comparison so that a NaN in the direction is refused along with a zero
    // length, before the division by n.
    if (!(n > smallest_normal)) {
      error_set(kor_err_input, "DLOAD GRAV direction is zero", ierr);
      return;
    }
    // The direction is normalised, so only the item's value sets the magnitude: value 9.81, scale
    // 0.5 and direction (0, 0, -2) give the acceleration (0, 0, -4.905).
    const double g = scale * dt.dload_value(item);
    const std::array<double, 3> acceleration{g * d1 / n, g * d2 / n, g * d3 / n};
    apply_gravity_to_element(elem, acceleration, ierr);
    return;
  }
  if (label == "P") {
    apply_pressure_to_element(elem, dt.dload_value(item) * scale, ierr);
    return;
  }
  error_set(kor_err_input, "unsupported DLOAD label", ierr);
}

void apply_dload_item(int item, int& ierr) {
  const auto& dt = db.distributed_load_table;
  // The direction column is required for pressure items too, though only GRAV reads it.
  if (item < 1 || item > db.ndload || !dt.dload_target.in_range(item) ||
      !dt.dload_direction.col_in_range(item)) {
    error_set(kor_err_input, "dload item index is out of range", ierr);
    return;
  }
  // Evaluated once for the item, so that all elements of a set get the same factor.
  const double s = boundary_load_scale(dt.dload_amp(item), state().last_load_time);
  boundary_resolve_target(
      dt.dload_target(item), true, dload_messages, ierr,
      [&](int elem, int& e) { apply_dload_to_element(elem, item, s, e); },
      boundary_kept_dload_target(item));
}

// Builds the prescribed part of fext from nothing for the given time. If an item fails, fext holds
// the loads of the items before it and must not be used as a complete load.
void boundary_apply_prescribed_loads(double time, int& ierr) {
  auto& fext = db.global_vectors.fext;
  if (!fext.has_storage()) {
    error_set(kor_err_internal, "external force vector is not allocated", ierr);
    return;
  }
  // Has to come before the loops, because the items read their time from the state.
  state().last_load_time = time;
  // Also wipes constraint and spring forces of an earlier pass, so those are applied again after
  // this function.
  fext.fill(0.0);
  for (int i = 1; i <= db.ncload; ++i) {
    apply_cload_item(i, ierr);
    if (ierr != 0) return;
  }
  for (int i = 1; i <= db.ndload; ++i) {
    apply_dload_item(i, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

// ---- Shell pressure --------------------------------------------------------------

void apply_pressure_to_element(int elem, double pressure, int& ierr) {
  const auto& et = db.element_table;
  // Elements with a non-zero status carry no load. The test comes before the type test, so such an
  // element in a set does not raise the error for a wrong type.
  if (et.elem_status(elem) != 0) {
    ierr = 0;
    return;
  }
  if (!element_is_shell(et.elem_type(elem))) {
    error_set(kor_err_input, "DLOAD P is implemented for shell elements only", ierr);
    return;
  }
  // Needed before apply_shell_pressure, which uses the connectivity for equation numbers before
  // the surface loop checks the nodes itself.
  check_element_nodes(elem, ierr);
  if (ierr != 0) return;
  apply_shell_pressure(elem, pressure, ierr);
}

// Walks the integration points of a shell in its displaced position and hands each to visit. At a
// point the tangents g1 and g2 are the sums of nodal positions times shape derivatives, and their
// cross product is the normal. That normal is not of unit length: its length is jac, the area per
// unit of parent area. Tangents (2, 0, 0) and (0, 3, 0) give the normal (0, 0, 6) and jac 6. An
// error from visit ends the walk.
void shell_current_surface_points(int elem, std::string_view degenerate_message,
                                  function_ref<void(const shell_surface_point&, int&)> visit,
                                  int& ierr) {
  const auto& et = db.element_table;
  const std::string& type = et.elem_type(elem);
  const int nn = et.elem_nnode(elem);
  // Keeps the position array below within its elem_max_nodes entries.
  if (nn < 0 || nn > elem_max_nodes) {
    error_set(kor_err_mesh, "element node count does not match element type", ierr);
    return;
  }

  std::array<double, 3 * pressure_max_points> xi{};
  std::array<double, pressure_max_points> weight{};
  int npoint = 0;
  quadrature_get_rule(type, pressure_max_points, npoint, xi, weight, ierr);
  if (ierr != 0) return;

  std::array<std::array<double, 3>, elem_max_nodes> x{};
  for (int a = 1; a <= nn; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode || !db.node_table.coord0.col_in_range(node)) {
      error_set(kor_err_mesh, "element connectivity references a node outside the model", ierr);
      return;
    }
    // Positions are gathered once, before the point loop, so the visitor's changes to other
    // vectors do not affect the geometry.
    x[a - 1] = current_position(node);
  }

  std::array<double, shape_max_nodes> nshape{};
  std::array<double, 3 * shape_max_nodes> dndr{};
  // One point object serves the whole loop and is overwritten on each pass; a visitor has to copy
  // what it wants to keep.
  shell_surface_point pt{0.0, nshape, dndr, {}, {}, {}, 0.0};
  for (int p = 1; p <= npoint; ++p) {
    shape_evaluate(type, &xi[3 * (p - 1)], nshape, dndr, ierr);
    if (ierr != 0) return;
    pt.g1 = {0.0, 0.0, 0.0};
    pt.g2 = {0.0, 0.0, 0.0};
    for (int a = 1; a <= nn; ++a) {
      // Derivatives are stored three to a node; a surface uses the first two and leaves the third.
      const double dr = dndr[3 * (a - 1)];
      const double ds = dndr[3 * (a - 1) + 1];
      for (int d = 0; d < 3; ++d) {
        pt.g1[d] += dr * x[a - 1][d];
        pt.g2[d] += ds * x[a - 1][d];
      }
    }
    cross3(pt.g1.data(), pt.g2.data(), pt.normal.data());
    const auto& n = pt.normal;
    pt.jac = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A length cannot be negative, so this refuses collapsed surfaces, whose tangents are zero or
    // parallel, and NaN positions. It also protects visitors that divide by jac.
    if (!(pt.jac > 0.0)) {
      error_set(kor_err_mesh, degenerate_message, ierr);
      return;
    }
    pt.weight = weight[p - 1];
    visit(pt, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

// Integrates a pressure over the displaced surface into nodal forces, so the load follows the
// shell as it moves. Positive pressure pushes against the normal given by the node order. Equation
// numbers do not depend on the point and are collected once. If a later point fails, the forces of
// earlier points remain in fext.
void apply_shell_pressure(int elem, double pressure, int& ierr) {
  const auto& et = db.element_table;
  const int nn = et.elem_nnode(elem);
  std::array<int, 3 * elem_max_nodes> eqs{};
  // The second bound protects eqs, because the node count is compared with elem_max_nodes only
  // inside the surface walk that follows.
  for (int a = 1; a <= nn && a <= elem_max_nodes; ++a)
    for (int d = 1; d <= 3; ++d)
      eqs[3 * (a - 1) + d - 1] = boundary_equation_of(d, et.elem_conn(a, elem));

  auto& fext = db.global_vectors.fext;
  shell_current_surface_points(
      elem, "shell pressure surface has non-positive Jacobian",
      [&](const shell_surface_point& pt, int& e) {
        const auto& n = pt.normal;
        const double jac = pt.jac;
        // Dividing by jac makes the normal a unit vector: pressure 2 on the normal (0, 0, 6) with
        // jac 6 gives the traction (0, 0, -2).
        const double t[3] = {-pressure * n[0] / jac, -pressure * n[1] / jac,
                             -pressure * n[2] / jac};
        for (int a = 1; a <= nn; ++a) {
          // Share of the area that falls to node a: weight 1, shape value 0.25 and jac 6 give 1.5,
          // and with a traction of -2 a force of -3.
          const double c = pt.weight * pt.nshape[a - 1] * jac;
          for (int d = 1; d <= 3; ++d) {
            const int eq = eqs[3 * (a - 1) + d - 1];
            if (vector_has(fext, eq)) fext(eq) += t[d - 1] * c;
          }
        }
        e = 0;
      },
      ierr);
}

// Area and unit normal of a triangle from the cross product of two edges; the normal follows the
// right-hand rule for a, b, c. Corners (0, 0, 0), (2, 0, 0) and (0, 3, 0) give the product (0, 0,
// 6), hence area 3 and normal (0, 0, 1). On error, normal and area are left as they were.
void triangle_normal_area(const std::array<double, 3>& a, const std::array<double, 3>& b,
                          const std::array<double, 3>& c, std::array<double, 3>& normal,
                          double& area, int& ierr) {
  const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  double n[3];
  cross3(e1, e2, n);
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(len > 0.0)) {
    error_set(kor_err_mesh, "pressure face has zero area triangle", ierr);
    return;
  }
  area = 0.5 * len;
  normal = {n[0] / len, n[1] / len, n[2] / len};
  ierr = 0;
}

// Splits the face along the diagonal from node 1 to node 3 into triangles 1-2-3 and 1-3-4, which
// keep the same turning sense, so their normals agree on a flat convex face. The area is the sum
// of both, and the normal is their area-weighted mean brought to unit length. Only the first four
// nodes are used.
void shell4_normal_area(int elem, std::array<double, 3>& normal, double& area, int& ierr) {
  const auto& et = db.element_table;
  if (!et.elem_nnode.in_range(elem) || et.elem_nnode(elem) < 4) {
    error_set(kor_err_mesh, "S4 pressure face has non-positive area", ierr);
    return;
  }
  std::array<std::array<double, 3>, 4> x{};
  for (int a = 1; a <= 4; ++a) {
    const int node = et.elem_conn(a, elem);
    if (node < 1 || node > db.nnode || !db.node_table.coord0.col_in_range(node)) {
      error_set(kor_err_mesh, "element connectivity references a node outside the model", ierr);
      return;
    }
    x[a - 1] = current_position(node);
  }
  std::array<double, 3> n1{}, n2{};
  double a1 = 0.0, a2 = 0.0;
  triangle_normal_area(x[0], x[1], x[2], n1, a1, ierr);
  if (ierr != 0) return;
  triangle_normal_area(x[0], x[2], x[3], n2, a2, ierr);
  if (ierr != 0) return;
  area = a1 + a2;
  normal = {a1 * n1[0] + a2 * n2[0], a1 * n1[1] + a2 * n2[1], a1 * n1[2] + a2 * n2[2]};
  const double len =
      std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  // Two valid triangles can still fail here: when the face is folded flat onto itself the weighted
  // normals cancel. The outputs have been overwritten by then.
  if (!(len > 0.0) || !(area > 0.0)) {
    error_set(kor_err_mesh, "S4 pressure face has non-positive area", ierr);
    return;
  }
  for (double& c : normal)
    c /= len;
  ierr = 0;
}

// ---- Gravity -------------------------------------------------------------------------

double det3_matrix(const std::array<double, 9>& a) {
  // a[3(i-1) + j-1] = a(i, j)
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// Entry (i, j) is the sum over the nodes of reference coordinate i times the shape derivative
// along parent direction j, stored row by row as det3_matrix expects. Nodes are not checked here;
// the gravity routine does that first.
void solid_reference_jacobian(int elem, const double* dndr, std::array<double, 9>& jac) {
  const auto& et = db.element_table;
  const auto& x0 = db.node_table.coord0;
  jac.fill(0.0);
  for (int a = 1; a <= et.elem_nnode(elem); ++a) {
    const int node = et.elem_conn(a, elem);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        jac[3 * (i - 1) + j - 1] += x0(i, node) * dndr[3 * (a - 1) + j - 1];
  }
}

// Spreads the weight of a solid over its nodes by integrating density times shape function times
// acceleration. It uses the undeformed volume with the material's density, so the total load does
// not change as the element deforms.
void apply_gravity_to_element(int elem, const std::array<double, 3>& acceleration, int& ierr) {
  const auto& et = db.element_table;
  if (et.elem_status(elem) != 0) {
    ierr = 0;
    return;
  }
  const std::string& type = et.elem_type(elem);
  if (!element_is_solid(type)) {
    error_set(kor_err_input, "DLOAD GRAV is implemented for solid elements only", ierr);
    return;
  }
  check_element_nodes(elem, ierr);
  if (ierr != 0) return;
  const int m = et.elem_mat(elem);
  const auto& density = db.material_table.mat_density;
  if (m < 1 || m > db.n_material || !density.in_range(m)) {
    error_set(kor_err_material, "DLOAD GRAV element has invalid material", ierr);
    return;
  }
  const double rho = density(m);
  // A missing or zero density is an error rather than a silent zero load; the negated form refuses
  // NaN as well.
  if (!(rho > 0.0)) {
    error_set(kor_err_material, "DLOAD GRAV material density must be positive", ierr);
    return;
  }

  std::array<double, 3 * gravity_max_points> xi{};
  std::array<double, gravity_max_points> weight{};
  int npoint = 0;
  quadrature_get_rule(type, gravity_max_points, npoint, xi, weight, ierr);
  if (ierr != 0) return;

  const int nn = et.elem_nnode(elem);
  std::array<int, 3 * elem_max_nodes> eqs{};
  // Done before the point loop because the numbers are the same at each point; check_element_nodes
  // has already confirmed the nodes used here.
  for (int a = 1; a <= nn; ++a)
    for (int k = 1; k <= 3; ++k)
      eqs[3 * (a - 1) + k - 1] = boundary_equation_of(k, et.elem_conn(a, elem));

  auto& fext = db.global_vectors.fext;
  std::array<double, shape_max_nodes> nshape{};
  std::array<double, 3 * shape_max_nodes> dndr{};
  std::array<double, 9> jac{};
  for (int p = 1; p <= npoint; ++p) {
    shape_evaluate(type, &xi[3 * (p - 1)], nshape, dndr, ierr);
    if (ierr != 0) return;
    solid_reference_jacobian(elem, dndr.data(), jac);
    const double det = det3_matrix(jac);
    // Refuses an inverted or collapsed element, whose volume share would be negative or zero.
    // Points handled before this one have already added their part to fext.
    if (!(det > 0.0)) {
      error_set(kor_err_mesh, "DLOAD GRAV solid element has non-positive Jacobian", ierr);
      return;
    }
    const double w = weight[p - 1];
    for (int a = 1; a <= nn; ++a) {
      // Mass that falls to node a from this point: weight 1, shape value 0.125, density 8 and
      // determinant 2 give 2, and an acceleration of -9.81 then adds -19.62.
      const double c = w * (nshape[a - 1] * rho * det);
      for (int k = 1; k <= 3; ++k) {
        const int eq = eqs[3 * (a - 1) + k - 1];
        if (vector_has(fext, eq)) fext(eq) += acceleration[k - 1] * c;
      }
    }
  }
  ierr = 0;
}

// ---- Constraint and spring forces ------------------------------------------------

void apply_mpc_equation(int eqn, int& ierr) {
  // Enforces one linear equation, the sum of coefficient times displacement equal to mpc_rhs, by a
  // penalty force. The first pass finds the residual r, the second adds minus penalty times r
  // times the coefficient to each term. For coefficients 1 and -1, displacements 0.3 and 0.1,
  // right side 0 and penalty 1000, r is 0.2 and the forces are -200 and 200.
  const auto& mt = db.mpc_table;
  if (eqn < 1 || !mt.mpc_start.in_range(eqn) || !mt.mpc_count.in_range(eqn)) {
    error_set(kor_err_input, "MPC equation term range is invalid", ierr);
    return;
  }
  const std::int64_t first = mt.mpc_start(eqn);
  // Start 4 and count 3 cover terms 4 to 6. A count of 0 puts last one below first, and both loops
  // are then empty.
  const std::int64_t last = first + mt.mpc_count(eqn) - 1;
  // The terms are contiguous and first is at least 1, so testing the last index covers the whole
  // range; an empty range skips that test.
  if (first <= 0 || last > db.nmpc_term ||
      (last >= first && (!mt.mpc_node.in_range(last) || !mt.mpc_dof.in_range(last) ||
                         !mt.mpc_coeff.in_range(last)))) {
    error_set(kor_err_input, "MPC equation term range is invalid", ierr);
    return;
  }
  const auto& u = db.global_vectors.u;
  double r = -mt.mpc_rhs(eqn);
  // This pass checks each term before any force is added, so a bad term leaves fext untouched by
  // this equation.
  for (std::int64_t k = first; k <= last; ++k) {
    const int node = database_find_node(mt.mpc_node(k));
    if (node == 0) {
      error_set(kor_err_input, "MPC force references unknown node", ierr);
      return;
    }
    const int dof = mt.mpc_dof(k);
    if (dof < 1 || dof > dofs_per_node) {
      error_set(kor_err_input, "MPC force dof is outside 1..6", ierr);
      return;
    }
    const int eq = boundary_equation_of(dof, node);
    // A component without an equation adds nothing to the residual, as if its displacement were
    // zero.
    if (eq > 0 && vector_has(u, eq)) r += mt.mpc_coeff(k) * u(eq);
  }
  const double g = -(mt.mpc_penalty(eqn) * r);
  auto& fext = db.global_vectors.fext;
  for (std::int64_t k = first; k <= last; ++k) {
    // Node and component were validated in the first pass, so the lookups are repeated here
    // without tests.
    const int eq = boundary_equation_of(mt.mpc_dof(k), database_find_node(mt.mpc_node(k)));
    if (eq > 0 && vector_has(fext, eq)) fext(eq) += mt.mpc_coeff(k) * g;
  }
  ierr = 0;
}

// Adds to what fext already holds and reads the current u, so it belongs after the prescribed
// loads and is repeated when the displacements change.
void boundary_apply_mpc_forces(int& ierr) {
  if (!db.global_vectors.fext.has_storage()) {
    error_set(kor_err_internal, "external force vector is not allocated", ierr);
    return;
  }
  for (int e = 1; e <= db.nmpc; ++e) {
    apply_mpc_equation(e, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

namespace {

// One spring item at one node: force(eq) -= s k (u - u_ref) (with the spring
// part) and s c v. The explicit run and the nonlinear iterations take both
// parts into fext; an implicit step that carries the spring in its matrix
// takes the dashpot alone.
void add_robin_node_force(int node, int item, double scale, bool with_spring, array1<double>& force,
                          int& ierr) {
  const auto& rt = db.robin_table;
  const int dof = rt.robin_dof(item);
  if (dof < 1 || dof > dofs_per_node) {
    error_set(kor_err_input, "Robin dof is outside 1..6", ierr);
    return;
  }
  ierr = 0;
  const int eq = boundary_equation_of(dof, node);
  auto& gv = db.global_vectors;
  // A component without an unknown takes no force, so the vectors are tested only after this.
  if (eq <= 0) return;
  if (!vector_has(force, eq) || !vector_has(gv.u, eq) || !vector_has(gv.v, eq)) {
    error_set(kor_err_internal, "external force vector is not allocated", ierr);
    return;
  }
  // With scale 1, stiffness 100, displacement 0.02, reference 0.01, damping 5 and velocity 0.2,
  // both parts add -1 - 1 = -2; the dashpot alone adds -1.
  const double k = rt.robin_stiffness(item);
  const double c = rt.robin_damping(item);
  if (with_spring)
    force(eq) += -(scale * k) * (gv.u(eq) - rt.robin_reference(item)) - (scale * c) * gv.v(eq);
  else
    force(eq) += -(scale * c) * gv.v(eq);
}

void apply_robin_item_to(int item, double time, bool with_spring, array1<double>& force,
                         int& ierr) {
  const auto& rt = db.robin_table;
  if (item < 1 || item > db.nrobin || !rt.robin_target.in_range(item)) {
    error_set(kor_err_input, "Robin item index is out of range", ierr);
    return;
  }
  // Springs take the amplitude alone. The load factor does not enter, unlike in
  // boundary_load_scale, because the value scales stiffness and damping rather than a load.
  const double s = database_amplitude_value(rt.robin_amp(item), time);
  boundary_resolve_target(
      rt.robin_target(item), false, robin_messages, ierr,
      [&](int node, int& e) { add_robin_node_force(node, item, s, with_spring, force, e); },
      boundary_kept_robin_target(item));
}

} // namespace

// Adds both the spring and the dashpot part to fext for one node; scale is the amplitude value
// already evaluated by the caller.
void add_robin_force_node(int node, int item, double scale, int& ierr) {
  add_robin_node_force(node, item, scale, true, db.global_vectors.fext, ierr);
}

void apply_robin_item(int item, double time, int& ierr) {
  apply_robin_item_to(item, time, true, db.global_vectors.fext, ierr);
}

// Adds the dashpot parts of all spring items to the caller's vector, which is not cleared first.
// The spring parts are left out so that they are not counted twice when the matrix carries them.
void boundary_add_dashpot_forces(double time, array1<double>& force, int& ierr) {
  ierr = 0;
  for (int i = 1; i <= db.nrobin; ++i) {
    apply_robin_item_to(i, time, false, force, ierr);
    if (ierr != 0) return;
  }
}

// Adds spring and dashpot forces to the present contents of fext from the current u and v. The
// storage test comes before the loop, so an unallocated vector is reported even when the model has
// no spring items.
void boundary_apply_robin_forces(double time, int& ierr) {
  if (!db.global_vectors.fext.has_storage()) {
    error_set(kor_err_internal, "external force vector is not allocated", ierr);
    return;
  }
  for (int i = 1; i <= db.nrobin; ++i) {
    apply_robin_item(i, time, ierr);
    if (ierr != 0) return;
  }
  ierr = 0;
}

} // namespace kor
