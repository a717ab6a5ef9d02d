/*
 * Checks element geometric stiffness routines against results worked out independently here:
 * stress work of linear displacement fields on solids, transverse stiffness of a two-node line
 * member, and the buckling load of a pinned column. The solid tests build a one-element model in
 * the global db, write stresses into its integration point table, then call the solver through
 * compute and contract the matrix with a nodal vector. Those steps must run in that order, because
 * the stress table takes its size from the model and the solver reads it back. The fixture's
 * TearDown clears the shared tables between tests. The line and column tests pass their data
 * directly and need no model.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "element/kor_geometric_stiffness.hpp"
#include "element/kor_quadrature.hpp"
#include "solid_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::array1;
using kor::array2;
using kor::db;
using solid_fixture::vec3;

// x = c + A xi over the natural nodes of the type: an affine element whose
// volume is det A times the natural volume.
constexpr double map_a[3][3] = {{1.2, 0.15, -0.1}, {0.05, 0.9, 0.2}, {-0.12, 0.08, 1.1}};

// Cofactor expansion along the first row. The result is about 1.1458; it has to stay positive if
// map_a is edited, because it scales the natural volume and a negative value would mean an
// inside-out element.
double map_det() {
  const auto& m = map_a;
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The natural tetrahedron has volume 1/6 and the natural cube, with edges from -1 to 1, has volume
// 8, so the mapped brick measures about 9.166. Any type other than C3D4 is taken as a brick, and
// the result holds just for the undistorted model.
double element_volume(const std::string& type) {
  return map_det() * (type == "C3D4" ? 1.0 / 6.0 : 8.0);
}

// Every stored point of every element carries the stress s.
void set_uniform_stress(const std::array<double, 6>& s) {
  // The column count comes from the stress table itself, so a model must already have been built;
  // rows and columns are both 1-based here while s is 0-based.
  auto& stress = db.integration_point_state.stress;
  for (std::size_t q = 1; q <= stress.ncol(); ++q)
    for (int i = 1; i <= 6; ++i)
      stress(i, static_cast<std::int64_t>(q)) = s[static_cast<std::size_t>(i - 1)];
}

// Output buffers for one solver call. They are larger than the 24 DOFs of a brick, so n, not the
// buffer extent, gives the part of k in use.
struct element_kg {
  array1<int> dofs{120, 0};
  array2<double> k{120, 120, 0.0};
  int n = 0;
};

// Setting ierr to -1 first means a later check for 0 can pass only if the solver really wrote its
// status.
void compute(element_kg& m, int& ierr, int elem = 1) {
  ierr = -1;
  kor::geom_solid_initial_kg(elem, m.dofs, m.n, m.k, ierr);
}

// Element vector of u = g x at the element's nodes, in its DOF order.
std::vector<double> linear_field_vector(int elem, const double (&g)[3][3]) {
  // Appends x, y, z node after node in connectivity order, giving three entries per node: a brick
  // yields 24 values, and entry 3(a-1)+i belongs to component i of local node a. This has to match
  // the row order of the matrix for quadratic_form to make sense.
  std::vector<double> u;
  const auto& et = db.element_table;
  for (int a = 1; a <= et.elem_nnode(elem); ++a) {
    const vec3 x = solid_fixture::node_coord(et.elem_conn(a, elem));
    for (int i = 0; i < 3; ++i)
      u.push_back(g[i][0] * x[0] + g[i][1] * x[1] + g[i][2] * x[2]);
  }
  return u;
}

// Computes u^T K u over the leading n by n block, so u needs at least n entries. For a geometric
// stiffness this is the work of the stored stress on the field's gradient.
double quadratic_form(const element_kg& m, const std::vector<double>& u) {
  double s = 0.0;
  for (int i = 1; i <= m.n; ++i)
    for (int j = 1; j <= m.n; ++j)
      s += u[static_cast<std::size_t>(i - 1)] * m.k(i, j) * u[static_cast<std::size_t>(j - 1)];
  return s;
}

// Scans the whole buffer rather than the n by n block, so a result of 0 also proves that the
// padding around the element matrix was cleared.
double max_abs(const element_kg& m) {
  double r = 0.0;
  for (std::size_t i = 0; i < m.k.size(); ++i)
    r = std::max(r, std::abs(m.k.data()[i]));
  return r;
}

class geometric_stiffness : public ::testing::Test {
protected:
  // The tables in db outlive a test. GoogleTest runs this hook even after an ASSERT has left the
  // test body early, so changed tables do not leak into the next test.
  void TearDown() override { element_fixture::clear_all(); }
};

TEST_F(geometric_stiffness, solid_matrix_measures_the_stress_work_of_a_linear_field) {
  for (const std::string type : {"C3D4", "C3D8"}) {
    SCOPED_TRACE(type);
    solid_fixture::build_single(type, false);
    const double volume = element_volume(type);
    element_kg m;
    int ierr = -1;

    // Uniform sigma_xx and u_y = theta x: u^T Kg u = sigma_xx V theta^2.
    const double sxx = -250.0, theta = 0.03;
    // Only du_y/dx is nonzero, so the work density is sxx theta^2 = -250 * 0.0009 = -0.225.
    // Compression therefore has to give a negative quadratic form.
    set_uniform_stress({sxx, 0, 0, 0, 0, 0});
    compute(m, ierr);
    ASSERT_EQ(ierr, 0);
    const double rot[3][3] = {{0, 0, 0}, {theta, 0, 0}, {0, 0, 0}};
    EXPECT_NEAR(quadratic_form(m, linear_field_vector(1, rot)), sxx * volume * theta * theta,
                1e-12 * std::abs(sxx) * volume);

    // A general stress and gradient: u^T Kg u = V sum_i g_i . sig g_i, and a
    // rigid translation meets no geometric stiffness.
    const std::array<double, 6> s = {120.0, -80.0, 45.0, 30.0, -25.0, 60.0};
    set_uniform_stress(s);
    // The same m is used again, so the solver has to replace the earlier matrix; adding to it
    // would spoil the second comparison.
    compute(m, ierr);
    ASSERT_EQ(ierr, 0);
    const double g[3][3] = {{0.01, -0.02, 0.015}, {0.03, 0.005, -0.01}, {-0.02, 0.04, 0.007}};
    // Fixes the storage order of the six stress components as xx, yy, zz, xy, xz, yz. Swapping the
    // last two would still give a symmetric tensor but a different work value.
    const double sig[3][3] = {{s[0], s[3], s[4]}, {s[3], s[1], s[5]}, {s[4], s[5], s[2]}};
    double expected = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          expected += g[i][a] * sig[a][b] * g[i][b];
    EXPECT_NEAR(quadratic_form(m, linear_field_vector(1, g)), expected * volume,
                1e-12 * 200.0 * volume);
    // Adding the y columns of the nodes applies a unit y translation. Shape function gradients sum
    // to zero over the nodes, so each row sum must vanish whatever the stress.
    for (int i = 1; i <= m.n; ++i) {
      double f = 0.0;
      for (int a = 0; a < m.n / 3; ++a)
        f += m.k(i, 3 * a + 2) * 1.0;
      EXPECT_NEAR(f, 0.0, 1e-10);
    }
  }
}

TEST_F(geometric_stiffness, each_point_of_a_distorted_brick_weighs_its_own_stress) {
  // A different stress at every point and a linear field u_i = g_i . x:
  // u^T Kg u = sum over the points of w detJ (sum_i g_i . sig_p g_i), with
  // detJ of the trilinear map at each point worked out here.
  solid_fixture::build_single("C3D8", true);
  int ierr = -1;
  std::array<double, 24> xi{};
  std::array<double, 8> weight{};
  int npoint = 0;
  // The rule supplies the points in the order in which the stress columns are read, so weight p
  // and stress column start + p describe the same point. Coordinates are packed three per point,
  // with point p starting at xi[3p].
  kor::quadrature_get_rule("C3D8", 8, npoint, xi, weight, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(npoint, 8);
  // Corner signs of the eight brick nodes: the t = -1 face first, going round it, then the t = 1
  // face in the same sense. A different order would pair coordinates with the wrong shape
  // functions.
  const double r0[8] = {-1, 1, 1, -1, -1, 1, 1, -1}, s0[8] = {-1, -1, 1, 1, -1, -1, 1, 1},
               t0[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
  const double g[3][3] = {{0.01, -0.02, 0.015}, {0.03, 0.005, -0.01}, {-0.02, 0.04, 0.007}};
  auto& stress = db.integration_point_state.stress;
  const int start = db.integration_point_state.elem_gp_start(1);
  double expected = 0.0;
  for (int p = 0; p < 8; ++p) {
    // The components vary differently with p, so points that are swapped or averaged show up. For
    // p = 0 they are 100, 0, 15, 20, 0, -40 and for p = 7 they are 800, -210, 358, -15, 21, 37.
    const double sp[6] = {100.0 * (p + 1), -30.0 * p, 15.0 + 7.0 * p * p,
                          20.0 - 5.0 * p,  3.0 * p,   -40.0 + 11.0 * p};
    for (int i = 1; i <= 6; ++i)
      stress(i, start + p) = sp[i - 1];
    const double* x = &xi[static_cast<std::size_t>(3 * p)];
    double jac[3][3] = {};
    for (int a = 0; a < 8; ++a) {
      // Derivatives with respect to r, s and t of N_a = (1 + r0 r)(1 + s0 s)(1 + t0 t) / 8. Each
      // derivative replaces its own factor by the node's sign.
      const double d[3] = {r0[a] * (1 + s0[a] * x[1]) * (1 + t0[a] * x[2]) / 8.0,
                           s0[a] * (1 + r0[a] * x[0]) * (1 + t0[a] * x[2]) / 8.0,
                           t0[a] * (1 + r0[a] * x[0]) * (1 + s0[a] * x[1]) / 8.0};
      // Looks the node up by number, not through the connectivity, so the brick's nodes must be
      // numbered 1 to 8 in local order.
      const vec3 xa = solid_fixture::node_coord(a + 1);
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
          jac[i][k] += xa[i] * d[k];
    }
    const double det = jac[0][0] * (jac[1][1] * jac[2][2] - jac[1][2] * jac[2][1]) -
                       jac[0][1] * (jac[1][0] * jac[2][2] - jac[1][2] * jac[2][0]) +
                       jac[0][2] * (jac[1][0] * jac[2][1] - jac[1][1] * jac[2][0]);
    const double sig[3][3] = {{sp[0], sp[3], sp[4]}, {sp[3], sp[1], sp[5]}, {sp[4], sp[5], sp[2]}};
    // An isoparametric brick reproduces a linear field even when distorted, so the gradient g is
    // the same at each point and only stress, weight and detJ vary.
    double work = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          work += g[i][a] * sig[a][b] * g[i][b];
    expected += weight[static_cast<std::size_t>(p)] * det * work;
  }
  element_kg m;
  compute(m, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  EXPECT_NEAR(quadratic_form(m, linear_field_vector(1, g)), expected, 1e-10 * std::abs(expected));
}

TEST_F(geometric_stiffness, solid_matrix_is_symmetric_and_linear_in_the_stored_stress) {
  for (const std::string type : {"C3D4", "C3D8"}) {
    SCOPED_TRACE(type);
    solid_fixture::build_single(type, true);
    // A different symmetric stress at every point.
    auto& stress = db.integration_point_state.stress;
    // The sine gives values of both signs that differ between components and points, so symmetry
    // of the matrix cannot come from a uniform stress.
    for (std::size_t q = 1; q <= stress.ncol(); ++q)
      for (int i = 1; i <= 6; ++i)
        stress(i, static_cast<std::int64_t>(q)) = 100.0 * std::sin(1.3 * i + 2.1 * q);
    element_kg m;
    int ierr = -1;
    compute(m, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(m.n, type == "C3D4" ? 12 : 24);
    EXPECT_GT(max_abs(m), 0.0);
    for (int i = 1; i <= m.n; ++i)
      for (int j = 1; j <= m.n; ++j) {
        // Compared without a tolerance: the two halves must hold identical values, not merely
        // close ones.
        EXPECT_EQ(m.k(i, j), m.k(j, i));
        // The x, y and z components of two nodes never couple.
        if ((i - j) % 3 != 0) {
          EXPECT_EQ(m.k(i, j), 0.0);
        }
      }

    // A separate buffer keeps m as the reference. The factor -2 tests the sign as well as the
    // scale, so treating tension and compression differently would fail here.
    element_kg twice;
    for (std::size_t q = 1; q <= stress.ncol(); ++q)
      for (int i = 1; i <= 6; ++i)
        stress(i, static_cast<std::int64_t>(q)) *= -2.0;
    compute(twice, ierr);
    ASSERT_EQ(ierr, 0);
    for (int i = 1; i <= m.n; ++i)
      for (int j = 1; j <= m.n; ++j)
        EXPECT_NEAR(twice.k(i, j), -2.0 * m.k(i, j), 1e-12 * max_abs(m));

    // Zero stress is valid input, not a refusal: ierr is 0, the matrix is zero and the DOF list is
    // still filled. Entry 3(a-1)+i holds component i of node a, so the y DOF of node 4 sits at
    // entry 11.
    set_uniform_stress({0, 0, 0, 0, 0, 0});
    compute(m, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(max_abs(m), 0.0);
    for (int a = 1; a <= m.n / 3; ++a)
      for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(m.dofs(3 * (a - 1) + i), db.dof_table.dof_id(i, a));
  }
}

TEST_F(geometric_stiffness, solid_matrix_refusals_leave_zero_outputs) {
  // One refused setup with its expected code and text. When with_state is false, the stress state
  // is replaced by an empty one after the model is built.
  struct refusal {
    std::string type;
    bool with_state;
    int code;
    const char* message;
  };
  const refusal cases[] = {
      {"C3D8R", true, 4000, "solid initial-stress buckling supports C3D4/C3D8 only"},
      {"C3D10", true, 4000, "solid initial-stress buckling supports C3D4/C3D8 only"},
      {"C3D20", true, 4000, "solid initial-stress buckling supports C3D4/C3D8 only"},
      {"C3D8", false, 4000, "solid initial-stress buckling requires element stress state"},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.type);
    solid_fixture::build_single(r.type, false);
    if (!r.with_state) {
      db.integration_point_state = kor::integration_point_state{};
    }
    element_kg m;
    // Nonzero filler in both buffers shows that a refusal clears them instead of just returning
    // early.
    m.dofs.fill(7);
    m.k.fill(3.0);
    int ierr = -1;
    compute(m, ierr);
    EXPECT_EQ(ierr, r.code);
    EXPECT_EQ(kor_test::last_error_message(), r.message);
    EXPECT_EQ(max_abs(m), 0.0);
    for (int d : m.dofs)
      EXPECT_EQ(d, 0);
  }

  solid_fixture::build_single("C3D8", false);
  element_kg m;
  int ierr = -1;
  // The model has a single element, so index 2 is the first one past the end.
  compute(m, ierr, 2);
  EXPECT_EQ(ierr, 2000);
  EXPECT_EQ(kor_test::last_error_message(), "geometric stiffness element index is out of range");

  // A brick needs 8 * 3 = 24 DOFs. The list is first one entry short, then corrected so the matrix
  // check can be reached with 24 rows but only 23 columns.
  element_kg small;
  small.dofs = array1<int>(23, 0);
  compute(small, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "geometric stiffness dof buffer is too small");
  small.dofs = array1<int>(24, 0);
  small.k = array2<double>(24, 23, 0.0);
  compute(small, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "geometric stiffness matrix buffer is too small");

  // From here on the tables are damaged one at a time and each repaired before the next, since a
  // leftover fault would trigger its own message first. Here 7 points are declared where the
  // brick's rule has 8.
  db.integration_point_state.elem_ngp(1) = 7;
  compute(m, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(kor_test::last_error_message(),
            "solid initial-stress buckling stress point count is too small");
  db.integration_point_state.elem_ngp(1) = 8;
  // With 8 points starting at column 2 the last one would fall in column 9, so the count is right
  // and the range is what fails.
  db.integration_point_state.elem_gp_start(1) = 2;
  compute(m, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(kor_test::last_error_message(),
            "solid initial-stress buckling stress index is invalid");
  db.integration_point_state.elem_gp_start(1) = 1;

  // The shared DOF list and gradient mapping report in this module's words.
  const int saved = db.dof_table.dof_id(2, 5);
  // A DOF number of 0 marks an inactive direction; this one is the y direction of node 5.
  db.dof_table.dof_id(2, 5) = 0;
  compute(m, ierr);
  EXPECT_EQ(ierr, 2000);
  EXPECT_EQ(kor_test::last_error_message(),
            "geometric stiffness element has inactive translation dof");
  db.dof_table.dof_id(2, 5) = saved;
  // Exchanging the two t faces mirrors the brick and makes detJ negative. The connectivity stays
  // exchanged for the rest of the test, so a check that needs a valid brick belongs above this
  // line.
  for (int a = 5; a <= 8; ++a)
    std::swap(db.element_table.elem_conn(a, 1), db.element_table.elem_conn(a - 4, 1));
  compute(m, ierr);
  EXPECT_EQ(ierr, 2000);
  EXPECT_EQ(kor_test::last_error_message(),
            "geometric stiffness element has non-positive Jacobian");
  // The entries at 2, 5 and 8 are zero, which is a whole row or a whole column whichever way the
  // matrix is stored, so the determinant is 0.
  const std::array<double, 9> flat{1, 0, 0, 0, 1, 0, 2, 3, 0};
  std::array<double, 9> inv{};
  double det = -1.0;
  kor::geom_inverse3(flat, inv, det, ierr);
  EXPECT_EQ(ierr, 2000);
  EXPECT_EQ(kor_test::last_error_message(), "geometric stiffness element Jacobian is singular");
  array1<int> dofs(60, 0);
  // The array holds 60 entries but the stated limit is 23, one short of the brick's 24, so the
  // limit passed in decides and not the array size.
  kor::geom_fill_solid_dofs(1, dofs, 23, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "geometric stiffness dof list overflow");
}

TEST_F(geometric_stiffness, line_member_force_and_matrix_act_across_the_line) {
  const std::array<double, 6> s1{100, 0, 0, 0, 0, 0};
  double force = -1.0;
  int ierr = -1;
  // The direction has length 2 on purpose. The force is area times the normal stress along the
  // unit direction, 0.5 * 100 = 50; without normalising it would come out as 200.
  kor::geom_effective_axial_force(s1, std::array<double, 3>{2, 0, 0}, 0.5, force, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(force, 50.0);
  kor::geom_effective_axial_force(s1, std::array<double, 3>{0, 1, 0}, 0.5, force, ierr);
  EXPECT_EQ(force, 0.0);
  // Along (1, 1, 0)/sqrt2 a pure shear s4 is a normal stress s4.
  kor::geom_effective_axial_force(std::array<double, 6>{0, 0, 0, 40, 0, 0},
                                  std::array<double, 3>{1, 1, 0}, 2.0, force, ierr);
  EXPECT_NEAR(force, 80.0, 1e-12);
  // A marker value: after both refusals below, force must still be 9, so a failed call leaves its
  // output alone.
  force = 9.0;
  kor::geom_effective_axial_force(s1, std::array<double, 3>{0, 0, 0}, 0.5, force, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(kor_test::last_error_message(), "geometric stiffness direction is zero");
  kor::geom_effective_axial_force(s1, std::array<double, 3>{1, 0, 0}, 0.0, force, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(kor_test::last_error_message(), "geometric stiffness area must be positive");
  EXPECT_EQ(force, 9.0);

  // (0,0,0)-(2,0,0) with N = 4: N/L = 2 on the transverse y and z terms only.
  std::array<double, 36> kg{};
  kor::geom_truss3d_stiffness(std::array<double, 3>{0, 0, 0}, std::array<double, 3>{2, 0, 0}, 4.0,
                              kg, ierr);
  ASSERT_EQ(ierr, 0);
  std::array<double, 36> expected{};
  // Reads a 6 by 6 matrix stored by columns with 1-based indices; (2, 5) is element 6 * 4 + 1 =
  // 25.
  auto at = [](std::array<double, 36>& k, int i, int j) -> double& {
    return k[static_cast<std::size_t>(6 * (j - 1) + i - 1)];
  };
  for (int c : {2, 3}) {
    at(expected, c, c) = at(expected, c + 3, c + 3) = 2.0;
    at(expected, c, c + 3) = at(expected, c + 3, c) = -2.0;
  }
  EXPECT_EQ(kg, expected);

  // A skew line: the matrix annihilates the axial direction and scales the
  // transverse relative motion by N / L.
  const std::array<double, 3> x1{0.5, -1, 2}, x2{1.5, 1, 4};
  // The ends differ by (1, 2, 2), which has length 3. A negative n also covers compression.
  const double n = -7.0, l = 3.0;
  kor::geom_truss3d_stiffness(x1, x2, n, kg, ierr);
  ASSERT_EQ(ierr, 0);
  // End 1 is held and end 2 moves by a unit vector, first along the line and then across it. The
  // two are orthogonal: 2/9 + 2/9 - 4/9 = 0.
  const double axial[6] = {0, 0, 0, 1.0 / 3, 2.0 / 3, 2.0 / 3};
  const double transverse[6] = {0, 0, 0, 2.0 / 3, 1.0 / 3, -2.0 / 3};
  for (int i = 1; i <= 6; ++i) {
    double fa = 0.0, ft = 0.0;
    for (int j = 1; j <= 6; ++j) {
      fa += at(kg, i, j) * axial[j - 1];
      ft += at(kg, i, j) * transverse[j - 1];
    }
    EXPECT_NEAR(fa, 0.0, 1e-14);
    // End 2 feels N/L times its motion and end 1 the opposite. For i = 1 that is -1 * (-7/3) * 2/3
    // = 14/9.
    EXPECT_NEAR(ft, (i <= 3 ? -1.0 : 1.0) * n / l * transverse[(i - 1) % 3 + 3], 1e-14);
  }

  kor::geom_truss3d_stiffness(x1, x1, 1.0, kg, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(kor_test::last_error_message(), "geometric stiffness element length is zero");
}

// Solves a x = b by Gaussian elimination with partial pivoting (n x n, row-major).
std::vector<double> dense_solve(std::vector<double> a, std::vector<double> b) {
  // Both arguments are copies that get overwritten during elimination, so the caller's matrix
  // stays usable for another solve. The matrix must be nonsingular.
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::abs(a[i * n + k]) > std::abs(a[p * n + k])) p = i;
    for (std::size_t j = 0; j < n; ++j)
      std::swap(a[k * n + j], a[p * n + j]);
    std::swap(b[k], b[p]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = a[i * n + k] / a[k * n + k];
      for (std::size_t j = k; j < n; ++j)
        a[i * n + j] -= f * a[k * n + j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  // The test-then-decrement form visits n-1 down to 0 without the unsigned index wrapping, and
  // does nothing for an empty system.
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t j = i + 1; j < n; ++j)
      s -= a[i * n + j] * x[j];
    x[i] = s / a[i * n + i];
  }
  return x;
}

// Smallest P of K phi = P Kg phi for a pinned-pinned column of nel
// beam-columns (Kg for a unit tension), by inverse iteration.
double column_critical_load(int nel, double length, double ei) {
  // Two DOFs per node, deflection then rotation, so element e covers DOFs 2e to 2e+3 and shares
  // its last two with the next element.
  const int ndof = 2 * (nel + 1);
  const double le = length / nel;
  std::vector<double> k(static_cast<std::size_t>(ndof * ndof), 0.0), g = k;
  const double ke[16] = {12,     6 * le,      -12,     6 * le,      //
                         6 * le, 4 * le * le, -6 * le, 2 * le * le, //
                         -12,    -6 * le,     12,      -6 * le,     //
                         6 * le, 2 * le * le, -6 * le, 4 * le * le};
  std::array<double, 16> kg{};
  int ierr = -1;
  kor::geom_beam2d_column_stiffness(le, 1.0, kg, ierr);
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
  // cannot be used in a function that returns a double.
  EXPECT_EQ(ierr, 0);
  for (int e = 0; e < nel; ++e)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const std::size_t at = static_cast<std::size_t>((2 * e + i) * ndof + 2 * e + j);
        k[at] += ei / (le * le * le) * ke[4 * i + j];
        // The routine's matrix is read by columns while ke is written by rows; as both are
        // symmetric the result would be the same either way.
        g[at] += kg[static_cast<std::size_t>(4 * j + i)];
      }
  // Free DOFs: every rotation and the inner transverse displacements.
  std::vector<int> free;
  // Drops the deflections of the two end nodes. With two elements ndof is 6, so 0 and 4 go and 1,
  // 2, 3 and 5 remain.
  for (int d = 0; d < ndof; ++d)
    if (d != 0 && d != ndof - 2) free.push_back(d);
  const std::size_t nf = free.size();
  std::vector<double> kf(nf * nf), gf(nf * nf);
  for (std::size_t i = 0; i < nf; ++i)
    for (std::size_t j = 0; j < nf; ++j) {
      kf[i * nf + j] = k[static_cast<std::size_t>(free[i] * ndof + free[j])];
      gf[i * nf + j] = g[static_cast<std::size_t>(free[i] * ndof + free[j])];
    }
  std::vector<double> x(nf, 1.0);
  double lambda = 0.0;
  for (int it = 0; it < 200; ++it) {
    std::vector<double> gx(nf, 0.0);
    for (std::size_t i = 0; i < nf; ++i)
      for (std::size_t j = 0; j < nf; ++j)
        gx[i] += gf[i * nf + j] * x[j];
    // Solving K x = Kg x_old multiplies each mode's share by 1/P, so modes with larger loads fade
    // against those with smaller ones. The pass count is fixed; no convergence test ends the loop.
    x = dense_solve(kf, gx);
    double xkx = 0.0, xgx = 0.0;
    for (std::size_t i = 0; i < nf; ++i)
      for (std::size_t j = 0; j < nf; ++j) {
        xkx += x[i] * kf[i * nf + j] * x[j];
        xgx += x[i] * gf[i * nf + j] * x[j];
      }
    // The Rayleigh quotient does not depend on the length of x. Scaling to x^T Kg x = 1 afterwards
    // keeps the numbers from drifting towards overflow or underflow, and needs xgx positive, which
    // a unit tension provides.
    lambda = xkx / xgx;
    const double norm = std::sqrt(xgx);
    for (double& v : x)
      v /= norm;
  }
  return lambda;
}

TEST_F(geometric_stiffness, beam_columns_converge_to_the_euler_load) {
  std::array<double, 16> kg{};
  int ierr = -1;
  // The common factor N / (30 L) is 1 for these inputs, which leaves the whole numbers 36, 3 L, 4
  // L^2 and -L^2 and allows an exact comparison.
  kor::geom_beam2d_column_stiffness(1.0, 30.0, kg, ierr);
  ASSERT_EQ(ierr, 0);
  const std::array<double, 16> table = {36, 3, -36, 3, 3, 4, -3, -1, -36, -3, 36, -3, 3, -1, -3, 4};
  EXPECT_EQ(kg, table);
  kor::geom_beam2d_column_stiffness(0.0, 30.0, kg, ierr);
  EXPECT_EQ(ierr, 4000);
  EXPECT_EQ(kor_test::last_error_message(), "beam-column geometric stiffness length is invalid");

  const double length = 3.0, ei = 2.5e4;
  const double euler = std::numbers::pi * std::numbers::pi * ei / (length * length);
  // Ratios lie above 1 because a finite element column is too stiff. One element gives 12 EI /
  // L^2, so 12 / pi^2 = 1.21585; from two elements on, each halving of the length cuts the excess
  // by about 15, from 0.007522 to 0.000512 to 0.0000328.
  const struct {
    int nel;
    double ratio;
    double tol;
  } meshes[] = {{1, 1.21585, 5e-6}, {2, 1.007522, 5e-7}, {4, 1.000512, 5e-7}, {8, 1.0000328, 5e-8}};
  for (const auto& m : meshes) {
    SCOPED_TRACE(m.nel);
    EXPECT_NEAR(column_critical_load(m.nel, length, ei) / euler, m.ratio, m.tol);
  }
}

} // namespace
