/*
 * Checks what allocation, equation numbering, reset and release each leave in the shared global
 * database db. The usual path allocates the mesh tables, fills in element rows and then assigns
 * dofs, which derives ndof and creates the zeroed global vectors; state arrays are added by hand
 * where a test needs them. The helpers read db directly, so their answers depend on which calls
 * came before. Throughout, an array that has storage but zero length is a different state from one
 * without storage, and the tests check for both. The last test leaves db alone and tries the
 * creation routine on local arrays.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "support/last_error.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

using kor::db;

using kor_test::last_error_message;

// Every test starts from and leaves behind the empty database.
class database : public ::testing::Test {
protected:
  // A fatal failure in here makes googletest skip the test body, so no test runs on a database
  // that could not be emptied.
  void SetUp() override { finalize(); }
  void TearDown() override { finalize(); }
  static void finalize() {
    int ierr = -1;
    kor::database_finalize(ierr);
    ASSERT_EQ(ierr, 0);
  }
  // Writes column e of the element table, which must already be allocated with at least e
  // elements. Indices are 1-based, hence the pre-increment of j. Connectivity rows beyond the
  // given nodes, and the material and section, are left as they were; external ids are 100 + e, so
  // they differ from the internal index.
  static void set_element(int e, const char* type, std::initializer_list<int> nodes,
                          int status = 0) {
    kor::element_table& et = db.element_table;
    et.elem_id_ext(e) = 100 + e;
    et.elem_type(e) = type;
    et.elem_nnode(e) = static_cast<int>(nodes.size());
    et.elem_status(e) = status;
    int j = 0;
    for (int k : nodes)
      et.elem_conn(++j, e) = k;
  }
};

// Passes only if all ten vectors own storage, have exactly n entries and hold zeros throughout.
// With n = 0 the storage test still matters: an allocated empty vector passes, an unallocated one
// fails.
bool vectors_have_length(std::size_t n) {
  const kor::global_vectors& g = db.global_vectors;
  for (const kor::array1<double>* v : {&g.u, &g.v, &g.a, &g.vhalf, &g.mass_diag, &g.fint, &g.fext,
                                       &g.fsph, &g.fcontact, &g.freaction}) {
    if (!v->has_storage() || v->size() != n) return false;
    for (double x : *v) {
      if (x != 0.0) return false;
    }
  }
  return true;
}

// Not the negation of vectors_have_length: a single allocated vector, even an empty one, makes
// this false.
bool no_vector_has_storage() {
  const kor::global_vectors& g = db.global_vectors;
  for (const kor::array1<double>* v : {&g.u, &g.v, &g.a, &g.vhalf, &g.mass_diag, &g.fint, &g.fext,
                                       &g.fsph, &g.fcontact, &g.freaction}) {
    if (v->has_storage()) return false;
  }
  return true;
}

// Covers the integration point, shell layer and rotation arrays. The mesh tables, dof table and
// global vectors are left to mesh_tables_have_no_storage, so a check for a fully released database
// needs both.
bool state_arrays_have_no_storage() {
  const kor::integration_point_state& ip = db.integration_point_state;
  const kor::shell_layer_point_state& sl = db.shell_layer_point_state;
  const kor::shell_rotation_state& rot = db.shell_rotation_state;
  return !ip.elem_gp_start.has_storage() && !ip.elem_ngp.has_storage() &&
         !ip.stress.has_storage() && !ip.strain.has_storage() && !ip.statev.has_storage() &&
         !ip.shell_resultant.has_storage() && !ip.shell_layer_gp_start.has_storage() &&
         !ip.shell_layer_gp_count.has_storage() && !sl.shell_layer_material.has_storage() &&
         !sl.shell_layer_z.has_storage() && !sl.shell_layer_weight.has_storage() &&
         !sl.shell_layer_stress.has_storage() && !sl.shell_layer_strain.has_storage() &&
         !sl.shell_layer_statev.has_storage() && !rot.shell_rotation_committed.has_storage() &&
         !rot.shell_rotation_trial.has_storage();
}

bool mesh_tables_have_no_storage() {
  const kor::node_table& nt = db.node_table;
  const kor::element_table& et = db.element_table;
  return !nt.coord0.has_storage() && !nt.coord.has_storage() && !nt.node_id_ext.has_storage() &&
         !et.elem_conn.has_storage() && !et.elem_id_ext.has_storage() &&
         !et.elem_nnode.has_storage() && !et.elem_type.has_storage() &&
         !et.elem_mat.has_storage() && !et.elem_sec.has_storage() &&
         !et.elem_status.has_storage() && !db.dof_table.dof_id.has_storage() &&
         no_vector_has_storage();
}

// Collects the model counters in a fixed order that tests rely on: entry 0 is nnode, entry 1 is
// nelem. There are 24 entries, and the expected vectors are built with that length, so adding a
// counter here means changing them too.
std::vector<int> counts() {
  return {db.nnode,
          db.nelem,
          db.ndof,
          db.ngauss_total,
          db.n_nset,
          db.n_elset,
          db.n_surface,
          db.n_surface_item,
          db.n_material,
          db.n_section,
          db.n_section_layer,
          db.n_shell_layer_gp,
          db.n_plastic_item,
          db.n_amp,
          db.n_amp_item,
          db.nbc,
          db.ncload,
          db.ndload,
          db.nrobin,
          db.nmpc,
          db.nmpc_term,
          db.ncontact_plane,
          db.ncontact_pair,
          db.n_contact_property};
}

// An empty array passes whatever the value, so size or storage has to be checked separately where
// it matters.
template <class T> bool all_equal(const kor::array1<T>& a, const T& value) {
  for (const T& x : a) {
    if (x != value) return false;
  }
  return true;
}

// Walks the raw entries rather than rows and columns, so the result does not depend on the storage
// order. As above, an empty table passes.
template <class T> bool all_equal(const kor::array2<T>& a, const T& value) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.data()[i] != value) return false;
  }
  return true;
}

// Returns the six equation numbers of one node, components 1 to 6 in order; 0 marks a component
// without an equation.
std::array<int, 6> dofs_of(int node) {
  std::array<int, 6> ids{};
  for (int c = 1; c <= 6; ++c)
    ids[static_cast<std::size_t>(c - 1)] = db.dof_table.dof_id(c, node);
  return ids;
}

// Node 1 only in solids, node 2 in no element, node 3 in a shell, node 4 in a
// solid and a shell, node 7 only in a deleted element; the last element lists
// entries 0 and 99 that are no nodes.
TEST_F(database, dofs_are_numbered_node_by_node_with_rotations_at_shell_nodes) {
  int ierr = -1;
  kor::database_allocate_mesh(8, 4, ierr);
  ASSERT_EQ(ierr, 0);
  set_element(1, "C3D4", {1, 4, 5, 6});
  set_element(2, "S3", {3, 4, 5});
  // Status 1 marks the deleted element. Node 7 appears nowhere else, so its three equations below
  // show that a deleted element still counts in the numbering.
  set_element(3, "C3D4", {7, 5, 6, 4}, 1);
  // Nodes 6 and 5 already get equations through other elements, so this row should add nothing. It
  // puts one entry below and one above the valid range 1 to 8, and the numbering must pass over
  // both.
  set_element(4, "c3d4", {6, 0, 99, 5});

  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);
  using ids = std::array<int, 6>;
  // Numbers run on from node to node: node 1 takes 1-3, node 2 is skipped, shell node 3 takes 4-9,
  // and nodes 4 and 5, shared by solid and shell, take six each up to 21. Nodes 6 and 7 end at 27,
  // and node 8 is unused.
  const ids expected[] = {
      {1, 2, 3, 0, 0, 0},       {0, 0, 0, 0, 0, 0},       {4, 5, 6, 7, 8, 9},
      {10, 11, 12, 13, 14, 15}, {16, 17, 18, 19, 20, 21}, {22, 23, 24, 0, 0, 0},
      {25, 26, 27, 0, 0, 0},    {0, 0, 0, 0, 0, 0},
  };
  for (int k = 1; k <= 8; ++k)
    EXPECT_EQ(dofs_of(k), expected[k - 1]) << "node " << k;
  // 3 x (nodes used by any element) + 3 x (nodes used by a shell).
  EXPECT_EQ(db.ndof, 3 * 6 + 3 * 3);
  EXPECT_TRUE(vectors_have_length(27));

  // Numbering again gives the same numbers and fresh zero vectors.
  db.global_vectors.u(5) = 1.5;
  // Entry 27 is the last one, so together with the value set in u this shows that renumbering
  // clears more than one vector and reaches the end.
  db.global_vectors.fint(27) = -2.0;
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);
  for (int k = 1; k <= 8; ++k)
    EXPECT_EQ(dofs_of(k), expected[k - 1]) << "node " << k;
  EXPECT_TRUE(vectors_have_length(27));
}

// Having no equations is a valid result, not an error: the 6 x 3 dof table exists and is all zero,
// and the global vectors exist with length 0.
TEST_F(database, nodes_without_elements_get_no_equations) {
  int ierr = -1;
  kor::database_allocate_mesh(3, 0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.ndof, 0);
  ASSERT_EQ(db.dof_table.dof_id.nrow(), 6u);
  ASSERT_EQ(db.dof_table.dof_id.ncol(), 3u);
  EXPECT_TRUE(all_equal(db.dof_table.dof_id, 0));
  EXPECT_TRUE(vectors_have_length(0));
}

// The numbering has to check the sizes before it touches anything. A vector set of length 4 is put
// in place first so that a refused call has something it could wrongly resize or clear.
TEST_F(database, invalid_model_sizes_stop_the_numbering_and_change_nothing) {
  struct size_case {
    int nnode;
    int nelem;
    bool grow_nelem; // a count above the element table it describes
  };
  // The first two cases each have one negative count. The third is allocated validly for one
  // element and made inconsistent afterwards.
  for (const size_case& c :
       {size_case{-1, 0, false}, size_case{2, -3, false}, size_case{2, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.nnode) + " nodes, " + std::to_string(c.nelem) + " elements");
    int ierr = -1;
    kor::database_allocate_mesh(c.nnode, c.nelem, ierr);
    ASSERT_EQ(ierr, 0);
    // A negative count keeps its value over a table of zero rows.
    EXPECT_EQ(db.nnode, c.nnode);
    EXPECT_EQ(db.nelem, c.nelem);
    EXPECT_EQ(db.node_table.coord0.ncol(), static_cast<std::size_t>(c.nnode < 0 ? 0 : c.nnode));
    EXPECT_EQ(db.element_table.elem_conn.ncol(),
              static_cast<std::size_t>(c.nelem < 0 ? 0 : c.nelem));
    kor::database_allocate_vectors(4, ierr);
    ASSERT_EQ(ierr, 0);
    db.global_vectors.u(4) = 2.5;
    // The connectivity table has one column, so a loop up to nelem = 2 would read past its end;
    // the numbering must compare the count with the table.
    if (c.grow_nelem) db.nelem = 2;

    kor::database_assign_dofs(ierr);
    EXPECT_EQ(ierr, kor::kor_err_mesh);
    EXPECT_EQ(last_error_message(), "invalid model size before dof assignment");
    // ndof still matches the vectors made before the refused call, and the marker in the last
    // entry survives, so they were neither rebuilt nor refilled.
    EXPECT_EQ(db.ndof, 4);
    EXPECT_TRUE(db.dof_table.dof_id.has_storage());
    EXPECT_EQ(db.global_vectors.u(4), 2.5);
  }
}

// A model with all counts zero passes through allocation and numbering without error. Numbering is
// part of the setup because model allocation alone leaves the dof table and the global vectors
// without storage.
TEST_F(database, empty_model_tables_have_zero_rows_and_others_no_storage) {
  int ierr = -1;
  kor::database_allocate_model(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);

  const kor::node_table& nt = db.node_table;
  const kor::element_table& et = db.element_table;
  for (bool stored :
       {nt.coord0.has_storage(), nt.coord.has_storage(), nt.node_id_ext.has_storage(),
        et.elem_conn.has_storage(), et.elem_id_ext.has_storage(), et.elem_nnode.has_storage(),
        et.elem_type.has_storage(), et.elem_mat.has_storage(), et.elem_sec.has_storage(),
        et.elem_status.has_storage(), db.dof_table.dof_id.has_storage()}) {
    EXPECT_TRUE(stored);
  }
  // The sizes are unsigned, so a zero sum means that every one of them is zero.
  EXPECT_EQ(nt.coord0.size() + nt.node_id_ext.size() + et.elem_conn.size() + et.elem_type.size() +
                db.dof_table.dof_id.size(),
            0u);
  EXPECT_TRUE(vectors_have_length(0));
  EXPECT_TRUE(state_arrays_have_no_storage());
  EXPECT_EQ(counts(), std::vector<int>(24, 0));
}

TEST_F(database, mesh_allocation_gives_default_filled_tables_of_the_counts) {
  int ierr = -1;
  kor::database_allocate_mesh(3, 1, ierr);
  ASSERT_EQ(ierr, 0);
  const kor::node_table& nt = db.node_table;
  const kor::element_table& et = db.element_table;
  EXPECT_EQ(nt.coord0.nrow(), 3u);
  EXPECT_EQ(nt.coord0.ncol(), 3u);
  EXPECT_EQ(nt.coord.ncol(), 3u);
  EXPECT_EQ(nt.node_id_ext.size(), 3u);
  // Connectivity has 20 rows whatever the element type; elem_nnode tells how many of them an
  // element uses.
  EXPECT_EQ(et.elem_conn.nrow(), 20u);
  EXPECT_EQ(et.elem_conn.ncol(), 1u);
  EXPECT_EQ(et.elem_type.vec(), std::vector<std::string>{""});
  EXPECT_EQ(et.elem_status(1), 0);
  // Only the node and element counts are set. ndof stays 0 because mesh allocation does no
  // numbering, which is also why the dof table and vectors are still missing below.
  std::vector<int> expected(24, 0);
  expected[0] = 3;
  expected[1] = 1;
  EXPECT_EQ(counts(), expected);
  EXPECT_FALSE(db.dof_table.dof_id.has_storage());
  EXPECT_TRUE(no_vector_has_storage());
  EXPECT_TRUE(state_arrays_have_no_storage());
}

// Unlike mesh allocation, this call creates the dof table and the vectors at once. ndof is the 6
// passed in, not derived from elements, and the table of 6 x 2 = 12 entries stays zero until a
// numbering runs.
TEST_F(database, basic_allocation_creates_zero_dof_table_and_vectors) {
  int ierr = -1;
  kor::database_allocate_basic(2, 1, 6, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.nnode, 2);
  EXPECT_EQ(db.nelem, 1);
  EXPECT_EQ(db.ndof, 6);
  EXPECT_EQ(db.node_table.coord0.ncol(), 2u);
  EXPECT_EQ(db.element_table.elem_conn.ncol(), 1u);
  EXPECT_EQ(db.dof_table.dof_id.size(), 12u);
  EXPECT_TRUE(all_equal(db.dof_table.dof_id, 0));
  EXPECT_TRUE(vectors_have_length(6));
}

// Builds a model with every array of this store in use, as the reader, the
// numbering, the element state and the rotation store leave it.
void fill_model_with_state() {
  int ierr = -1;
  kor::database_allocate_mesh(4, 1, ierr);
  ASSERT_EQ(ierr, 0);
  db.node_table.coord0(2, 3) = 7.0;
  db.node_table.coord(1, 1) = 1.0;
  db.node_table.node_id_ext(4) = 40;
  db.element_table.elem_type(1) = "S4";
  db.element_table.elem_nnode(1) = 4;
  db.element_table.elem_mat(1) = 1;
  db.element_table.elem_sec(1) = 1;
  for (int j = 1; j <= 4; ++j)
    db.element_table.elem_conn(j, 1) = j;
  // Type, node count and connectivity have to be in place by now. The four shell nodes get six
  // equations each, so ndof is 24 and freaction(24) below is the last entry.
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);
  db.global_vectors.u(3) = 0.25;
  db.global_vectors.freaction(24) = 9.0;

  kor::integration_point_state& ip = db.integration_point_state;
  kor::shell_layer_point_state& sl = db.shell_layer_point_state;
  kor::shell_rotation_state& rot = db.shell_rotation_state;
  // The counters are set by hand to match the arrays below: 4 points, and 4 x 2 = 8 layer points.
  db.ngauss_total = 4;
  db.n_shell_layer_gp = 8;
  ip.elem_gp_start.allocate(1, 1);
  ip.elem_ngp.allocate(1, 4);
  // Each point array gets its own fill value, so a test can tell a kept array from a cleared or
  // mixed-up one. The values are markers, not a physical state.
  ip.stress.allocate(6, 4, 2.0);
  ip.strain.allocate(6, 4, 3.0);
  ip.statev.allocate(32, 4, 4.0);
  ip.shell_resultant.allocate(8, 4, 5.0);
  ip.shell_layer_gp_start.allocate(4, 1);
  ip.shell_layer_gp_count.allocate(4, 2);
  sl.shell_layer_material.allocate(8, 1);
  sl.shell_layer_z.allocate(8, 0.1);
  sl.shell_layer_weight.allocate(8, 0.5);
  sl.shell_layer_stress.allocate(6, 8, 6.0);
  sl.shell_layer_strain.allocate(6, 8, 7.0);
  sl.shell_layer_statev.allocate(32, 8, 8.0);
  // One column of four components per node. The fill 0.5 differs from the default 1, 0, 0, 0 in
  // every component, so a row missed by a reset would show.
  rot.shell_rotation_committed.allocate(4, 4, 0.5);
  rot.shell_rotation_trial.allocate(4, 4, 0.5);
  db.contact_totals.contact_active_count = 3;
  db.contact_totals.contact_work_total = 1.0;
}

// A reset refills arrays in place and does not release them. The counters therefore must stay,
// since they still describe the array sizes; the vectors, for example, keep length 24 while their
// values return to zero.
TEST_F(database, initialisation_restores_defaults_but_keeps_point_values_and_counts) {
  fill_model_with_state();
  const std::vector<int> counts_before = counts();
  int ierr = -1;
  kor::database_initialize_storage(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(counts(), counts_before);

  EXPECT_TRUE(all_equal(db.node_table.coord0, 0.0));
  EXPECT_TRUE(all_equal(db.node_table.coord, 0.0));
  EXPECT_TRUE(all_equal(db.node_table.node_id_ext, 0));
  EXPECT_TRUE(all_equal(db.element_table.elem_conn, 0));
  EXPECT_TRUE(all_equal(db.element_table.elem_type, std::string()));
  EXPECT_TRUE(all_equal(db.element_table.elem_mat, 0));
  EXPECT_TRUE(all_equal(db.dof_table.dof_id, 0));
  EXPECT_TRUE(vectors_have_length(24));

  const kor::integration_point_state& ip = db.integration_point_state;
  const kor::shell_layer_point_state& sl = db.shell_layer_point_state;
  EXPECT_TRUE(all_equal(ip.shell_layer_gp_start, 0));
  EXPECT_TRUE(all_equal(ip.shell_layer_gp_count, 0));
  EXPECT_TRUE(all_equal(sl.shell_layer_material, 0));
  EXPECT_TRUE(all_equal(sl.shell_layer_z, 0.0));
  EXPECT_TRUE(all_equal(sl.shell_layer_weight, 0.0));
  EXPECT_TRUE(all_equal(sl.shell_layer_stress, 0.0));
  EXPECT_TRUE(all_equal(sl.shell_layer_strain, 0.0));
  EXPECT_TRUE(all_equal(sl.shell_layer_statev, 0.0));
  // The point map and the point values stay.
  EXPECT_TRUE(all_equal(ip.elem_ngp, 4));
  EXPECT_TRUE(all_equal(ip.stress, 2.0));
  EXPECT_TRUE(all_equal(ip.strain, 3.0));
  EXPECT_TRUE(all_equal(ip.statev, 4.0));
  EXPECT_TRUE(all_equal(ip.shell_resultant, 5.0));

  // The default rotation is 1, 0, 0, 0 and not all zeros. Committed and trial must both get it, or
  // the two would disagree after a reset.
  for (const kor::array2<double>* q : {&db.shell_rotation_state.shell_rotation_committed,
                                       &db.shell_rotation_state.shell_rotation_trial}) {
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ((std::array<double, 4>{(*q)(1, n), (*q)(2, n), (*q)(3, n), (*q)(4, n)}),
                (std::array<double, 4>{1.0, 0.0, 0.0, 0.0}))
          << "node " << n;
    }
  }
}

TEST_F(database, finalisation_releases_everything_and_can_run_twice) {
  fill_model_with_state();
  // The second round runs on a database that is already empty and must still report success. The
  // fixture depends on this too, since it finalises before and after every test.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    int ierr = -1;
    kor::database_finalize(ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(mesh_tables_have_no_storage());
    EXPECT_TRUE(state_arrays_have_no_storage());
    EXPECT_EQ(counts(), std::vector<int>(24, 0));
    EXPECT_EQ(db.contact_totals.contact_active_count, 0);
    EXPECT_EQ(db.contact_totals.contact_work_total, 0.0);
  }
}

// Allocates without finalising first, so the allocation itself must discard the old model: 24
// equations, 4 points, 8 layer points and 3 active contacts all return to 0, and the old
// coordinate 7.0 must not reappear in the smaller table.
TEST_F(database, a_new_model_allocation_leaves_nothing_of_the_previous_model) {
  fill_model_with_state();
  int ierr = -1;
  kor::database_allocate_model(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.node_table.coord0.ncol(), 2u);
  EXPECT_TRUE(all_equal(db.node_table.coord0, 0.0));
  EXPECT_EQ(db.element_table.elem_conn.ncol(), 0u);
  EXPECT_FALSE(db.dof_table.dof_id.has_storage());
  EXPECT_TRUE(no_vector_has_storage());
  EXPECT_TRUE(state_arrays_have_no_storage());
  EXPECT_EQ(db.ndof, 0);
  EXPECT_EQ(db.ngauss_total, 0);
  EXPECT_EQ(db.n_shell_layer_gp, 0);
  EXPECT_EQ(db.contact_totals.contact_active_count, 0);
}

// Uses plain TEST because only local arrays are involved. A refused creation returns false and
// leaves the array as it was, whether that means without storage or with its old size and values.
TEST(database_storage, creation_refuses_existing_storage_and_sizes_it_cannot_honour) {
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  kor::array1<double> a;
  EXPECT_FALSE(kor::db_create(a, -1, 0.0));
  EXPECT_FALSE(kor::db_create(a, huge, 0.0));
  EXPECT_FALSE(a.has_storage());
  EXPECT_TRUE(kor::db_create(a, 0, 0.0));
  EXPECT_TRUE(a.has_storage());
  EXPECT_FALSE(kor::db_create(a, 4, 1.0)); // never replaced in place
  EXPECT_EQ(a.size(), 0u);

  kor::array2<int> m;
  EXPECT_FALSE(kor::db_create(m, 6, -1, 0));
  // The product 2^64 wraps to 0 in 64-bit arithmetic, so without an overflow check this request
  // would look like a valid empty table.
  EXPECT_FALSE(kor::db_create(m, std::int64_t(1) << 32, std::int64_t(1) << 32, 0)); // 2^64 entries
  EXPECT_FALSE(kor::db_create(m, huge, 2, 0));
  EXPECT_FALSE(m.has_storage());
  EXPECT_TRUE(kor::db_create(m, 6, 2, 3));
  // The refused 6 x 3 request must not disturb the existing 6 x 2 table, so its last entry still
  // holds the fill value 3.
  EXPECT_FALSE(kor::db_create(m, 6, 3, 0));
  EXPECT_EQ(m.ncol(), 2u);
  EXPECT_EQ(m(6, 2), 3);
}

} // namespace
