// The element matrix entry of the implicit paths: its clearing of the caller's
// buffers, its DOF order and sizes, and its choice of formulation.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "element/kor_element_stiffness.hpp"
#include "element_model_fixture.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "support/last_error.hpp"

namespace {

using namespace element_fixture;
using kor::array1;
using kor::array2;
using kor_test::last_error_code;
using kor_test::last_error_message;

using point = std::array<double, 3>;

const std::vector<point> hex8 = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {0, 1, 1}};

// Returns the corners followed by one midside node per edge, so the order of edges fixes the
// numbering of the added nodes. Edge entries are zero-based: for tet4, {0, 1} gives node 5 at
// (0.5, 0, 0).
std::vector<point> midpoints(const std::vector<point>& corners,
                             const std::vector<std::array<int, 2>>& edges) {
  std::vector<point> p = corners;
  for (const auto& e : edges) {
    const point& a = corners[static_cast<std::size_t>(e[0])];
    const point& b = corners[static_cast<std::size_t>(e[1])];
    p.push_back({0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])});
  }
  return p;
}

const std::vector<point> tet4 = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Computed from tet4, which must stay defined above it, since such globals are initialised in
// their order of definition within a source file.
const std::vector<point> tet10 = midpoints(tet4, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}});
// The added nodes run round the bottom face (9 to 12), round the top face (13 to 16), then along
// the vertical edges (17 to 20).
const std::vector<point> hex20 = midpoints(hex8, {{0, 1},
                                                  {1, 2},
                                                  {2, 3},
                                                  {3, 0},
                                                  {4, 5},
                                                  {5, 6},
                                                  {6, 7},
                                                  {7, 4},
                                                  {0, 4},
                                                  {1, 5},
                                                  {2, 6},
                                                  {3, 7}});
const std::vector<point> quad4 = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Elements given by type and nodes, one elastic material, every node its own
// point list entry; the DOFs numbered.
struct elem_spec {
  std::string type;
  std::vector<point> nodes;
};

// Elements share no nodes, even where their points coincide: n counts on across elements while a
// restarts for each. A C3D20 followed by a C3D8 gets nodes 1 to 20 and 21 to 28.
void build(const std::vector<elem_spec>& elems) {
  int nnode = 0;
  for (const auto& e : elems)
    nnode += static_cast<int>(e.nodes.size());
  make_model(nnode, static_cast<int>(elems.size()), 1, 1);
  set_material(1, 1.0);
  db.material_table.mat_e(1) = 210000.0;
  db.material_table.mat_nu(1) = 0.3;
  set_section(1, "SHELL", 0.01);
  int n = 0;
  for (std::size_t k = 0; k < elems.size(); ++k) {
    const int e = static_cast<int>(k) + 1;
    kor::element_table& et = db.element_table;
    et.elem_id_ext(e) = e;
    et.elem_type(e) = elems[k].type;
    et.elem_nnode(e) = static_cast<int>(elems[k].nodes.size());
    et.elem_mat(e) = 1;
    et.elem_sec(e) = 1;
    int a = 0;
    for (const point& p : elems[k].nodes) {
      ++n;
      set_node(n, p[0], p[1], p[2]);
      et.elem_conn(++a, e) = n;
    }
  }
  number_dofs();
}

// Buffers of the assembly's size, filled with a marker that no result holds.
struct buffers {
  array1<int> dofs{kor::max_elem_dof, -7};
  array2<double> ke{kor::max_elem_dof, kor::max_elem_dof, -7.0};
  int n = -7;
  int ierr = -1;
  // Works on whatever the buffers hold at the time, so a second call on the same object shows
  // whether leftovers of the first are cleared.
  void call(int elem) { kor::element_linear_stiffness(elem, dofs, n, ke, ierr); }
  // Looks at the full capacity of both buffers and at n, not just at the entries an element would
  // use. Checking ierr is left to the test.
  bool all_zero() const {
    for (int x : dofs)
      if (x != 0) return false;
    for (std::size_t j = 1; j <= ke.ncol(); ++j)
      for (std::size_t i = 1; i <= ke.nrow(); ++i)
        if (ke(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)) != 0.0) return false;
    return n == 0;
  }
};

class element_linear_stiffness_test : public ::testing::Test {
protected:
  // The control settings are global. They are reset on both sides of a test so that a finite
  // strain request does not carry over, even when an ASSERT ends the test early.
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override {
    kor::control_set_defaults();
    clear_all();
  }
};

TEST_F(element_linear_stiffness_test, index_outside_the_model_fails_with_zeroed_outputs) {
  build({{"C3D8", hex8}});
  // The model has one element, so 0 and 2 are the nearest indices on either side of the valid
  // range.
  for (int elem : {0, 2}) {
    buffers b;
    b.call(elem);
    EXPECT_EQ(b.ierr, 2000) << elem;
    EXPECT_EQ(last_error_message(), "linear stiffness element index is out of range");
    EXPECT_TRUE(b.all_zero()) << elem;
  }
}

const std::vector<point> tri3 = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const std::vector<point> tri6 = midpoints(tri3, {{0, 1}, {1, 2}, {2, 0}});
const std::vector<point> quad8 = midpoints(quad4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});

TEST_F(element_linear_stiffness_test, equation_count_is_three_per_solid_and_six_per_shell_node) {
  // The counts are nodes times components: C3D10 gives 10 * 3 = 30 and S8 gives 8 * 6 = 48.
  const std::vector<std::pair<elem_spec, int>> cases = {
      {{"C3D4", tet4}, 12},   {{"C3D8", hex8}, 24}, {{"C3D8R", hex8}, 24}, {{"C3D10", tet10}, 30},
      {{"C3D20", hex20}, 60}, {{"S3", tri3}, 18},   {{"S4", quad4}, 24},   {{"S4R", quad4}, 24},
      {{"S6", tri6}, 36},     {{"S8", quad8}, 48}};
  for (const auto& [spec, count] : cases) {
    build({spec});
    buffers b;
    b.call(1);
    ASSERT_EQ(b.ierr, 0) << spec.type << ": " << last_error_message();
    EXPECT_EQ(b.n, count) << spec.type;
    const int per_node = count / static_cast<int>(spec.nodes.size());
    // Node by node in connectivity order, components ascending.
    for (int k = 1; k <= count; ++k) {
      // Inverts k = per_node * (a - 1) + c. For a shell, per_node = 6 and k = 8 give a = 2 and c =
      // 2, the second component of the second node.
      const int a = (k - 1) / per_node + 1;
      const int c = (k - 1) % per_node + 1;
      EXPECT_EQ(b.dofs(k), db.dof_table.dof_id(c, db.element_table.elem_conn(a, 1)))
          << spec.type << " entry " << k;
    }
    // A positive diagonal on every equation of the element, the drilling
    // rotation of shells included.
    for (int i = 1; i <= count; ++i)
      EXPECT_GT(b.ke(i, i), 0.0) << spec.type << " row " << i;
  }
}

TEST_F(element_linear_stiffness_test, dofs_follow_connectivity_and_nothing_stale_survives) {
  // The C3D20 fills 60 entries of the buffers; the C3D8 after it must leave
  // entries 25 onward of both buffers zero.
  build({{"C3D20", hex20}, {"C3D8", hex8}});
  // One object serves both calls, with the larger element first; fresh buffers would not reveal
  // stale entries.
  buffers b;
  b.call(1);
  ASSERT_EQ(b.ierr, 0);
  ASSERT_EQ(b.n, 60);
  b.call(2);
  ASSERT_EQ(b.ierr, 0);
  ASSERT_EQ(b.n, 24);
  for (int a = 1; a <= 8; ++a)
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(b.dofs(3 * (a - 1) + i), db.dof_table.dof_id(i, db.element_table.elem_conn(a, 2)));
  for (int k = 25; k <= kor::max_elem_dof; ++k)
    EXPECT_EQ(b.dofs(k), 0) << k;
  for (int j = 1; j <= kor::max_elem_dof; ++j) {
    for (int i = 1; i <= kor::max_elem_dof; ++i) {
      // Skips only the leading 24 x 24 block, so the strips beside and below it are covered too.
      // ASSERT stops at the first stale entry instead of reporting thousands.
      if (i > 24 || j > 24) {
        ASSERT_EQ(b.ke(i, j), 0.0) << i << ", " << j;
      }
    }
  }
}

TEST_F(element_linear_stiffness_test,
       solid_matrix_does_not_depend_on_the_shell_finite_strain_flag) {
  build({{"C3D8", hex8}});
  buffers off;
  off.call(1);
  ASSERT_EQ(off.ierr, 0);
  // Set between two calls on the same model, so the flag is the only difference between them. The
  // matrices are then compared exactly, without a tolerance.
  kor::control.shell_finite_strain_requested = true;
  buffers on;
  on.call(1);
  ASSERT_EQ(on.ierr, 0);
  ASSERT_EQ(on.n, off.n);
  for (int j = 1; j <= off.n; ++j)
    for (int i = 1; i <= off.n; ++i)
      ASSERT_EQ(on.ke(i, j), off.ke(i, j));
}

TEST_F(element_linear_stiffness_test, finite_strain_request_refuses_shells_other_than_s4) {
  build({{"S3", tri3}, {"S4R", quad4}, {"S6", tri6}, {"S8", quad8}});
  kor::control.shell_finite_strain_requested = true;
  // Elements 1 to 4 are the shells in the order built above. S4R is refused although it has the
  // same nodes as S4, so the node count does not decide.
  for (int e = 1; e <= 4; ++e) {
    buffers b;
    b.call(e);
    EXPECT_EQ(b.ierr, 1000) << db.element_table.elem_type(e);
    EXPECT_EQ(last_error_message(),
              "finite-strain shell tangent currently supports S4 elements only");
    EXPECT_TRUE(b.all_zero());
  }
  // Without the request the same shells get their small-strain stiffness.
  kor::control.shell_finite_strain_requested = false;
  // The model is not rebuilt: the flag takes effect at the call, and an earlier refusal does not
  // block a later one.
  for (int e = 1; e <= 4; ++e) {
    buffers b;
    b.call(e);
    EXPECT_EQ(b.ierr, 0) << db.element_table.elem_type(e) << ": " << last_error_message();
  }
}

TEST_F(element_linear_stiffness_test, finite_strain_s4_goes_to_the_finite_rotation_element) {
  build({{"S4", quad4}});
  kor::control.shell_finite_strain_requested = true;
  buffers b;
  b.call(1);
  // Not refused as a non-S4 shell: the finite-rotation element answers with
  // its 24 unknowns.
  EXPECT_EQ(b.ierr, 0) << last_error_message();
}

TEST_F(element_linear_stiffness_test, type_is_read_left_adjusted_and_unknown_types_fail) {
  build({{"C3D8", hex8}});
  // Overwrites the stored type after the build, so nodes, connectivity and DOFs stay those of the
  // brick and only the name is under test.
  db.element_table.elem_type(1) = "  C3D8";
  buffers b;
  b.call(1);
  EXPECT_EQ(b.ierr, 0) << last_error_message();
  EXPECT_EQ(b.n, 24);
  // A near miss, a lower-case spelling and a different family: matching is case-sensitive, and an
  // unknown name is an error, with no fallback to a similar type.
  for (const char* name : {"C3D9", "c3d8", "B31"}) {
    db.element_table.elem_type(1) = name;
    buffers bad;
    bad.call(1);
    EXPECT_EQ(bad.ierr, 2000) << name;
    EXPECT_EQ(last_error_message(), "linear stiffness element type is not implemented");
    EXPECT_TRUE(bad.all_zero()) << name;
  }
}

} // namespace
