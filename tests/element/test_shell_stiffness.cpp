// Shell stiffness building blocks: equation lists, the local-global
// transformation, the strain matrices against the internal-force strains, the
// section tangent at a point (layered tangent against lamination theory), the
// drilling and hourglass terms, the S3 shear scale and the statistics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "base/kor_control.hpp"
#include "element/kor_element_internal_shell.hpp"
#include "element/kor_shell_section.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "shell_model_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace shell_fixture;
using kor::array1;
using kor::array2;
using kor::db;
using kor::shell_matrix2;
using kor::shell_matrix3;

// Resets the control settings before and after a test and empties the model tables afterwards, so
// settings such as the stability statistics and the contents of db do not leak into the next test.
class shell_stiffness_blocks : public ::testing::Test {
protected:
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override {
    kor::control_set_defaults();
    element_fixture::clear_all();
  }
};

// One S4 element on the unit square, its nodes numbered counterclockwise from the origin. The
// argument picks the material model by name, so a test can ask for a plastic one.
void build_square(const std::string& model = "ELASTIC") {
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}}, flat, model);
}

// An orthonormal right-handed frame with no zero entries.
shell_matrix3 tilted_basis() {
  // Columns 1 and 2 are the in-plane axes taken from the fixture's tilted plane. Column 3 is their
  // cross product, which makes the frame right-handed and column 3 the shell normal.
  shell_matrix3 b;
  const auto& p = tilted;
  for (int i = 1; i <= 3; ++i) {
    b(i, 1) = p.a[i - 1];
    b(i, 2) = p.b[i - 1];
  }
  // Cyclic cross product a x b. Swapping the factors would flip the normal and, with it, the sign
  // of every drilling angle measured about column 3.
  b(1, 3) = p.a[1] * p.b[2] - p.a[2] * p.b[1];
  b(2, 3) = p.a[2] * p.b[0] - p.a[0] * p.b[2];
  b(3, 3) = p.a[0] * p.b[1] - p.a[1] * p.b[0];
  return b;
}

TEST_F(shell_stiffness_blocks, dof_list_is_node_major_over_six_components) {
  // The second element lists its nodes as 2, 5, 6, 3, which is not ascending, so a list built in
  // node-number order instead of connectivity order would not match.
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}},
        {{"S4", {1, 2, 3, 4}}, {"S4", {2, 5, 6, 3}}});
  // The array is longer than the 24 entries an S4 needs. The -7 fill exposes a write past the end
  // of the list, which entry 25 checks.
  array1<int> dofs(30, -7);
  int ierr = -1;
  kor::fill_shell_dofs(2, dofs, 24, ierr);
  ASSERT_EQ(ierr, 0);
  const int nodes[4] = {2, 5, 6, 3};
  // Entry 6 (a - 1) + c holds component c of local node a. For a = 3 and c = 2 that is entry 14,
  // the second component of node 6.
  for (int a = 1; a <= 4; ++a)
    for (int c = 1; c <= 6; ++c)
      EXPECT_EQ(dofs(6 * (a - 1) + c), db.dof_table.dof_id(c, nodes[a - 1])) << a << " " << c;
  EXPECT_EQ(dofs(25), -7);

  // Capacity: 24 entries fit, 23 overflow after 23 entries are stored.
  array1<int> small(24, 0);
  // The array really holds 24 entries but 23 is passed as its capacity, so a write beyond the
  // stated limit would show up in entry 24 instead of running out of bounds.
  kor::fill_shell_dofs(1, small, 23, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(), "shell stiffness dof list overflow");
  // Entry 23 is 6 * 3 + 5, component 5 of the fourth node, which is node 4 in element 1.
  EXPECT_EQ(small(23), db.dof_table.dof_id(5, 4));
  EXPECT_EQ(small(24), 0);
}

TEST_F(shell_stiffness_blocks, dof_list_failures_name_the_fault) {
  build_square();
  array1<int> dofs(24, 0);
  int ierr = 0;
  // A node without its rotations (as at a solid-only node).
  db.dof_table.dof_id(5, 3) = 0;
  kor::fill_shell_dofs(1, dofs, 24, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), "shell stiffness element has inactive dof");
  // Node 3 is the third node of the element, so its component 5 would go to entry 17. Entries
  // before the inactive one are already stored when the error returns, hence a caller must not use
  // the list after a failure.
  EXPECT_EQ(dofs(16), db.dof_table.dof_id(4, 3));
  EXPECT_EQ(dofs(17), 0);

  // The inactive dof at node 3 is still in place. The invalid second node is reported instead
  // because the walk reaches it first.
  db.element_table.elem_conn(2, 1) = 99;
  kor::fill_shell_dofs(1, dofs, 24, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), "shell stiffness element references invalid node");

  // The model has a single element, so index 2 is one past the end.
  kor::fill_shell_dofs(2, dofs, 24, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), "shell stiffness element index is out of range");

  // Element 1 still refers to node 99 here, yet the missing table is what gets reported, so that
  // check has to come before the connectivity is read.
  db.dof_table.dof_id.release();
  kor::fill_shell_dofs(1, dofs, 24, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(), "shell stiffness requires assigned dof_id table");
}

TEST_F(shell_stiffness_blocks, transform_rows_are_orthonormal_and_drop_the_drilling_rotation) {
  // With no zero entries in the frame, a swapped index or a dropped term in the transform changes
  // a result instead of vanishing in a zero product.
  const shell_matrix3 basis = tilted_basis();
  kor::shell_transform t;
  for (double& x : t.a)
    x = 9.0; // stale values must not survive inside the used block
  // The used block has 20 rows, five local DOFs for each of four nodes, and 24 columns, six global
  // DOFs for each node.
  kor::shell_transform_matrix(4, basis, t);
  // T T^T = I: every local DOF is a unit projection, and no two share one.
  for (int i = 1; i <= 20; ++i)
    for (int j = 1; j <= 20; ++j) {
      // Entry (i, j) of T T^T, summed over the 24 global columns. A stale 9.0 left in the block
      // would break either the unit diagonal or the zeros off it.
      double v = 0.0;
      for (int c = 1; c <= 24; ++c)
        v += t(i, c) * t(j, c);
      EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-15) << i << " " << j;
    }
  // A rotation about the normal alone has no local image.
  for (int a = 1; a <= 4; ++a) {
    std::array<double, 24> q{};
    // Zero-based slot of rotation component i at node a: the three translations are skipped first.
    // For a = 2 and i = 1 it is 6 + 3 + 0 = 9.
    for (int i = 1; i <= 3; ++i)
      q[static_cast<std::size_t>(6 * (a - 1) + 3 + i - 1)] = basis(i, 3);
    for (int r = 1; r <= 20; ++r) {
      double v = 0.0;
      for (int c = 1; c <= 24; ++c)
        v += t(r, c) * q[static_cast<std::size_t>(c - 1)];
      EXPECT_NEAR(v, 0.0, 1e-15);
    }
  }
  // Outside the used block nothing is touched.
  EXPECT_EQ(t(21, 1), 9.0);
  EXPECT_EQ(t(1, 25), 9.0);
}

TEST_F(shell_stiffness_blocks, strain_matrices_reproduce_the_internal_force_strains) {
  // A distorted quadrilateral and arbitrary local DOFs.
  kor::shell4_xloc xloc;
  const double xy[4][2] = {{0.0, 0.0}, {1.3, 0.1}, {1.1, 0.9}, {-0.2, 0.7}};
  for (int a = 1; a <= 4; ++a) {
    xloc(1, a) = xy[a - 1][0];
    xloc(2, a) = xy[a - 1][1];
  }
  kor::shell4_dofs q;
  // The phase 0.3 and step 1.7 give every DOF a different nonzero value, so no column of the
  // strain matrices goes untested.
  for (int k = 0; k < 20; ++k)
    q.a[k] = std::sin(1.7 * k + 0.3);
  // The centre and two off-centre points. Away from the centre the shape derivatives differ from
  // node to node in ways the centre's symmetry would hide.
  const double pts[3][2] = {{0.0, 0.0}, {-0.57, 0.57}, {0.3, -0.8}};
  for (const auto& p : pts) {
    double nshape[4], dndx[4], dndy[4], detj = 0.0;
    int ierr = -1;
    kor::shell4_shape_xy(xloc, p[0], p[1], nshape, dndx, dndy, detj, ierr);
    ASSERT_EQ(ierr, 0);
    double em[3], eb[3], es[2];
    // Reference strains computed straight from the DOFs, as the internal force does. Stiffness and
    // force must share these strains, or the matrix would not be the derivative of the force and
    // Newton iterations would converge poorly.
    kor::shell4_strains(nshape, dndx, dndy, q, em, eb, es);
    kor::shell_strain_matrix3 bmem, bben;
    kor::shell_strain_matrix2 bshr;
    kor::shell_b_matrices(4, nshape, dndx, dndy, bmem, bben, bshr);
    // Multiplies each row of the membrane and bending matrices by q. The matrices count from 1
    // while the strain arrays and q.a count from 0, hence the shifts.
    for (int r = 1; r <= 3; ++r) {
      double m = 0.0, b = 0.0;
      for (int c = 1; c <= 20; ++c) {
        m += bmem(r, c) * q.a[c - 1];
        b += bben(r, c) * q.a[c - 1];
      }
      EXPECT_NEAR(m, em[r - 1], 1e-14);
      EXPECT_NEAR(b, eb[r - 1], 1e-14);
    }
    for (int r = 1; r <= 2; ++r) {
      double s = 0.0;
      for (int c = 1; c <= 20; ++c)
        s += bshr(r, c) * q.a[c - 1];
      EXPECT_NEAR(s, es[r - 1], 1e-14);
    }
  }
}

TEST_F(shell_stiffness_blocks, point_and_global_matrices_store_the_section_strain_energy) {
  // Energy of arbitrary local DOFs q at one point of a distorted element:
  // q^T K q = w (e.A e + 2 e.B k + k.D k + g.S g), and the global matrix keeps
  // it for global DOFs that map onto q.
  kor::shell4_xloc xloc;
  const double xy[4][2] = {{0.0, 0.0}, {1.3, 0.1}, {1.1, 0.9}, {-0.2, 0.7}};
  for (int a = 1; a <= 4; ++a) {
    xloc(1, a) = xy[a - 1][0];
    xloc(2, a) = xy[a - 1][1];
  }
  double nshape[4], dndx[4], dndy[4], detj = 0.0;
  int ierr = -1;
  kor::shell4_shape_xy(xloc, 0.2, -0.4, nshape, dndx, dndy, detj, ierr);
  ASSERT_EQ(ierr, 0);
  kor::shell_strain_matrix3 bmem, bben;
  kor::shell_strain_matrix2 bshr;
  kor::shell_b_matrices(4, nshape, dndx, dndy, bmem, bben, bshr);
  shell_matrix3 a, b, d;
  shell_matrix2 s;
  // Arbitrary symmetric section matrices with nonzero coupling, for example a(1, 2) = 1.3, b(1, 1)
  // = 0.1 and d(2, 3) = 0.7. Symmetry is needed for the point matrix to come out symmetric.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      a(i, j) = (i == j ? 5.0 : 1.0) + 0.1 * (i + j);
      b(i, j) = 0.3 * (i + j) - 0.5;
      d(i, j) = (i == j ? 2.0 : 0.4) + 0.05 * i * j;
    }
  s(1, 1) = 3.0;
  s(2, 2) = 4.0;
  s(1, 2) = s(2, 1) = 0.5;
  const double w = 0.7;
  kor::shell_local_matrix k;
  // Cleared first because the membrane-bending part and the shear part are summed into the same
  // matrix.
  for (int j = 1; j <= 20; ++j)
    for (int i = 1; i <= 20; ++i)
      k(i, j) = 0.0;
  kor::shell_add_membrane_bending_stiffness(4, w, bmem, bben, a, b, d, k);
  kor::shell_add_shear_stiffness(4, w, bshr, s, k);

  // The arbitrary vector is chosen in global DOFs and then projected to q, so the local and global
  // energies belong to the same motion and can be compared with one reference value.
  std::array<double, 24> qg{};
  for (int c = 0; c < 24; ++c)
    qg[static_cast<std::size_t>(c)] = std::cos(0.9 * c + 0.2);
  kor::shell_transform t;
  kor::shell_transform_matrix(4, tilted_basis(), t);
  double q[20];
  for (int r = 1; r <= 20; ++r) {
    q[r - 1] = 0.0;
    for (int c = 1; c <= 24; ++c)
      q[r - 1] += t(r, c) * qg[static_cast<std::size_t>(c - 1)];
  }
  // Membrane strain, curvature and transverse shear strain at the point, all from the same q.
  double e[3] = {0, 0, 0}, kap[3] = {0, 0, 0}, g[2] = {0, 0};
  for (int c = 1; c <= 20; ++c) {
    for (int r = 1; r <= 3; ++r) {
      e[r - 1] += bmem(r, c) * q[c - 1];
      kap[r - 1] += bben(r, c) * q[c - 1];
    }
    for (int r = 1; r <= 2; ++r)
      g[r - 1] += bshr(r, c) * q[c - 1];
  }
  // The factor 2 on the B term stands for the two equal products e.B k and k.B e. They are equal
  // because b is symmetric.
  double energy = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      energy += e[i - 1] * a(i, j) * e[j - 1] + 2.0 * e[i - 1] * b(i, j) * kap[j - 1] +
                kap[i - 1] * d(i, j) * kap[j - 1];
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j)
      energy += g[i - 1] * s(i, j) * g[j - 1];
  energy *= w;
  double local = 0.0;
  for (int i = 1; i <= 20; ++i)
    for (int j = 1; j <= 20; ++j) {
      // Symmetry is compared exactly, not within a tolerance, so both triangles must hold
      // identical bits.
      local += q[i - 1] * k(i, j) * q[j - 1];
      EXPECT_EQ(k(i, j), k(j, i));
    }
  EXPECT_NEAR(local, energy, 1e-12 * std::fabs(energy));

  // The -1.0 fill shows that the 24 x 24 block is overwritten, not added to: leftover values would
  // lower the energy by the square of the sum of qg. The entries checked at row and column 25 must
  // keep the fill.
  array2<double> ke(30, 30, -1.0);
  kor::shell_global_stiffness(4, t, k, ke);
  double global = 0.0;
  for (int i = 1; i <= 24; ++i)
    for (int j = 1; j <= 24; ++j) {
      global +=
          qg[static_cast<std::size_t>(i - 1)] * ke(i, j) * qg[static_cast<std::size_t>(j - 1)];
      EXPECT_EQ(ke(i, j), ke(j, i));
    }
  EXPECT_NEAR(global, energy, 1e-12 * std::fabs(energy));
  EXPECT_EQ(ke(25, 1), -1.0);
  EXPECT_EQ(ke(1, 25), -1.0);
}

// Section data of one element: material index, thickness, shear coefficient and the A, B, D and
// transverse shear matrices. Grouping them lets a tangent be compared with the elastic section it
// started from.
struct section {
  int mat = 0;
  double t = 0.0;
  double coeff = 0.0;
  shell_matrix3 a{};
  shell_matrix3 b{};
  shell_matrix3 d{};
  shell_matrix2 s{};
};

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value. A failure is recorded and the test goes on.
section elastic_section(int elem) {
  section sc;
  int ierr = -1;
  kor::shell_section_stiffness(elem, sc.mat, sc.t, sc.coeff, sc.a, sc.b, sc.d, sc.s, ierr);
  EXPECT_EQ(ierr, 0);
  return sc;
}

// Applies the point tangent to a copy of the section; returns the status.
int apply_tangent(const section& elastic, int gp, section& out) {
  // The tangent call changes the matrices in place, so it works on a copy and the elastic section
  // stays available for comparison.
  out = elastic;
  int ierr = -1;
  kor::shell_apply_section_tangent(elastic.mat, gp, out.a, out.b, out.d, out.s, ierr);
  return ierr;
}

// Compares the matrices within a tolerance relative to x, the reference. With rel = 0 any
// difference fails, which is how a test demands an untouched section.
bool same_section(const section& x, const section& y, double rel) {
  const auto close = [rel](const double* p, const double* q, int n, double scale) {
    for (int k = 0; k < n; ++k)
      if (std::fabs(p[k] - q[k]) > rel * scale) return false;
    return true;
  };
  const double sa = std::fabs(x.a(1, 1)), sd = std::fabs(x.d(1, 1));
  // B has the unit of A times a length and may be zero, so it is scaled by a(1, 1) times the
  // thickness instead of by its own entries.
  return close(x.a.a, y.a.a, 9, sa) && close(x.b.a, y.b.a, 9, sa * x.t) &&
         close(x.d.a, y.d.a, 9, sd) && close(x.s.a, y.s.a, 4, std::fabs(x.s(1, 1)));
}

TEST_F(shell_stiffness_blocks, layered_tangent_of_an_elastic_laminate_equals_its_section) {
  // An unsymmetric two-material laminate: A, B and D all nonzero. Two Gauss
  // points per layer integrate z and z^2 exactly.
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{"S4", {1, 2, 3, 4}}}, flat, "ELASTIC", 2);
  set_elastic(2, 70.0e9, 0.2);
  // The total thickness is 0.010, so about mid-thickness the layers span 0.005 to 0.001 on one
  // side and 0.001 through zero to 0.005 on the other. Their first moments are equal and opposite,
  // 12e-6 each, so B is 12e-6 times the stiffness difference and would vanish for equal materials.
  element_fixture::set_composite(1, {{0.004, 1}, {0.006, 2}});
  ensure_state();
  const section el = elastic_section(1);
  // Without coupling the comparison of B would be zero against zero and prove nothing.
  ASSERT_GT(std::fabs(el.b(1, 1)), 0.0);
  for (int q = 1; q <= 4; ++q) {
    const int gp = kor::shell_gp_index(1, q);
    // A point without layer state may simply keep the elastic section, and the comparison below
    // would then pass without any integration over the layers.
    ASSERT_TRUE(kor::shell_section_has_layer_state(gp));
    section tg;
    ASSERT_EQ(apply_tangent(el, gp, tg), 0) << kor_test::last_error_message();
    EXPECT_TRUE(same_section(el, tg, 1e-12)) << "point " << q;
  }
}

TEST_F(shell_stiffness_blocks, plastic_point_with_layers_uses_its_layer_tangent) {
  build_square("J2");
  ensure_state();
  const section el = elastic_section(1);
  const int gp = kor::shell_gp_index(1, 2);
  section tg;
  // Virgin state: the elastoplastic tangent is the elastic one.
  ASSERT_EQ(apply_tangent(el, gp, tg), 0) << kor_test::last_error_message();
  EXPECT_TRUE(same_section(el, tg, 1e-12));
  // A failed layer point has no stiffness left to condense.
  const int first = db.integration_point_state.shell_layer_gp_start(gp);
  // State variable 4 set to 1 marks this layer point as failed. Plane stress eliminates the
  // thickness strain by dividing by the normal stiffness, which is then zero, so an error returns
  // instead of a section.
  db.shell_layer_point_state.shell_layer_statev(4, first) = 1.0;
  EXPECT_EQ(apply_tangent(el, gp, tg), kor::kor_err_material);
  EXPECT_EQ(kor_test::last_error_message(), "shell plane-stress tangent has zero normal stiffness");
}

TEST_F(shell_stiffness_blocks,
       point_without_layers_keeps_the_elastic_section_or_refuses_plasticity) {
  // One case: the model name given to the material, the state available, the point asked for and
  // the outcome.
  struct row {
    const char* model;
    bool state; // integration-point state built
    int gp;     // point column (0: none)
    int code;   // expected status
    const char* message;
  };
  // Point 0 means no point and keeps the elastic section, even for J2. Point 5 lies past the four
  // points of the single element. Without state arrays J2 is refused, since yielding cannot be
  // followed through the thickness, while an elastic material needs no state.
  const row rows[] = {
      {"ELASTIC", true, 0, 0, ""},
      {"J2", true, 0, 0, ""},
      {"MOHR_COULOMB", true, 1, 0, ""},
      {"STRESS_DEPENDENT_ELASTIC", true, 3, 0, ""},
      {"ELASTIC", true, 5, kor::kor_err_internal,
       "shell tangent integration point is out of range"},
      {"J2", false, 1, kor::kor_err_internal,
       "plastic shell tangent has no through-thickness layer state"},
      {"ELASTIC", false, 1, 0, ""},
  };
  for (const row& r : rows) {
    build_square("ELASTIC");
    ensure_state();
    // The name is changed after the state was built for an elastic material, so the state carries
    // no layer points whatever model the row names.
    db.material_table.mat_plastic_model(1) = r.model;
    if (!r.state) {
      db.integration_point_state.stress.release();
      db.integration_point_state.statev.release();
    }
    const section el = elastic_section(1);
    section tg;
    EXPECT_EQ(apply_tangent(el, r.gp, tg), r.code) << r.model << " gp " << r.gp;
    if (r.code == 0) {
      // Zero tolerance: on these paths the matrices must come back unchanged, not merely
      // recomputed to nearly the same values.
      EXPECT_TRUE(same_section(el, tg, 0.0)) << r.model;
    } else {
      EXPECT_EQ(kor_test::last_error_message(), r.message);
    }
  }
  // A J2 material whose point has state but no layer points.
  build_square("ELASTIC");
  ensure_state();
  // As above, the renaming comes after the state is built. The stress and state arrays exist this
  // time, so the message differs from the row where they were released.
  db.material_table.mat_plastic_model(1) = "J2_JC";
  section tg;
  EXPECT_EQ(apply_tangent(elastic_section(1), 1, tg), kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(),
            "plastic shell tangent requires through-thickness layer state");
}

TEST_F(shell_stiffness_blocks, point_index_follows_the_state_map) {
  build({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}},
        {{"S4", {1, 2, 3, 4}}, {"S4R", {2, 5, 6, 3}}});
  // Zero is the "no point" answer, which the section tangent accepts as input and answers with the
  // elastic section.
  EXPECT_EQ(kor::shell_gp_index(2, 1), 0); // no state yet
  ensure_state();
  EXPECT_EQ(kor::shell_gp_index(1, 1), 1);
  EXPECT_EQ(kor::shell_gp_index(1, 4), 4);
  // The four points of element 1 take columns 1 to 4, so the second element starts at 5.
  EXPECT_EQ(kor::shell_gp_index(2, 1), 5);
  // An element number past the table also gives 0 instead of an error.
  EXPECT_EQ(kor::shell_gp_index(3, 1), 0);
}

TEST_F(shell_stiffness_blocks, drilling_term_ties_the_normal_rotation_to_the_membrane_rotation) {
  // A distorted quadrilateral and a triangle in a tilted plane. A rigid
  // rotation about any axis, nodes turning with it, strains nothing; the
  // nodes turned about e3 alone, with the membrane at rest, strain every
  // point by that angle (energy kdrill angle^2 area / 2); the force is K u.
  const shell_matrix3 basis = tilted_basis();
  // In-plane coordinates, one column per node. The drilling build combines them with the basis to
  // express its strain rows in global DOFs.
  kor::shell_matrix<2, 4> x4;
  const double q[4][2] = {{0.0, 0.0}, {2.1, 0.2}, {1.7, 1.4}, {-0.3, 1.1}};
  for (int a = 1; a <= 4; ++a) {
    x4(1, a) = q[a - 1][0];
    x4(2, a) = q[a - 1][1];
  }
  kor::shell_matrix<2, 3> x3;
  for (int a = 1; a <= 3; ++a) {
    x3(1, a) = q[a - 1][0];
    x3(2, a) = q[a - 1][1];
  }
  kor::shell_drilling d4, d3;
  ASSERT_TRUE(kor::shell4_drilling_build(x4, basis, d4));
  ASSERT_TRUE(kor::shell3_drilling_build(x3, basis, d3));
  for (const kor::shell_drilling* d : {&d4, &d3}) {
    // Six global DOFs per node: 24 for the quadrilateral and 18 for the triangle.
    const int n = 6 * d->nlocal;
    SCOPED_TRACE(d->nlocal);
    double area = 0.0;
    // The point weights add up to the area that the energy check below relies on.
    for (int p = 0; p < d->npoint; ++p)
      area += d->weight[p];
    EXPECT_GT(area, 0.0);
    // Global node positions in the tilted plane.
    auto position = [&](int a, int i) { return basis(i, 1) * q[a][0] + basis(i, 2) * q[a][1]; };
    const double w[3] = {0.3, -0.7, 0.45};
    std::array<double, 48> rigid{}, turn{};
    for (int a = 0; a < d->nlocal; ++a) {
      const double x[3] = {position(a, 1), position(a, 2), position(a, 3)};
      // Displacement w x X of a small rigid rotation about the origin. The nodal rotations are set
      // to the same w, so the normal rotation and the membrane rotation cancel in the drilling
      // strain.
      const double u[3] = {w[1] * x[2] - w[2] * x[1], w[2] * x[0] - w[0] * x[2],
                           w[0] * x[1] - w[1] * x[0]};
      for (int i = 0; i < 3; ++i) {
        rigid[static_cast<std::size_t>(6 * a + i)] = u[i];
        rigid[static_cast<std::size_t>(6 * a + 3 + i)] = w[i];
        // Nodes turn by 0.01 about the normal while their translations stay zero, so nothing
        // cancels and the strain is the angle itself.
        turn[static_cast<std::size_t>(6 * a + 3 + i)] = 0.01 * basis(i + 1, 3);
      }
    }
    for (int p = 0; p < d->npoint; ++p) {
      double sr = 0.0, st = 0.0;
      for (int k = 0; k < n; ++k) {
        sr += d->b[p][k] * rigid[static_cast<std::size_t>(k)];
        st += d->b[p][k] * turn[static_cast<std::size_t>(k)];
      }
      EXPECT_NEAR(sr, 0.0, 1e-15) << p;
      EXPECT_NEAR(st, 0.01, 1e-15) << p;
    }
    const double kdrill = 3.5;
    array2<double> ke(n, n, 0.0);
    kor::add_shell_drilling_stiffness(*d, kdrill, ke);
    std::array<double, 48> f{};
    // The force routine works from the strain rows directly. It must agree with the matrix product
    // K u, or the residual and the tangent would describe different springs.
    kor::shell_drilling_force(*d, kdrill, turn.data(), f.data());
    double energy = 0.0;
    for (int i = 1; i <= n; ++i) {
      double ku = 0.0;
      for (int j = 1; j <= n; ++j) {
        EXPECT_EQ(ke(i, j), ke(j, i));
        ku += ke(i, j) * turn[static_cast<std::size_t>(j - 1)];
      }
      EXPECT_NEAR(f[static_cast<std::size_t>(i - 1)], ku, 1e-15) << i;
      energy += 0.5 * turn[static_cast<std::size_t>(i - 1)] * ku;
    }
    // For the triangle, with an area of 1.3, this is 0.5 * 3.5 * 1e-4 * 1.3 = 2.275e-4.
    EXPECT_NEAR(energy, 0.5 * kdrill * 1e-4 * area, 1e-15);
    array2<double> none(n, n, 0.0);
    // A zero or negative stiffness must add nothing, so the matrix stays at zero. A negative value
    // would otherwise make the element unstable in drilling.
    kor::add_shell_drilling_stiffness(*d, 0.0, none);
    kor::add_shell_drilling_stiffness(*d, -1.0, none);
    for (int k = 0; k < n * n; ++k)
      EXPECT_EQ(none.data()[k], 0.0);
  }
}

TEST_F(shell_stiffness_blocks,
       s4r_hourglass_resists_the_bilinear_modes_with_their_continuum_energy) {
  // Rectangle 4 x 2 (a trapezoid below): node 1 at the origin.
  struct quad {
    const char* name;
    double x[4], y[4];
    bool rectangle;
  };
  const double amem = 3.0e5, dben = 2.5e4;
  kor::shell_matrix2 dshr;
  dshr(1, 1) = dshr(2, 2) = 8.0e4;
  dshr(1, 2) = dshr(2, 1) = 0.0;
  for (const quad& g : {quad{"rectangle", {0, 4, 4, 0}, {0, 0, 2, 2}, true},
                        quad{"trapezoid", {0, 4, 3.2, 0.5}, {0, 0.3, 2.4, 1.9}, false}}) {
    SCOPED_TRACE(g.name);
    kor::shell_matrix<2, 4> xloc;
    for (int a = 1; a <= 4; ++a) {
      xloc(1, a) = g.x[a - 1];
      xloc(2, a) = g.y[a - 1];
    }
    kor::shell4_hourglass hg;
    ASSERT_TRUE(kor::shell4_hourglass_build(xloc, amem, dben, dshr, 1.0, hg));
    kor::shell_local_matrix k;
    k.zero();
    kor::add_s4r_hourglass_stiffness(hg, k);
    double kmax = 0.0;
    for (int j = 1; j <= 20; ++j)
      for (int i = 1; i <= 20; ++i) {
        // The largest entry sets the scale for round-off in the force checks below, since the
        // forces that should vanish are differences of terms of this size.
        kmax = std::max(kmax, std::abs(k(i, j)));
        EXPECT_NEAR(k(i, j), k(j, i), 1e-9 * std::abs(k(i, i) + k(j, j)));
      }
    // Linear fields of every component, and the Kirchhoff constant curvature
    // and twist (w = (kx x^2 + ky y^2 + kxy x y) / 2, th1 = w,y, th2 = -w,x),
    // draw no hourglass force on any shape.
    const auto force = [&](auto field) {
      // Five local DOFs per node in the order u, v, w, th1, th2. The helper samples a field at the
      // four corners and returns the largest hourglass force it causes.
      double q[20], f[20] = {};
      for (int a = 0; a < 4; ++a)
        field(g.x[a], g.y[a], q + 5 * a);
      kor::shell4_hourglass_apply(hg, q, f);
      double m = 0.0;
      for (double v : f)
        m = std::max(m, std::abs(v));
      return m;
    };
    EXPECT_LT(force([](double x, double y, double* q) {
                // Linear displacements with constant rotations give constant membrane and shear
                // strains, which one-point integration already captures. Stabilizing them again
                // would stiffen the element and fail the patch test.
                q[0] = 1 + 2 * x - y, q[1] = -3 + x + 4 * y, q[2] = 2 - x + y, q[3] = 0.5,
                q[4] = -0.25;
              }),
              1e-10 * kmax);
    for (const auto& kc : {std::array<double, 3>{1, 0, 0}, std::array<double, 3>{0, 1, 0},
                           std::array<double, 3>{0, 0, 1}})
      EXPECT_LT(force([&](double x, double y, double* q) {
                  q[0] = q[1] = 0.0;
                  // For the twist case w = x y / 2, th1 = x / 2 and th2 = -y / 2. The deflection
                  // itself contains a bilinear part, so the stabilization has to offset it with
                  // the rotations to give zero force.
                  q[2] = (kc[0] * x * x + kc[1] * y * y + kc[2] * x * y) / 2.0;
                  q[3] = kc[1] * y + kc[2] * x / 2.0;
                  q[4] = -(kc[0] * x + kc[2] * y / 2.0);
                }),
                1e-10 * kmax);
    // The closed-form energy holds for the rectangle, where u,x = s / 2 exactly.
    if (g.rectangle) {
      // u = h: the bilinear mode u = r s, u,x = s / 2, whose normal energy
      // in a continuum is 1/2 amem int (s/2)^2 dA = amem / 3 over the 4 x 2
      // area; q^T K q = 2 energy.
      const double h[4] = {1, -1, 1, -1};
      double q[20] = {}, f[20] = {};
      for (int a = 0; a < 4; ++a)
        q[5 * a] = h[a];
      kor::shell4_hourglass_apply(hg, q, f);
      double work = 0.0;
      for (int i = 0; i < 20; ++i)
        work += q[i] * f[i];
      // With amem = 3.0e5 the expected work is 2.0e5.
      EXPECT_NEAR(work, 2.0 * amem / 3.0, 1e-9 * amem);
    }
  }
  kor::shell_matrix<2, 4> unit;
  for (int a = 1; a <= 4; ++a) {
    unit(1, a) = (a == 2 || a == 3) ? 1.0 : 0.0;
    unit(2, a) = (a >= 3) ? 1.0 : 0.0;
  }
  kor::shell4_hourglass hg;
  // A factor of zero or below makes the build return false, so the caller has to test the result
  // before using hg.
  EXPECT_FALSE(kor::shell4_hourglass_build(unit, amem, dben, dshr, 0.0, hg));
  EXPECT_FALSE(kor::shell4_hourglass_build(unit, amem, dben, dshr, -1.0, hg));
}

TEST_F(shell_stiffness_blocks, s3_shear_scale_follows_thickness_over_size) {
  struct row {
    double t, area, scale;
  };
  // The values follow t^2 / (t^2 + 0.3 area) with a floor of 1e-4. For t = 1 and area 16 this is 1
  // / (1 + 4.8) = 1 / 5.8. For t = 1e-4 the ratio is about 3.3e-8, so the floor applies. A
  // thickness or area that is not positive gives 1, no reduction.
  for (const row& r :
       {row{0.1, 1.0, 0.01 / 0.31}, row{10.0, 1.0, 100.0 / 100.3}, row{1.0e-4, 1.0, 1.0e-4},
        row{0.0, 1.0, 1.0}, row{0.1, 0.0, 1.0}, row{-1.0, 1.0, 1.0}, row{1.0, 16.0, 1.0 / 5.8}})
    EXPECT_NEAR(kor::shell3_shear_locking_scale(r.t, r.area), r.scale, 1e-15 * r.scale)
        << r.t << " " << r.area;
}

TEST_F(shell_stiffness_blocks, stability_statistics_keep_last_minimum_and_maximum) {
  // Arguments are element, drilling stiffness and shear scale. The count of 1 relies on the
  // defaults restored in SetUp, and the first sample sets the minimum to 1.0.
  kor::record_shell_stability(3, 5.0, 1.0);
  EXPECT_EQ(kor::control.shell_stability_sample_count, 1);
  EXPECT_EQ(kor::control.shell_stability_min_shear_scale, 1.0);
  kor::record_shell_stability(7, 9.0, 0.3);
  kor::record_shell_stability(2, 4.0, 0.8);
  EXPECT_EQ(kor::control.shell_stability_sample_count, 3);
  // The last values come from the third call, while the minimum scale 0.3 and the maximum drilling
  // 9.0 both come from the second, so a later, milder sample must not overwrite the extremes.
  EXPECT_EQ(kor::control.shell_stability_last_elem, 2);
  EXPECT_EQ(kor::control.shell_stability_last_drilling, 4.0);
  EXPECT_EQ(kor::control.shell_stab_last_shear_scale, 0.8);
  EXPECT_EQ(kor::control.shell_stability_min_shear_scale, 0.3);
  EXPECT_EQ(kor::control.shell_stability_max_drilling, 9.0);
}

} // namespace
