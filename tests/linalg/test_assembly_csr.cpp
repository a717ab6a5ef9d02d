#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_state.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace {

using kor::array1;
using kor::array2;
using kor::csr_matrix;
using kor::db;

std::string last_message() {
  int code = 0, ierr = 0;
  std::string msg;
  kor::kor_get_last_error(code, msg, ierr);
  return msg;
}

std::vector<int> row_columns(const csr_matrix& a, int r) {
  return std::vector<int>(a.col_ind.data() + a.row_ptr(r) - 1,
                          a.col_ind.data() + a.row_ptr(r + 1) - 1);
}

std::vector<int> element_dofs(int e) {
  array1<int> buf(kor::max_elem_dof, -7);
  int n = -1, ierr = -1;
  kor::assembly_get_element_dofs(e, buf, n, ierr);
  EXPECT_EQ(ierr, 0) << last_message();
  return std::vector<int>(buf.data(), buf.data() + n);
}

// Each test builds its mesh in the database and numbers it the program's way.
class assembly : public ::testing::Test {
protected:
  void SetUp() override { finalize(); }
  void TearDown() override { finalize(); }
  static void finalize() {
    int ierr = -1;
    kor::database_finalize(ierr);
    ASSERT_EQ(ierr, 0);
  }
  static void mesh(int nnode, int nelem) {
    int ierr = -1;
    kor::database_allocate_mesh(nnode, nelem, ierr);
    ASSERT_EQ(ierr, 0);
    for (int n = 1; n <= nnode; ++n)
      db.node_table.node_id_ext(n) = 10 * n;
  }
  static void element(int e, const char* type, std::initializer_list<int> nodes, int status = 0) {
    kor::element_table& et = db.element_table;
    et.elem_id_ext(e) = 100 + e;
    et.elem_type(e) = type;
    et.elem_nnode(e) = static_cast<int>(nodes.size());
    et.elem_status(e) = status;
    int j = 0;
    for (int k : nodes)
      et.elem_conn(++j, e) = k;
  }
  static void number_dofs() {
    int ierr = -1;
    kor::database_assign_dofs(ierr);
    ASSERT_EQ(ierr, 0) << last_message();
  }
  // Two bricks stacked in z sharing the face of nodes 5..8.
  static void two_bricks() {
    mesh(12, 2);
    element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
    element(2, "C3D8", {5, 6, 7, 8, 9, 10, 11, 12});
    number_dofs();
  }
  // Three bricks with no node in common: 8 nodes each, external ids 10 x node.
  static void three_loose_bricks() {
    mesh(24, 3);
    for (int e = 1; e <= 3; ++e) {
      const int b = 8 * (e - 1);
      element(e, "C3D8", {b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8});
    }
    number_dofs();
  }
  struct term {
    int node_ext, comp;
  };
  // One constraint equation over the given terms.
  static void one_mpc(std::initializer_list<term> terms) {
    int ierr = -1;
    kor::database_allocate_mpc(1, static_cast<int>(terms.size()), ierr);
    ASSERT_EQ(ierr, 0) << last_message();
    db.mpc_table.mpc_start(1) = 1;
    db.mpc_table.mpc_count(1) = static_cast<int>(terms.size());
    int i = 0;
    for (const term& t : terms) {
      ++i;
      db.mpc_table.mpc_node(i) = t.node_ext;
      db.mpc_table.mpc_dof(i) = t.comp;
      db.mpc_table.mpc_coeff(i) = 1.0;
    }
  }
  static bool has_entry(const csr_matrix& k, int r, int c) {
    int pos = 0, ierr = 0;
    kor::csr_find_position(k, r, c, pos, ierr);
    return ierr == 0 && pos > 0;
  }
  static void build(csr_matrix& k) {
    int ierr = -1;
    kor::assembly_build_csr_pattern(k, ierr);
    ASSERT_EQ(ierr, 0) << last_message();
  }
};

TEST_F(assembly, single_c3d8_gives_a_full_24_by_24_pattern) {
  mesh(8, 1);
  element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
  number_dofs();
  std::vector<int> all(24);
  for (int i = 0; i < 24; ++i)
    all[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(element_dofs(1), all);

  csr_matrix k;
  build(k);
  EXPECT_EQ(k.nrow, 24);
  EXPECT_EQ(k.ncol, 24);
  EXPECT_EQ(k.nnz, 576);
  for (int r = 1; r <= 24; ++r)
    EXPECT_EQ(row_columns(k, r), all) << "row " << r;
  for (double v : k.val)
    EXPECT_EQ(v, 0.0);
}

TEST_F(assembly, bricks_sharing_a_face_give_the_union_of_columns_in_shared_rows) {
  two_bricks();
  const std::vector<int> l1 = element_dofs(1), l2 = element_dofs(2);
  std::set<int> uni(l1.begin(), l1.end());
  uni.insert(l2.begin(), l2.end());
  const std::set<int> s1(l1.begin(), l1.end()), s2(l2.begin(), l2.end());

  csr_matrix k;
  build(k);
  // Each block has 576 entries and the shared 12 x 12 block is counted once.
  EXPECT_EQ(k.nnz, 2 * 576 - 12 * 12);
  for (int r = 1; r <= 36; ++r) {
    const bool in1 = s1.count(r) > 0, in2 = s2.count(r) > 0;
    std::vector<int> expect;
    if (in1 && in2)
      expect.assign(uni.begin(), uni.end());
    else if (in1)
      expect.assign(s1.begin(), s1.end());
    else
      expect.assign(s2.begin(), s2.end());
    EXPECT_EQ(row_columns(k, r), expect) << "row " << r;
  }
  EXPECT_EQ(row_columns(k, 13).size(), 36u); // node 5, x: on the shared face
}

TEST_F(assembly, deleted_elements_leave_only_the_diagonal) {
  two_bricks();
  db.element_table.elem_status(1) = 1;
  db.element_table.elem_status(2) = 1;
  csr_matrix k;
  build(k);
  EXPECT_EQ(k.nnz, 36);
  for (int r = 1; r <= 36; ++r)
    EXPECT_EQ(row_columns(k, r), std::vector<int>{r});
}

TEST_F(assembly, deleting_one_brick_removes_its_couplings_only) {
  two_bricks();
  db.element_table.elem_status(2) = 1;
  csr_matrix k;
  build(k);
  // Brick 1 fully coupled, the 12 unshared DOFs of brick 2 on the diagonal.
  EXPECT_EQ(k.nnz, 576 + 12);
}

TEST_F(assembly, repeated_node_is_listed_twice_held_once_and_assembled_twice) {
  // A collapsed brick: node 4 repeats node 3.
  mesh(7, 1);
  element(1, "C3D8", {1, 2, 3, 3, 4, 5, 6, 7});
  number_dofs();
  const std::vector<int> l = element_dofs(1);
  ASSERT_EQ(l.size(), 24u);
  EXPECT_EQ(l[6], l[9]); // x of local nodes 3 and 4
  csr_matrix k;
  build(k);
  EXPECT_EQ(k.nnz, 21 * 21);

  array1<int> dofs(l.size());
  std::copy(l.begin(), l.end(), dofs.begin());
  array2<double> ke(24, 24, 1.0);
  int ierr = -1;
  kor::assembly_add_element_matrix(k, dofs, 24, ke, ierr);
  ASSERT_EQ(ierr, 0);
  double v = 0.0;
  kor::csr_get_value(k, l[6], l[6], v, ierr);
  EXPECT_EQ(v, 4.0); // rows 7 and 10 times columns 7 and 10
  kor::csr_get_value(k, l[0], l[6], v, ierr);
  EXPECT_EQ(v, 2.0);

  array1<double> rhs(static_cast<std::size_t>(db.ndof), 0.0), fe(24, 1.0);
  kor::assembly_add_element_vector(rhs, dofs, 24, fe, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(rhs(l[6]), 2.0);
  EXPECT_EQ(rhs(l[0]), 1.0);
}

TEST_F(assembly, element_dof_lists_follow_nodes_and_components) {
  // Brick 1 on nodes 1..8, shell 2 on its top face 5..8, shell 3 on nodes 9..12.
  mesh(12, 3);
  element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
  element(2, "S4", {5, 6, 7, 8});
  element(3, "s4r ", {9, 10, 11, 12});
  number_dofs();
  const array2<int>& id = db.dof_table.dof_id;
  std::vector<int> solid, shell;
  for (int n = 1; n <= 8; ++n)
    for (int c = 1; c <= 3; ++c)
      solid.push_back(id(c, n));
  for (int n = 5; n <= 8; ++n)
    for (int c = 1; c <= 6; ++c)
      shell.push_back(id(c, n));
  EXPECT_EQ(element_dofs(1), solid); // shell nodes give the brick translations only
  EXPECT_EQ(element_dofs(2), shell);
  EXPECT_EQ(element_dofs(3).size(), 24u);

  // A component without an equation shortens the list, leaving no zero.
  const int dropped = id(5, 6);
  db.dof_table.dof_id(5, 6) = 0;
  std::vector<int> shorter = shell;
  shorter.erase(std::find(shorter.begin(), shorter.end(), dropped));
  EXPECT_EQ(element_dofs(2), shorter);
}

TEST_F(assembly, element_dof_list_failures) {
  mesh(8, 3);
  element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
  element(2, "B31", {1, 2});
  element(3, "C3D8", {1, 2, 3, 4, 5, 6, 7, 9});
  number_dofs();
  struct fault_case {
    int elem;
    std::size_t buffer;
    int code;
    const char* message;
  };
  const std::vector<fault_case> cases = {
      {0, 120, 2000, "assembly element index is out of range"},
      {4, 120, 2000, "assembly element index is out of range"},
      {2, 120, 2000, "unsupported element type for assembly dofs"},
      {3, 120, 2000, "assembly element references invalid node"},
      {1, 23, 9000, "assembly element dof buffer is too small"},
  };
  for (const fault_case& c : cases) {
    array1<int> buf(c.buffer, -1);
    int n = -1, ierr = 0;
    kor::assembly_get_element_dofs(c.elem, buf, n, ierr);
    EXPECT_EQ(ierr, c.code) << c.message;
    EXPECT_EQ(last_message(), c.message);
    if (c.elem == 0) {
      EXPECT_EQ(n, 0);
      EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](int d) { return d == 0; }));
    }
  }
  // Without numbered equations neither the list nor the pattern can be made.
  db.dof_table.dof_id.release();
  array1<int> buf(120);
  int n = 0, ierr = 0;
  kor::assembly_get_element_dofs(1, buf, n, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "assembly requires assigned dof_id table");
  csr_matrix k;
  kor::assembly_build_csr_pattern(k, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "CSR assembly requires assigned dof_id table");
}

TEST_F(assembly, pattern_failures_leave_the_matrix_untouched) {
  two_bricks();
  csr_matrix k;
  int ierr = -1;
  array1<int> one_ptr(2, 1), one_col(1, 1);
  one_ptr(2) = 2;
  kor::csr_create_pattern(k, 1, 1, one_ptr, one_col, ierr);
  ASSERT_EQ(ierr, 0);

  db.ndof = 0;
  kor::assembly_build_csr_pattern(k, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_message(), "CSR assembly requires positive ndof");
  EXPECT_EQ(k.nrow, 1);

  // An equation number above ndof names a row that does not exist.
  db.ndof = 35;
  kor::assembly_build_csr_pattern(k, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_message(), "CSR assembly row is out of range");
  EXPECT_EQ(k.nrow, 1);

  db.ndof = 36;
  db.element_table.elem_conn(8, 2) = 13;
  kor::assembly_build_csr_pattern(k, ierr);
  EXPECT_EQ(ierr, 2000);
  EXPECT_EQ(last_message(), "assembly element references invalid node");
  EXPECT_EQ(k.nrow, 1);
}

// K = sum over elements of the scattered blocks, compared entry by entry with a
// dense sum; the work matrix is larger than the block and poisoned outside it.
TEST_F(assembly, assembled_matrix_equals_dense_sum_of_element_blocks) {
  two_bricks();
  const int ndof = db.ndof;
  csr_matrix k;
  build(k);
  std::vector<double> dense(static_cast<std::size_t>(ndof * ndof), 0.0);
  int ierr = -1;
  for (int e = 1; e <= 2; ++e) {
    array1<int> dofs(kor::max_elem_dof);
    int n = 0;
    kor::assembly_get_element_dofs(e, dofs, n, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(n, 24);
    array2<double> ke(kor::max_elem_dof, kor::max_elem_dof,
                      std::numeric_limits<double>::quiet_NaN());
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        ke(i, j) = e * 100.0 + i + 0.01 * j;
        dense[static_cast<std::size_t>((dofs(i) - 1) * ndof + dofs(j) - 1)] += ke(i, j);
      }
    kor::assembly_add_element_matrix(k, dofs, n, ke, ierr);
    ASSERT_EQ(ierr, 0) << last_message();
  }
  for (int r = 1; r <= ndof; ++r)
    for (int c = 1; c <= ndof; ++c) {
      double v = -1.0;
      kor::csr_get_value(k, r, c, v, ierr);
      EXPECT_EQ(v, dense[static_cast<std::size_t>((r - 1) * ndof + c - 1)]) << r << "," << c;
    }
  // The same sum as a vector: K 1 equals the row sums of the dense matrix.
  array1<double> ones(static_cast<std::size_t>(ndof), 1.0), y(static_cast<std::size_t>(ndof));
  kor::csr_matvec(k, ones, y, ierr);
  for (int r = 1; r <= ndof; ++r) {
    double s = 0.0;
    for (int c = 1; c <= ndof; ++c)
      s += dense[static_cast<std::size_t>((r - 1) * ndof + c - 1)];
    EXPECT_NEAR(y(r), s, 1e-9 * std::fabs(s));
  }
}

TEST_F(assembly, three_term_constraint_adds_its_nine_couplings) {
  three_loose_bricks();
  // x of node 1 (brick 1), y of node 9 (brick 2), z of node 24 (brick 3).
  one_mpc({{10, 1}, {90, 2}, {240, 3}});
  const array2<int>& id = db.dof_table.dof_id;
  const int d[3] = {id(1, 1), id(2, 9), id(3, 24)};
  csr_matrix k;
  build(k);
  // The three diagonals exist already; the six off-diagonal pairs are new.
  EXPECT_EQ(k.nnz, 3 * 576 + 6);
  for (int a : d)
    for (int b : d)
      EXPECT_TRUE(has_entry(k, a, b)) << a << "," << b;
  EXPECT_FALSE(has_entry(k, id(1, 1), id(1, 9)));
}

TEST_F(assembly, constraint_terms_without_equation_add_nothing_and_bad_terms_fail) {
  struct mpc_case {
    int start, count, node_ext, comp;
    int nnz_or_code;
    const char* message;
  };
  // Two terms: a fixed one on node 1 (x) and the varied one in position 2.
  const std::vector<mpc_case> cases = {
      {1, 2, 90, 5, 3 * 576, nullptr}, // a rotation at a solid node has no equation
      {1, 2, 90, 1, 3 * 576 + 2, nullptr},
      {1, 2, 95, 1, 4000, "MPC term references unknown node"},
      {1, 2, 90, 7, 4000, "MPC term dof is outside 1..6"},
      {1, 2, 90, 0, 4000, "MPC term dof is outside 1..6"},
      {0, 2, 90, 1, 4000, "MPC pattern term range is invalid"},
      {1, 3, 90, 1, 4000, "MPC pattern term range is invalid"},
  };
  for (const mpc_case& c : cases) {
    three_loose_bricks();
    one_mpc({{10, 1}, {c.node_ext, c.comp}});
    db.mpc_table.mpc_start(1) = c.start;
    db.mpc_table.mpc_count(1) = c.count;
    csr_matrix k;
    int ierr = -1;
    kor::assembly_build_csr_pattern(k, ierr);
    if (c.message == nullptr) {
      ASSERT_EQ(ierr, 0) << last_message();
      EXPECT_EQ(k.nnz, c.nnz_or_code);
    } else {
      EXPECT_EQ(ierr, c.nnz_or_code) << c.message;
      EXPECT_EQ(last_message(), c.message);
      EXPECT_FALSE(kor::csr_is_allocated(k));
    }
    finalize();
  }
}

TEST_F(assembly, contact_pairs_add_only_the_groups_a_caller_gives) {
  // Bricks 101 and 103 are the two sides of a pair; the pattern alone does
  // not know which of their nodes can meet, so the pair adds nothing until
  // the caller names the equations (here nodes 5..8 of brick 101 with nodes
  // 17..20 of brick 103); a group's repeats are held once.
  three_loose_bricks();
  int ierr = -1;
  kor::database_allocate_contact_pair(1, ierr);
  ASSERT_EQ(ierr, 0);
  db.contact_pair_table.contact_pair_slave(1) = "ALL";
  db.contact_pair_table.contact_pair_master(1) = "ALL";
  csr_matrix plain;
  build(plain);
  EXPECT_EQ(plain.nnz, 3 * 576);
  const array2<int>& id = db.dof_table.dof_id;
  kor::assembly_dof_groups groups;
  for (int node : {5, 6, 7, 8, 17, 18, 19, 20, 5})
    for (int c = 1; c <= 3; ++c)
      groups.dof.push_back(id(c, node));
  groups.close();
  groups.close(); // an empty group adds nothing
  csr_matrix k;
  kor::assembly_build_csr_pattern(k, groups, ierr);
  ASSERT_EQ(ierr, 0) << last_message();
  EXPECT_EQ(k.nnz, 3 * 576 + 2 * 12 * 12);
  EXPECT_TRUE(has_entry(k, id(3, 5), id(1, 20)));
  EXPECT_TRUE(has_entry(k, id(2, 19), id(2, 8)));
  EXPECT_FALSE(has_entry(k, id(1, 1), id(1, 17))); // the slave's far nodes stay apart
  EXPECT_FALSE(has_entry(k, id(1, 5), id(1, 21)));
  groups.dof.push_back(db.ndof + 1);
  groups.close();
  csr_matrix bad;
  kor::assembly_build_csr_pattern(bad, groups, ierr);
  EXPECT_EQ(ierr, kor::kor_err_solver);
  EXPECT_EQ(last_message(), "CSR assembly row is out of range");
  EXPECT_FALSE(kor::csr_is_allocated(bad));
}

// A pattern handed out again, or kept by the matrix asking, is the pattern
// its couplings give, with every value cleared: compared with a build that
// starts from nothing, through changed groups, a deleted element and back.
TEST_F(assembly, a_pattern_built_again_is_the_one_its_couplings_give) {
  three_loose_bricks();
  const array2<int>& id = db.dof_table.dof_id;
  const auto group_of = [&](std::initializer_list<int> nodes) {
    kor::assembly_dof_groups g;
    for (int node : nodes)
      for (int c = 1; c <= 3; ++c)
        g.dof.push_back(id(c, node));
    g.close();
    return g;
  };
  const kor::assembly_dof_groups first = group_of({5, 6, 13, 14});
  const kor::assembly_dof_groups second = group_of({13, 14, 21, 22});
  const auto columns = [](const csr_matrix& k) {
    return std::vector<int>(k.col_ind.data(), k.col_ind.data() + k.nnz);
  };
  const auto fresh = [&](const kor::assembly_dof_groups& g) {
    kor::assembly_release_pattern_cache();
    csr_matrix k;
    int ierr = -1;
    kor::assembly_build_csr_pattern(k, g, ierr);
    EXPECT_EQ(ierr, 0) << last_message();
    std::vector<int> cols = columns(k);
    kor::assembly_release_pattern_cache();
    return cols;
  };
  const std::vector<int> want_first = fresh(first), want_second = fresh(second);
  ASSERT_NE(want_first, want_second);

  const auto build_into = [&](csr_matrix& k, const kor::assembly_dof_groups& g) {
    int ierr = -1;
    kor::assembly_build_csr_pattern(k, g, ierr);
    ASSERT_EQ(ierr, 0) << last_message();
    EXPECT_TRUE(std::all_of(k.val.begin(), k.val.end(), [](double v) { return v == 0.0; }));
  };
  csr_matrix k;
  build_into(k, first);
  std::fill(k.val.begin(), k.val.end(), 3.0);
  kor::assembly_return_pattern(k);
  EXPECT_FALSE(kor::csr_is_allocated(k));
  for (const kor::assembly_dof_groups* g : {&first, &first, &second, &first}) {
    csr_matrix again;
    build_into(again, *g);
    EXPECT_EQ(columns(again), g == &first ? want_first : want_second);
    std::fill(again.val.begin(), again.val.end(), 3.0);
    kor::assembly_return_pattern(again);
  }
  // A matrix that holds the pattern keeps it, cleared; one built twice in
  // turn with other groups gets each pattern.
  csr_matrix kept;
  for (const kor::assembly_dof_groups* g : {&second, &second, &first, &second}) {
    if (kept.val.has_storage()) std::fill(kept.val.begin(), kept.val.end(), 3.0);
    build_into(kept, *g);
    EXPECT_EQ(columns(kept), g == &first ? want_first : want_second);
  }
  // A deleted element takes its couplings out of the same groups' pattern.
  db.element_table.elem_status(1) = 1;
  const std::vector<int> want_deleted = fresh(second);
  EXPECT_LT(want_deleted.size(), want_second.size());
  build_into(kept, second);
  EXPECT_EQ(columns(kept), want_deleted);
  kor::assembly_release_pattern_cache();
}

// The pattern of a mixed model against its definition: diagonal, active
// element blocks, constraint terms and a caller's group (G x G).
TEST_F(assembly, mixed_model_pattern_matches_its_definition) {
  mesh(16, 5);
  element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8});
  element(2, "C3D8", {5, 6, 7, 8, 9, 10, 11, 12}, 1); // deleted
  element(3, "S4", {9, 10, 11, 12});
  element(4, "S3", {13, 14, 15});
  element(5, "C3D8", {13, 14, 15, 16, 13, 14, 15, 16}); // collapsed
  number_dofs();
  one_mpc({{10, 2}, {130, 6}, {160, 1}, {20, 4}}); // node 2 has no rotation

  const int ndof = db.ndof;
  std::vector<std::set<int>> expect(static_cast<std::size_t>(ndof) + 1);
  auto couple = [&expect](const std::vector<int>& a, const std::vector<int>& b) {
    for (int r : a)
      for (int c : b)
        expect[static_cast<std::size_t>(r)].insert(c);
  };
  for (int r = 1; r <= ndof; ++r)
    expect[static_cast<std::size_t>(r)].insert(r);
  for (int e : {1, 3, 4, 5})
    couple(element_dofs(e), element_dofs(e));
  const array2<int>& id = db.dof_table.dof_id;
  const std::vector<int> mpc = {id(2, 1), id(6, 13), id(1, 16)};
  couple(mpc, mpc);
  const std::vector<int> group = {id(1, 9), id(2, 9), id(3, 9), id(1, 14), id(3, 14), id(5, 13)};
  couple(group, group);
  kor::assembly_dof_groups groups;
  groups.dof = group;
  groups.close();

  csr_matrix k;
  int ierr = -1;
  kor::assembly_build_csr_pattern(k, groups, ierr);
  ASSERT_EQ(ierr, 0) << last_message();
  std::size_t nnz = 0;
  for (int r = 1; r <= ndof; ++r) {
    const std::set<int>& e = expect[static_cast<std::size_t>(r)];
    EXPECT_EQ(row_columns(k, r), std::vector<int>(e.begin(), e.end())) << "row " << r;
    nnz += e.size();
  }
  EXPECT_EQ(static_cast<std::size_t>(k.nnz), nnz);
}

TEST_F(assembly, scatter_failures) {
  two_bricks();
  csr_matrix k;
  build(k);
  const std::vector<int> l1 = element_dofs(1);
  array1<int> dofs(24);
  std::copy(l1.begin(), l1.end(), dofs.begin());
  array2<double> ke(24, 24, 1.0), small(24, 23, 1.0);
  array1<double> fe(24, 1.0), rhs(36, 0.0);
  struct matrix_case {
    int n;
    const array2<double>* block;
    const char* message;
  };
  const std::vector<matrix_case> mcases = {
      {0, &ke, "element matrix assembly received no dofs"},
      {25, &ke, "element matrix dof list is too small"},
      {24, &small, "element matrix size is inconsistent with dofs"},
  };
  int ierr = 0;
  for (const matrix_case& c : mcases) {
    kor::assembly_add_element_matrix(k, dofs, c.n, *c.block, ierr);
    EXPECT_EQ(ierr, 4000);
    EXPECT_EQ(last_message(), c.message);
  }
  for (double v : k.val)
    EXPECT_EQ(v, 0.0);

  // Brick 1 and a DOF of brick 2 that it does not couple with: row 1 stops at
  // the pattern's edge with the matrix's own message, after 23 additions.
  dofs(24) = 36;
  kor::assembly_add_element_matrix(k, dofs, 24, ke, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_message(), "CSR entry is not present in matrix pattern");
  double sum = 0.0;
  for (double v : k.val)
    sum += v;
  EXPECT_EQ(sum, 23.0);

  dofs(24) = 0;
  kor::assembly_add_element_matrix(k, dofs, 24, ke, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(last_message(), "global dof is out of range during assembly");

  struct vector_case {
    int n;
    std::size_t fe_size, rhs_size;
    const char* message;
  };
  const std::vector<vector_case> vcases = {
      {0, 24, 36, "element vector assembly received no dofs"},
      {24, 23, 36, "element vector size is inconsistent with dofs"},
      {25, 25, 36, "element vector size is inconsistent with dofs"},
      {24, 24, 37, "global RHS size is inconsistent with ndof"},
      {24, 24, 36, "global dof is out of range during assembly"},
  };
  for (const vector_case& c : vcases) {
    array1<double> f(c.fe_size, 1.0), b(c.rhs_size, 0.0);
    kor::assembly_add_element_vector(b, dofs, c.n, f, ierr);
    EXPECT_EQ(ierr, 4000);
    EXPECT_EQ(last_message(), c.message);
    if (c.rhs_size == 37) {
      EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](double x) { return x == 0.0; }));
    }
  }
}

} // namespace
