// kor_database: sizing the model database and numbering its degrees of freedom.
//
// The store itself is kor::db (mesh/kor_database_state.hpp). The model
// allocation is the one way a model comes into being: it releases whatever the
// store held, records the counts, creates the node and element tables (storage
// of zero rows for a count of 0 or below) and default-fills them. The DOF
// numbering then creates the DOF table and the ten global vectors. No table
// grows after allocation.
//
// Every operation ends with ierr: 0 on success, else the code stored by
// error_set together with the message; the operation returns at once.
#pragma once

#include "mesh/kor_database_tables.hpp"

namespace kor {

// Numbers the DOFs into dof_id and re-creates the ten global vectors at 0.
// Every node that an element lists gets translations 1-3, a node of a shell
// element also rotations 4-6; numbers run node by node in internal order.
// Connectivity entries outside 1..nnode are skipped; deleted elements count.
// Failures: 2000 "invalid model size before dof assignment" (nnode or nelem
// below 0, or an element table shorter than nelem), 9000 "failed to allocate
// dof marker arrays", "failed to allocate dof table" (also when the numbers
// would pass the 32-bit range), "failed to allocate global vectors".
void database_assign_dofs(int& ierr);

// vec at the translational equations of internal node p += f(0..2); a
// direction without an equation, or one beyond vec, is dropped. The
// coupling and contact force vectors share it.
void database_add_node_translation(array1<double>& vec, int p, const double* f);

// ndof = num_dof; creates dof_id (6, nnode) at 0 when it has no storage (an
// existing one is kept) and re-creates the ten global vectors with num_dof
// zero entries (zero rows for num_dof <= 0). Failures: 9000 "failed to
// allocate dof table", "failed to allocate global vectors".
void database_allocate_vectors(int num_dof, int& ierr);

// Releases the database, stores the counts (ndof and ngauss_total 0), creates
// and default-fills the node and element tables; the set, material, section,
// amplitude and load allocators run after them in that order, each creating
// its table only for a count above 0. A negative node or element
// count gives a table of zero rows and keeps the negative count. Failures:
// 9000 "failed to allocate node arrays", "failed to allocate element arrays",
// and those of the table allocators.
void database_allocate_model(int num_nodes, int num_elems, int num_nsets, int num_elsets,
                             int num_nset_items, int num_elset_items, int num_materials,
                             int num_plastic_items, int num_sections, int num_amp_in,
                             int num_amp_items, int num_bc, int num_cload, int num_dload,
                             int& ierr);

// database_allocate_model with these two counts and every other count 0.
void database_allocate_mesh(int num_nodes, int num_elems, int& ierr);

// Releases the database, creates the node and element tables and the global
// vectors with num_dof entries (dof_id (6, nnode) at 0); no other table.
void database_allocate_basic(int num_nodes, int num_elems, int num_dof, int& ierr);

// Default-fills every table that has storage; counts unchanged.
void database_initialize(int& ierr);

// Releases every table and sets every count to 0. Safe on an empty database.
void database_finalize(int& ierr);

// Validates the whole model (mesh/kor_database_validation.hpp), completing the
// composite sections and the inherited contact pair values on the way; the
// first failing check sets ierr.
void database_validate_model(int& ierr);

} // namespace kor
