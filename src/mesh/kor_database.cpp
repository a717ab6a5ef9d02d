/*
 * Sizes the kor::db store for a model and turns its element connectivity into equation numbers. An
 * allocation first empties the store, then records the counts, creates the node and element tables
 * from them and default-fills. Numbering comes later, once connectivity is filled in: it marks the
 * nodes in use, writes the equation table and sizes the global vectors to match. Failures travel
 * through ierr, and each step runs only if the one before it left ierr at 0.
 */
#include "mesh/kor_database.hpp"

#include <cstdint>
#include <limits>

#include "base/kor_error.hpp"
#include "mesh/kor_element_topology.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_validation.hpp"

namespace kor {

namespace {

// Node and element tables of nnode and nelem rows (zero rows below 0).
void create_mesh_tables(int& ierr) {
  const std::int64_t nn = db_rows(db.nnode);
  node_table& nt = db.node_table;
  // The && chain stops at the first array that cannot be created. Arrays made before that point
  // stay in db until the next release.
  if (!(db_create(nt.coord0, 3, nn, 0.0) && db_create(nt.coord, 3, nn, 0.0) &&
        db_create(nt.node_id_ext, nn, 0))) {
    error_set(kor_err_internal, "failed to allocate node arrays", ierr);
    return;
  }
  const std::int64_t ne = db_rows(db.nelem);
  element_table& et = db.element_table;
  if (!(db_create(et.elem_conn, elem_max_nodes, ne, 0) && db_create(et.elem_id_ext, ne, 0) &&
        db_create(et.elem_nnode, ne, 0) && db_create(et.elem_type, ne, std::string()) &&
        db_create(et.elem_mat, ne, 0) && db_create(et.elem_sec, ne, 0) &&
        db_create(et.elem_status, ne, 0))) {
    error_set(kor_err_internal, "failed to allocate element arrays", ierr);
    return;
  }
  ierr = kor_success;
}

// True when every element-table array the numbering reads holds nelem rows.
bool element_table_covers(std::int64_t nelem) {
  // The caller must rule out a negative nelem first, since the cast to an unsigned size would turn
  // it into a huge row count.
  const element_table& et = db.element_table;
  const auto n = static_cast<std::size_t>(nelem);
  return et.elem_conn.ncol() >= n && et.elem_nnode.size() >= n && et.elem_type.size() >= n;
}

} // namespace

// Equation number 0 means the direction has none. With equations 7, 8, 9 at node p, f[0] goes to
// vec(7) and f[2] to vec(9). p itself is not checked and must lie in 1..nnode.
void database_add_node_translation(array1<double>& vec, int p, const double* f) {
  for (int d = 1; d <= 3; ++d) {
    const int eq = db.dof_table.dof_id(d, p);
    if (eq > 0 && vec.in_range(eq)) vec(eq) += f[d - 1];
  }
}

// Works in three passes: mark the nodes in use, count the equations, then number them. If node 1
// belongs to a solid, node 2 to a shell and node 3 to nothing, the count is 9: node 1 gets 1-3,
// node 2 gets 4-9 and node 3 keeps zeros.
void database_assign_dofs(int& ierr) {
  if (db.nnode < 0 || db.nelem < 0 || !element_table_covers(db.nelem)) {
    error_set(kor_err_mesh, "invalid model size before dof assignment", ierr);
    return;
  }
  const int nnode = db.nnode;
  array1<char> has_translation;
  array1<char> has_rotation;
  if (!(db_create(has_translation, nnode, char(0)) && db_create(has_rotation, nnode, char(0)))) {
    error_set(kor_err_internal, "failed to allocate dof marker arrays", ierr);
    return;
  }

  const element_table& et = db.element_table;
  const int max_pos = static_cast<int>(et.elem_conn.nrow());
  for (int e = 1; e <= db.nelem; ++e) {
    const bool shell = element_is_shell(et.elem_type(e));
    // The node count is capped at the rows of elem_conn, so the raw column pointer below never
    // runs past its column.
    const int npos = et.elem_nnode(e) < max_pos ? et.elem_nnode(e) : max_pos;
    const int* conn = et.elem_conn.col(e);
    for (int j = 0; j < npos; ++j) {
      const int k = conn[j];
      if (k < 1 || k > nnode) continue;
      has_translation(k) = 1;
      // Markers are only ever set, so a node shared by a shell and a solid keeps its rotations
      // whatever the element order.
      if (shell) has_rotation(k) = 1;
    }
  }

  // Equation numbers are 32-bit: count in 64 bits before numbering.
  std::int64_t total = 0;
  for (int k = 1; k <= nnode; ++k) {
    if (has_translation(k)) total += 3;
    if (has_rotation(k)) total += 3;
  }

  array2<int>& dof_id = db.dof_table.dof_id;
  db_release(dof_id);
  // The total is tested before anything is created: 400,000,000 shell nodes would need
  // 2,400,000,000 numbers, above the int limit of 2,147,483,647. The old table is already released
  // by then.
  if (total > std::numeric_limits<int>::max() || !db_create(dof_id, dofs_per_node, nnode, 0)) {
    error_set(kor_err_internal, "failed to allocate dof table", ierr);
    return;
  }

  int counter = 0;
  for (int k = 1; k <= nnode; ++k) {
    // ids counts from 0 while dof_id counts from 1, so ids[3] is dof_id(4, k), the first rotation.
    int* ids = dof_id.col(k);
    if (has_translation(k)) {
      for (int c = 0; c < 3; ++c)
        ids[c] = ++counter;
    }
    if (has_rotation(k)) {
      for (int c = 3; c < 6; ++c)
        ids[c] = ++counter;
    }
  }
  has_translation.release();
  has_rotation.release();
  database_index_nodes();
  database_index_elements();
  database_index_codes();

  // counter equals total here, which was shown to fit an int. Success is reported by this last
  // call.
  database_allocate_vectors(counter, ierr);
}

// ndof is stored before any allocation and keeps the new value when one fails. Old vectors are
// released first, so no earlier values survive.
void database_allocate_vectors(int num_dof, int& ierr) {
  db.ndof = num_dof;
  global_vectors& g = db.global_vectors;
  db_release(g.u, g.v, g.a, g.vhalf, g.mass_diag, g.fint, g.fext, g.fsph, g.fcontact, g.freaction);

  array2<int>& dof_id = db.dof_table.dof_id;
  // After numbering the table has storage and is left alone. Otherwise it is created with zeros,
  // meaning no direction has an equation yet.
  if (!dof_id.has_storage() && !db_create(dof_id, dofs_per_node, db_rows(db.nnode), 0)) {
    error_set(kor_err_internal, "failed to allocate dof table", ierr);
    return;
  }

  const std::int64_t n = db_rows(num_dof);
  if (!(db_create(g.u, n, 0.0) && db_create(g.v, n, 0.0) && db_create(g.a, n, 0.0) &&
        db_create(g.vhalf, n, 0.0) && db_create(g.mass_diag, n, 0.0) && db_create(g.fint, n, 0.0) &&
        db_create(g.fext, n, 0.0) && db_create(g.fsph, n, 0.0) && db_create(g.fcontact, n, 0.0) &&
        db_create(g.freaction, n, 0.0))) {
    error_set(kor_err_internal, "failed to allocate global vectors", ierr);
    return;
  }
  ierr = kor_success;
}

void database_allocate_model(int num_nodes, int num_elems, int num_nsets, int num_elsets,
                             int num_nset_items, int num_elset_items, int num_materials,
                             int num_plastic_items, int num_sections, int num_amp_in,
                             int num_amp_items, int num_bc, int num_cload, int num_dload,
                             int& ierr) {
  // Must come before the counts are stored, because finalising sets every count to 0.
  database_finalize(ierr);
  if (ierr != 0) return;

  db.nnode = num_nodes;
  db.nelem = num_elems;
  db.ndof = 0;
  db.ngauss_total = 0;
  db.n_nset = num_nsets;
  db.n_elset = num_elsets;
  db.n_material = num_materials;
  db.n_section = num_sections;
  db.n_plastic_item = num_plastic_items;
  db.n_amp = num_amp_in;
  db.n_amp_item = num_amp_items;
  db.nbc = num_bc;
  db.ncload = num_cload;
  db.ndload = num_dload;

  // Takes its sizes from db.nnode and db.nelem, not from arguments, so both must be stored by now.
  create_mesh_tables(ierr);
  if (ierr != 0) return;
  database_initialize(ierr);
  if (ierr != 0) return;
  database_allocate_sets(num_nsets, num_elsets, num_nset_items, num_elset_items, ierr);
  if (ierr != 0) return;
  database_allocate_materials(num_materials, num_plastic_items, ierr);
  if (ierr != 0) return;
  database_allocate_sections(num_sections, ierr);
  if (ierr != 0) return;
  database_allocate_amplitudes(num_amp_in, num_amp_items, ierr);
  if (ierr != 0) return;
  database_allocate_loads(num_bc, num_cload, num_dload, ierr);
}

void database_allocate_mesh(int num_nodes, int num_elems, int& ierr) {
  database_allocate_model(num_nodes, num_elems, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ierr);
}

// Vector length comes from num_dof alone and is not compared with dof_id, whose entries are all 0
// until they are filled.
void database_allocate_basic(int num_nodes, int num_elems, int num_dof, int& ierr) {
  database_finalize(ierr);
  if (ierr != 0) return;
  db.nnode = num_nodes;
  db.nelem = num_elems;
  db.ndof = num_dof;
  db.ngauss_total = 0;
  create_mesh_tables(ierr);
  if (ierr != 0) return;
  database_initialize(ierr);
  if (ierr != 0) return;
  database_allocate_vectors(num_dof, ierr);
}

void database_initialize(int& ierr) {
  database_initialize_storage(ierr);
}

void database_finalize(int& ierr) {
  database_finalize_storage(ierr);
}

void database_validate_model(int& ierr) {
  // Types and models are read once more as validated.
  database_index_codes();
  database_validate_model_storage(ierr);
}

} // namespace kor
