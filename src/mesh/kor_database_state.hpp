// kor_database_state: the model database, the one process-wide store of the model.
//
// The store is the single object `kor::db` (type model_database, defined in
// kor_database_state.cpp). Every module reaches it by including this header
// and naming `db` directly:
//
//   const auto& x0 = kor::db.node_table.coord0;   // x0(1..3, node)
//   kor::db.global_vectors.fint(kor::db.dof_table.dof_id(c, node)) += f;
//
// Each table is a struct whose fields are 1-based kor::array1/array2 arrays
// indexed by row (column-major, the short index first: coord0(3, nnode),
// dof_id(6, nnode), stress(6, ngauss_total)); the counts are plain members of
// the store. A table is added to the store as one more member; nothing else of
// the store changes.
//
// Storage: an array either has storage of its stated shape or none
// (has_storage()). The node, element, DOF and global-vector tables always get
// storage, of zero rows when their count is 0 or below; every other table is
// created only when its count is above 0. Code that default-fills, releases or
// scans a table tests has_storage() first.
//
// Ownership: the model allocation (kor_database) creates the node and element
// tables, the DOF numbering creates the DOF table and the global vectors; the
// element state creates the integration-point and shell-layer arrays and the
// shell rotation store its quaternion arrays, on first use. The reader fills
// the tables; the analyses write the global vectors and the state arrays.
// Finalising the database (kor_database_lifecycle) releases all of it.
//
// Texts are std::string without trailing blanks ("" is blank), cut to their
// field lengths. The store is written on the single thread of control; the
// parallel contact loops only read it, except fcontact, which they update
// inside their own critical sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/kor_array.hpp"
#include "mesh/kor_database_tables.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_loads.hpp"

namespace kor {

// Field lengths of stored texts.
inline constexpr std::size_t db_name_length = 80;
// Element types, surface types, face labels, load labels, section types.
inline constexpr std::size_t db_label_length = 16;
inline constexpr std::size_t db_code_length = 32;

// Shapes of the fixed dimensions.
inline constexpr int elem_max_nodes = 20;
inline constexpr int dofs_per_node = 6;     // translations 1-3, rotations 4-6
inline constexpr int ip_stress_rows = 6;    // stress and strain components
inline constexpr int ip_statev_rows = 32;   // material state slots
inline constexpr int ip_resultant_rows = 8; // shell N (3), M (3), Q (2)
inline constexpr int quaternion_rows = 4;   // w, x, y, z: scalar part first

struct node_table {
  array2<double> coord0;   // (3, nnode) reference coordinates x, y, z
  array2<double> coord;    // (3, nnode) current coordinates; no analysis reads them
  array1<int> node_id_ext; // (nnode) external node id of the deck
};

struct element_table {
  array2<int> elem_conn;         // (20, nelem) internal node indices, 0 beyond elem_nnode
  array1<int> elem_id_ext;       // (nelem) external element id
  array1<int> elem_nnode;        // (nelem) node count, at most 20
  array1<std::string> elem_type; // (nelem) canonical type name, 16 characters
  array1<int> elem_mat;          // (nelem) material row, 0 = none
  array1<int> elem_sec;          // (nelem) section row, 0 = none
  array1<int> elem_status;       // (nelem) 0 active, 1 deleted
};

struct dof_table {
  // (6, nnode) equation number 1..ndof of each component, 0 = no such DOF.
  array2<int> dof_id;
};

// Ten vectors of ndof entries, indexed by equation number.
struct global_vectors {
  array1<double> u;         // displacements (rotations at shell nodes)
  array1<double> v;         // velocities
  array1<double> a;         // accelerations
  array1<double> vhalf;     // half-step velocity of the central-difference scheme
  array1<double> mass_diag; // lumped mass
  array1<double> fint;      // internal force
  array1<double> fext;      // external force of the prescribed loads
  array1<double> fsph;      // force received from the coupling partner
  array1<double> fcontact;  // contact force
  array1<double> freaction; // reaction force
};

struct integration_point_state {
  array1<int> elem_gp_start;        // (nelem) column of the element's first point
  array1<int> elem_ngp;             // (nelem) points of the element
  array2<double> stress;            // (6, ngauss_total)
  array2<double> strain;            // (6, ngauss_total)
  array2<double> statev;            // (32, ngauss_total)
  array2<double> shell_resultant;   // (8, ngauss_total)
  array1<int> shell_layer_gp_start; // (ngauss_total) first layer point
  array1<int> shell_layer_gp_count; // (ngauss_total) layer points, 0 for solids
};

struct shell_layer_point_state {
  array1<int> shell_layer_material;  // (n_shell_layer_gp) material row
  array1<double> shell_layer_z;      // (n_shell_layer_gp) coordinate from the mid-surface
  array1<double> shell_layer_weight; // (n_shell_layer_gp) through-thickness weight
  array2<double> shell_layer_stress; // (6, n_shell_layer_gp)
  array2<double> shell_layer_strain; // (6, n_shell_layer_gp)
  array2<double> shell_layer_statev; // (32, n_shell_layer_gp)
};

struct shell_rotation_state {
  array2<double> shell_rotation_committed; // (4, nnode) unit quaternion per node
  array2<double> shell_rotation_trial;     // (4, nnode) same form
};

struct contact_totals {
  int contact_active_count = 0;
  double contact_work_step = 0.0;
  double contact_work_total = 0.0;
  double contact_friction_work_step = 0.0;
  double contact_friction_work_total = 0.0;
  double contact_max_penetration = 0.0;
  double contact_force_norm = 0.0;
};

struct model_database {
  // Counts, all 0 while the database is empty.
  int nnode = 0;
  int nelem = 0;
  int ndof = 0;
  int ngauss_total = 0;
  int n_nset = 0;
  int n_elset = 0;
  int n_surface = 0;
  int n_surface_item = 0;
  int n_material = 0;
  int n_section = 0;
  int n_section_layer = 0;
  int n_shell_layer_gp = 0;
  int n_plastic_item = 0;
  int n_amp = 0;
  int n_amp_item = 0;
  int nbc = 0;
  int ncload = 0;
  int ndload = 0;
  int nrobin = 0;
  int nmpc = 0;
  int nmpc_term = 0;
  int ncontact_plane = 0;
  int ncontact_pair = 0;
  int n_contact_property = 0;

  // Tables.
  kor::node_table node_table;
  kor::element_table element_table;
  kor::dof_table dof_table;
  kor::global_vectors global_vectors;
  kor::integration_point_state integration_point_state;
  kor::shell_layer_point_state shell_layer_point_state;
  kor::shell_rotation_state shell_rotation_state;
  kor::set_table set_table;
  kor::material_table material_table;
  kor::section_table section_table;
  kor::section_layer_table section_layer_table;
  kor::contact_totals contact_totals;
  kor::amplitude_table amplitude_table;
  kor::boundary_table boundary_table;
  kor::concentrated_load_table concentrated_load_table;
  kor::distributed_load_table distributed_load_table;
  kor::robin_table robin_table;
  kor::mpc_table mpc_table;
  kor::contact_plane_table contact_plane_table;
  kor::surface_table surface_table;
  kor::contact_property_table contact_property_table;
  kor::contact_pair_table contact_pair_table;
  kor::contact_pair_state contact_pair_state;
};

// The store.
extern model_database db;

// Sets every count and every field of contact_totals to 0; touches no array.
void db_state_reset_counts();

// ---- Helpers for the table allocators -------------------------------------

// Rows of a table from its count: a count below 0 gives zero rows.
inline std::int64_t db_rows(std::int64_t count) {
  return count > 0 ? count : 0;
}

// Creates storage of n entries set to value. Returns false, leaving the array
// as it was, when it already has storage or the size cannot be honoured
// (negative, beyond what the allocator can address, or refused). Allocators
// request a group of arrays as one unit and fail with the group's message
// (code 9000) at the first false.
template <class T> bool db_create(array1<T>& a, std::int64_t n, const T& value = T()) {
  if (a.has_storage() || n < 0) return false;
  if (static_cast<std::uint64_t>(n) > a.vec().max_size()) return false;
  return array_obtain([&] { a.allocate(static_cast<std::size_t>(n), value); });
}

// The same for nrow x ncol entries; the product is checked before it is formed.
template <class T>
bool db_create(array2<T>& a, std::int64_t nrow, std::int64_t ncol, const T& value = T()) {
  if (a.has_storage() || nrow < 0 || ncol < 0) return false;
  const auto rows = static_cast<std::uint64_t>(nrow);
  const auto cols = static_cast<std::uint64_t>(ncol);
  const std::uint64_t max_entries = std::vector<T>().max_size();
  if (cols != 0 && rows > max_entries / cols) return false;
  return array_obtain(
      [&] { a.allocate(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), value); });
}

// Releases each of the arrays that has storage.
template <class... Arrays> void db_release(Arrays&... arrays) {
  ((arrays.has_storage() ? arrays.release() : void()), ...);
}

// Sets every entry of each of the arrays that has storage to value.
template <class T, class... Arrays> void db_fill(const T& value, Arrays&... arrays) {
  ((arrays.has_storage() ? arrays.fill(value) : void()), ...);
}

} // namespace kor
