// kor_boundary: prescribed displacements, the prescribed load vector, follower
// pressure on shells, gravity on solids, penalty constraint forces and springs
// and dashpots to ground, written straight into the global vectors of kor::db.
//
// Order of an explicit step (and of every assembly of external forces):
//   boundary_apply_dirichlet(t)           u at prescribed equations
//   ... internal forces ...
//   boundary_apply_prescribed_loads(t)    fext = 0, then CLOAD, then DLOAD
//   boundary_apply_robin_forces(t)        fext += -s k (u - u_ref) - s c v
//   boundary_apply_mpc_forces()           fext += -p c (sum c_j u_j - rhs)
//
// Scales: a prescribed value or a load is value x A(t) x load_factor. In
// statics an item that names an amplitude takes A(t) alone (the amplitude is
// its history; the ramp of load_factor is for the items without one), as a
// prescribed value with an amplitude does under continuation method 4; an
// arc-length solve scales every load by its load factor all the same. A
// spring or dashpot takes A(t) alone. A(t) = database_amplitude_value (1.0
// without an amplitude).
//
// Targets are the stored texts, resolved anew at every call: a text whose
// first item (up to a blank, comma or slash) reads as a 32-bit integer is an
// external node id (element id for distributed loads), any other text a node
// set (element set) name whose members are taken in set order.
//
// Pressure: f_a = -p sum_points w N_a (g1 x g2) on the current mid-surface
// (coord0 + u), so the load follows stretching and rotation; positive p
// pushes against the normal g1 x g2 that the node order gives by the
// right-hand rule. Gravity: f_a = g sum_points w N_a rho det J on the
// reference geometry, totalling rho V0 g.
//
// Module state: the time of the current load pass (boundary_last_load_time),
// 0 at start and after boundary_reset_state. Every failure carries its code
// and message through error_set; a pass stops at the first failure and keeps
// what it had written before it.
#pragma once

#include "base/kor_error.hpp"
#include "base/kor_function_ref.hpp"
#include "base/kor_vector3.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <string_view>

namespace kor {

struct boundary_resolved_target; // target resolution, below

// ---- Targets ---------------------------------------------------------------------

// Node count of the element's type (2000 "element node count does not match
// element type" and the like) and every node inside the node table (2000
// "element connectivity references a node outside the model").
void check_element_nodes(int elem, int& ierr);

// ---- Prescribed displacements ------------------------------------------------

// Applies boundary items 1..nbc in order at time: u(eq) = value x scale. A
// later item on the same equation wins. v, a and vhalf are left to the time
// integrators, which follow the prescribed motion over their steps.
// Failures: 1000 with the BOUNDARY target messages and "boundary dof is
// outside 1..6"; 9000 "displacement vector is not allocated" when the DOF
// table or the global vectors are missing.
void boundary_apply_dirichlet(double time, int& ierr);
// Scale of a prescribed value whose item has amplitude amp.
double boundary_dirichlet_scale(int amp, double time);
// Scale of a load (CLOAD, DLOAD) whose item has amplitude amp.
double boundary_load_scale(int amp, double time);
// Whether an arc-length solve runs (its load factor scales every load);
// returns the previous setting. Cleared by boundary_reset_state.
bool boundary_set_arc_load_factor(bool on);
// One boundary item (components bc_dof_start..bc_dof_end; none when start >
// end). Failure 1000 "boundary item index is out of range" for item outside
// 1..nbc.
void apply_boundary_item(int item, double time, int& ierr);
// kept: the item's kept target resolution, when the target is an item's.
void apply_dirichlet_target(std::string_view target, int dof_num, double value, int& ierr,
                            boundary_resolved_target* kept = nullptr);
// node: internal index. A component without an equation writes nothing.
void set_dirichlet_node(int node, int dof_num, double value, int& ierr);

// ---- Prescribed loads ----------------------------------------------------------

// Clears fext, then adds CLOAD items 1..ncload and DLOAD items 1..ndload.
// Failure 9000 "external force vector is not allocated" (nothing changed).
void boundary_apply_prescribed_loads(double time, int& ierr);
void apply_cload_item(int item, int& ierr);
// Adds value (undivided) on every node the target names.
void apply_nodal_load_target(std::string_view target, int dof_num, double value, int& ierr,
                             boundary_resolved_target* kept = nullptr);
// fext(dof_id(dof_num, node)) += value; 1000 "nodal load dof is outside 1..6".
void add_nodal_force(int node, int dof_num, double value, int& ierr);
void apply_dload_item(int item, int& ierr);
// Dispatch by the trimmed label: "GRAV" (direction normalised; 1000 "DLOAD
// GRAV direction is zero") or "P"; any other label 1000 "unsupported DLOAD
// label". scale = boundary_load_scale of the item.
void apply_dload_to_element(int elem, int item, double scale, int& ierr);

// ---- Shell pressure --------------------------------------------------------------

// Deleted elements are skipped; a non-shell ends with 1000 "DLOAD P is
// implemented for shell elements only".
void apply_pressure_to_element(int elem, double pressure, int& ierr);
// Failure 2000 "shell pressure surface has non-positive Jacobian".
void apply_shell_pressure(int elem, double pressure, int& ierr);

// One integration point of a shell's current mid-surface: rule weight, shape
// values and natural derivatives (node a at nshape[a-1], dndr[3(a-1)+k-1]),
// tangents g1, g2, the unnormalised normal g1 x g2 and its length jac.
struct shell_surface_point {
  double weight;
  std::span<const double, 20> nshape;
  std::span<const double, 60> dndr;
  std::array<double, 3> g1, g2, normal;
  double jac;
};

// Visits the points of the element type's rule (at most 16) on coord0 + u,
// the geometry of the pressure load and of its tangent. A point whose normal
// has no length ends with 2000 degenerate_message; a visit that sets its
// status ends the walk with it.
void shell_current_surface_points(int elem, std::string_view degenerate_message,
                                  function_ref<void(const shell_surface_point&, int&)> visit,
                                  int& ierr);
// Unit normal of (b - a) x (c - a) and area; 2000 "pressure face has zero
// area triangle".
void triangle_normal_area(const std::array<double, 3>& a, const std::array<double, 3>& b,
                          const std::array<double, 3>& c, std::array<double, 3>& normal,
                          double& area, int& ierr);
// Area-weighted unit normal and area of the current face of the first four
// nodes of elem, split into triangles (1,2,3) and (1,3,4); 2000 "S4 pressure
// face has non-positive area".
void shell4_normal_area(int elem, std::array<double, 3>& normal, double& area, int& ierr);

// ---- Gravity -------------------------------------------------------------------------

// Deleted elements are skipped. Failures: 1000 "DLOAD GRAV is implemented for
// solid elements only"; 3000 "DLOAD GRAV element has invalid material", "DLOAD
// GRAV material density must be positive"; 2000 "DLOAD GRAV solid element has
// non-positive Jacobian".
void apply_gravity_to_element(int elem, const std::array<double, 3>& acceleration, int& ierr);
// jac(i, j) = sum_a coord0(i, node a) dN_a/dxi_j; dndr holds dN_a/dxi_k at
// dndr[3(a-1) + k-1] for the element's nodes. Row-major jac[3(i-1) + j-1].
void solid_reference_jacobian(int elem, const double* dndr, std::array<double, 9>& jac);
double det3_matrix(const std::array<double, 9>& a);

// ---- Constraint and spring forces ------------------------------------------------

// Adds -p c_k (sum_j c_j u_j - rhs) at every term of equations 1..nmpc.
// Failures: 9000 "external force vector is not allocated"; 1000 "MPC equation
// term range is invalid", "MPC force references unknown node", "MPC force dof
// is outside 1..6" (checked for all terms before any force is added).
void boundary_apply_mpc_forces(int& ierr);
void apply_mpc_equation(int eqn, int& ierr);
// Adds -s k (u - u_ref) - s c v for spring items 1..nrobin, s = A(time).
// Failures: 9000 "external force vector is not allocated"; 1000 the Robin
// target messages and "Robin dof is outside 1..6".
void boundary_apply_robin_forces(double time, int& ierr);
void apply_robin_item(int item, double time, int& ierr);
void add_robin_force_node(int node, int item, double scale, int& ierr);
// Adds the dashpot part alone, -s c v, of spring items 1..nrobin to force
// (ndof entries). Failures as above.
void boundary_add_dashpot_forces(double time, array1<double>& force, int& ierr);

// ---- Target resolution -----------------------------------------------------------
// Shared by every family of items that names nodes or elements by a stored
// target text (here and in the implicit boundary terms), each with its own
// messages (code 1000).

struct boundary_target_messages {
  const char* id_not_found;
  const char* set_not_found;
  const char* member_not_found;
};

// The first list-directed item of a target: leading blanks skipped, ended by
// a blank, a comma, a slash or the end of the text. True (with id) when it is
// an optionally signed 32-bit decimal integer.
bool boundary_target_reads_as_id(std::string_view text, int& id);

// Equation of component dof_num of internal node node; 0 when the component
// is outside 1..6, the node has no such DOF or the DOF table does not reach it.
int boundary_equation_of(int dof_num, int node);

// The resolution of one item's target, kept between steps so that a step
// neither parses the text nor looks a set up by name: made once for the text
// it names, and checked against the tables at each use (the row still holds
// the id; the set row's stored name still equals the target), else made anew.
struct boundary_resolved_target {
  bool made = false;
  bool elements = false;
  std::string target; // the text it was made for
  bool is_set = false;
  int id = 0;  // an id target's id
  int row = 0; // its node or element row, or the set row
  // A set target's member rows, in set order, as last resolved (0 not yet):
  // each is used only while the table still holds the member's id there.
  std::vector<int> member_rows;
};

// The first stage of a resolution: target to a single row (is_set false) or
// a set row (is_set true), from cache when it still holds, else by the id or
// name lookups (and kept in cache when one is given). False, with the id or
// set message, when nothing is found.
bool boundary_resolve_target_head(std::string_view target, bool elements,
                                  const boundary_target_messages& msg,
                                  boundary_resolved_target* cache, bool& is_set, int& row,
                                  int& ierr);

// Resolves a target to internal node rows (element rows when elements is set)
// and runs per_row(row, ierr) on each in set order, stopping at the first
// failure; rows handled before a failure keep their effect. A set without
// members runs nothing and succeeds. An item's cache, when given, spares the
// text and name handling of every later call.
template <class PerRow>
void boundary_resolve_target(std::string_view target, bool elements,
                             const boundary_target_messages& msg, int& ierr, PerRow&& per_row,
                             boundary_resolved_target* cache = nullptr) {
  ierr = 0;
  bool is_set = false;
  int set = 0;
  if (!boundary_resolve_target_head(target, elements, msg, cache, is_set, set, ierr)) return;
  if (!is_set) {
    per_row(set, ierr);
    return;
  }
  const auto& st = db.set_table;
  const auto& starts = elements ? st.elset_start : st.nset_start;
  const auto& counts = elements ? st.elset_count : st.nset_count;
  const auto& items = elements ? st.elset_items : st.nset_items;
  if (!starts.in_range(set) || !counts.in_range(set)) {
    error_set(kor_err_input, msg.set_not_found, ierr);
    return;
  }
  const std::int64_t first = starts(set);
  const std::int64_t count = counts(set);
  // The kept member rows spare the id lookups of every later pass; a row is
  // checked against the table's id before use, so a changed table or set is
  // looked up again.
  int* kept_rows = nullptr;
  if (cache != nullptr && count > 0) {
    if (cache->member_rows.size() != static_cast<std::size_t>(count))
      cache->member_rows.assign(static_cast<std::size_t>(count), 0);
    kept_rows = cache->member_rows.data();
  }
  const auto& ids = elements ? db.element_table.elem_id_ext : db.node_table.node_id_ext;
  const int nrow = elements ? db.nelem : db.nnode;
  for (std::int64_t k = first; k < first + count; ++k) {
    // An item outside the flat list is no member of the model either.
    int row = 0;
    if (items.in_range(k)) {
      const int id = items(k);
      int* kept_row = kept_rows != nullptr ? &kept_rows[k - first] : nullptr;
      if (kept_row != nullptr && *kept_row >= 1 && *kept_row <= nrow && ids.in_range(*kept_row) &&
          ids(*kept_row) == id) {
        row = *kept_row;
      } else {
        row = elements ? database_find_elem(id) : database_find_node(id);
        if (kept_row != nullptr) *kept_row = row;
      }
    }
    if (row == 0) {
      error_set(kor_err_input, msg.member_not_found, ierr);
      return;
    }
    per_row(row, ierr);
    if (ierr != 0) return;
  }
}

// The kept resolutions of boundary item item's target (1..nbc), of DLOAD
// item item's (1..ndload) and of Robin item item's (1..nrobin), shared by
// every pass over those items (explicit, implicit, residual, tangent);
// nullptr outside the count.
boundary_resolved_target* boundary_kept_bc_target(int item);
boundary_resolved_target* boundary_kept_dload_target(int item);
boundary_resolved_target* boundary_kept_robin_target(int item);

// Element-target form for callers outside this header's templates: runs
// per_elem(internal element, ierr) on every element the target names.
void resolve_element_target(std::string_view target, const boundary_target_messages& msg,
                            function_ref<void(int, int&)> per_elem, int& ierr,
                            boundary_resolved_target* kept = nullptr);

// ---- Module state ---------------------------------------------------------------------

// Time of the latest load pass that started.
double boundary_last_load_time();
// Back to the state at program start.
void boundary_reset_state();

} // namespace kor
