// Solid kinematics: gradients and volumes of reference elements, strain and
// spin of closed-form fields, the 3 x 3 inverse and the cross product.
#include <gtest/gtest.h>

#include <cmath>

#include "../support/last_error.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_shape_functions.hpp"
#include "solid_fixture.hpp"

namespace {

using namespace solid_fixture;

// The order of the points in x becomes the local node order of element 1, because the connectivity
// is simply 1 to x.size(). Reordering x is therefore enough to invert the element.
void build_unit(const std::string& type, const std::vector<vec3>& x) {
  std::vector<int> nodes;
  for (std::size_t n = 1; n <= x.size(); ++n)
    nodes.push_back(static_cast<int>(n));
  build_model(x, {{type, nodes}});
}

// The edges from node 1 to nodes 2, 3 and 4 run along x, y and z. Their triple product is +1, so
// the volume is positive.
const std::vector<vec3> unit_tet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const std::vector<vec3> unit_cube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

TEST(SolidKinematics, UnitTetrahedronHasVolumeOneSixthAndCornerGradients) {
  build_unit("C3D4", unit_tet);
  kor::grad3x4 dndx;
  double volume = 0.0;
  int ierr = -1;
  kor::c3d4_shape_gradients(1, dndx, volume, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(volume, 1.0 / 6.0);
  // Row a is the gradient of the shape function of node a: 1 - x - y - z gives (-1, -1, -1), and
  // x, y and z give the unit vectors.
  const double expected[4][3] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int a = 1; a <= 4; ++a)
    for (int i = 1; i <= 3; ++i)
      EXPECT_DOUBLE_EQ(dndx(i, a), expected[a - 1][i - 1]);
}

TEST(SolidKinematics, UnitCubeBrickHasJacobianOneEighthAndHalvedNaturalGradients) {
  build_unit("C3D8", unit_cube);
  // The centre and a point off it. The map is affine and halves each axis, so detj is (1/2)^3 =
  // 0.125 at both.
  const double at[2][3] = {{0, 0, 0}, {0.3, -0.7, 0.5}};
  for (const auto& p : at) {
    kor::grad3x8 dndr, dndx;
    double detj = 0.0;
    int ierr = -1;
    kor::hex8_shape_gradients(1, p[0], p[1], p[2], dndr, dndx, detj, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_DOUBLE_EQ(detj, 0.125);
    // x = (r + 1) / 2 along each axis: d/dx = 2 d/dr.
    for (int a = 1; a <= 8; ++a)
      for (int i = 1; i <= 3; ++i)
        EXPECT_DOUBLE_EQ(dndx(i, a), 2.0 * dndr(i, a));
  }
}

TEST(SolidKinematics, GeneralRoutineGivesTheBrickRoutinesGradientsOnADistortedBrick) {
  build_single("C3D8", true);
  const double p[3] = {0.2, -0.4, 0.6};
  kor::grad3x8 dndr8, dndx8;
  double det8 = 0.0;
  int ierr = -1;
  kor::hex8_shape_gradients(1, p[0], p[1], p[2], dndr8, dndx8, det8, ierr);
  ASSERT_EQ(ierr, 0);
  // Sized for 20 nodes although the brick has 8; the last loop checks that columns 9 to 20 come
  // back as zero.
  kor::grad3x20 dndr, dndx;
  double nshape[20];
  kor::shape_evaluate("C3D8", p, std::span<double>(nshape), std::span<double>(dndr.v), ierr);
  ASSERT_EQ(ierr, 0);
  double det = 0.0;
  kor::solid_shape_gradients(1, 8, dndr, dndx, det, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(det, det8, 1e-14);
  // Gradients reproduce the coordinates: sum_a x_a dN_a/dx_j = delta_ij.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // s is dx_i/dx_j at the point, which tests the gradients against the geometry and not just
      // against the brick routine.
      double s = 0.0;
      for (int a = 1; a <= 8; ++a) {
        s += db.node_table.coord0(i, a) * dndx(j, a);
        EXPECT_NEAR(dndx(j, a), dndx8(j, a), 1e-14);
      }
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
    }
  for (int a = 9; a <= 20; ++a)
    for (int j = 1; j <= 3; ++j)
      EXPECT_EQ(dndx(j, a), 0.0);
}

TEST(SolidKinematics, InvertedOrFlatGeometryFailsWithItsMessage) {
  struct row {
    const char* what;
    std::string type;
    std::vector<vec3> x;
    const char* message;
  };
  // The swapped tet has triple product -1, so its matrix inverts and only the sign is wrong. The
  // square has z = 0 throughout, so the determinant vanishes and the inverse itself fails. In the
  // mirrored brick the third local axis points down, giving detj = -1/8 at the centre.
  const std::vector<row> rows = {
      {"tet nodes 2 and 3 swapped",
       "C3D4",
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
       "C3D4 element has non-positive Jacobian"},
      {"tet on the corners of a square",
       "C3D4",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       "singular 3x3 matrix"},
      {"brick in mirror order",
       "C3D8",
       {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       "C3D8 element has non-positive Jacobian"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    build_unit(r.type, r.x);
    // Starts at success, unlike the -1 of the passing tests, so that an error code that is never
    // written gets noticed.
    int ierr = 0;
    if (r.type == "C3D4") {
      kor::grad3x4 dndx;
      double volume = 0.0;
      kor::c3d4_shape_gradients(1, dndx, volume, ierr);
    } else {
      kor::grad3x8 dndr, dndx;
      double detj = 0.0;
      kor::hex8_shape_gradients(1, 0.0, 0.0, 0.0, dndr, dndx, detj, ierr);
    }
    EXPECT_EQ(ierr, kor::kor_err_mesh);
    EXPECT_EQ(kor_test::last_error_message(), r.message);
  }
}

// Pins down component order and signs. The normal strains come first, slot 3 is the full xy shear
// du1/dy + du2/dx and not half of it, and slot 5 is the yz shear. spin[0] is (du1/dy - du2/dx) /
// 2, and spin[2] is negative when u3 grows with y.
TEST(SolidKinematics, StrainAndSpinOfSimpleShearFields) {
  const double g = 0.01;
  struct row {
    const char* what;
    field u;
    bool drop_x_equations;
    double eps[6];
    double spin[3];
  };
  const std::vector<row> rows = {
      {"u1 = g y",
       [&](const vec3& x) {
         return vec3{g * x[1], 0, 0};
       },
       false,
       {0, 0, 0, g, 0, 0},
       {g / 2, 0, 0}},
      {"u2 = g x",
       [&](const vec3& x) {
         return vec3{0, g * x[0], 0};
       },
       false,
       {0, 0, 0, g, 0, 0},
       {-g / 2, 0, 0}},
      {"u3 = g y",
       [&](const vec3& x) {
         return vec3{0, 0, g * x[1]};
       },
       false,
       {0, 0, 0, 0, 0, g},
       {0, 0, -g / 2}},
      {"u = g (x, -y/2, z)",
       [&](const vec3& x) {
         return vec3{g * x[0], -g * x[1] / 2, g * x[2]};
       },
       false,
       {g, -g / 2, g, 0, 0, 0},
       {0, 0, 0}},
      // Components without equations count as zero displacement.
      {"u1 = g y without x equations",
       [&](const vec3& x) {
         // With both components active this field would give shear 2g and no spin. Without x only
         // u2 = g x remains, so the expected values equal those of the second row.
         return vec3{g * x[1], g * x[0], 0};
       },
       true,
       {0, 0, 0, g, 0, 0},
       {-g / 2, 0, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    build_single("C3D20", true);
    set_displacement(r.u);
    if (r.drop_x_equations)
      for (int n = 1; n <= db.nnode; ++n)
        db.dof_table.dof_id(1, n) = 0;
    kor::grad3x20 dndr, dndx;
    double nshape[20];
    // The C3D20 functions reproduce a linear field exactly even on distorted geometry, so an
    // arbitrary interior point will do and the tolerance can stay at rounding level.
    const double p[3] = {0.1, 0.5, -0.3};
    int ierr = -1;
    kor::shape_evaluate("C3D20", p, std::span<double>(nshape), std::span<double>(dndr.v), ierr);
    double detj = 0.0;
    kor::solid_shape_gradients(1, 20, dndr, dndx, detj, ierr);
    ASSERT_EQ(ierr, 0);
    double eps[6], spin[3];
    kor::solid_strain_from_dndx(1, 20, dndx.v, eps);
    kor::solid_current_spin(1, 20, dndx.v, spin);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(eps[i], r.eps[i], 1e-15) << i;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(spin[i], r.spin[i], 1e-15) << i;
  }
}

TEST(SolidKinematics, Inverse3GivesTheIdentityAndTheDeterminant) {
  struct row {
    double a[3][3];
    double det;
  };
  // The third determinant is 208 + 64 - 9 = 263. The negative one shows that inverse3 leaves
  // orientation to its callers. The 1e-27 one must not be taken for singular, so a fixed threshold
  // above that size would fail here.
  const std::vector<row> rows = {
      {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1.0},
      {{{2, 0, 0}, {0, 3, 0}, {0, 0, -4}}, -24.0},
      {{{4, -2, 1}, {3, 6, -4}, {2, 1, 8}}, 4 * (48 + 4) + 2 * (24 + 8) + 1 * (3 - 12)},
      {{{1e-9, 2e-9, 0}, {0, 1e-9, 0}, {3e-9, 0, 1e-9}}, 1e-27},
  };
  for (const row& r : rows) {
    kor::mat33 a, ainv;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        a(i, j) = r.a[i - 1][j - 1];
    double det = 0.0;
    int ierr = -1;
    kor::inverse3(a, ainv, det, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_NEAR(det, r.det, 1e-12 * std::abs(r.det));
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double s = 0.0;
        for (int k = 1; k <= 3; ++k)
          s += a(i, k) * ainv(k, j);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
      }
  }
}

TEST(SolidKinematics, Inverse3OfASingularMatrixFailsAndLeavesZero) {
  kor::mat33 a, ainv;
  // Row 2 is twice row 1, and cofactor expansion gives 14 - 20 + 6 = 0, exact because the entries
  // are small integers.
  const double rows[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 5}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      a(i, j) = rows[i - 1][j - 1];
      // Junk here, like the nonzero det below, proves that the zeros checked at the end were
      // written by the call.
      ainv(i, j) = 7.0;
    }
  double det = 1.0;
  int ierr = 0;
  kor::inverse3(a, ainv, det, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(kor_test::last_error_message(), "singular 3x3 matrix");
  EXPECT_EQ(det, 0.0);
  for (double v : ainv.v)
    EXPECT_EQ(v, 0.0);
}

TEST(SolidKinematics, CrossProductIsRightHanded) {
  // Each case holds the two factors and the expected product. The last is (2*6 - 3*5, 3*4 - 1*6,
  // 1*5 - 2*4) = (-3, 6, -3).
  const double cases[3][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                 {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
                                 {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}}};
  for (const auto& c : cases) {
    double r[3];
    kor::cross3(c[0], c[1], r);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(r[i], c[2][i]);
  }
}

} // namespace
