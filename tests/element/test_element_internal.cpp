// Internal force of solids: rigid-body motion, patch tests, equilibrium, the
// strain-energy gradient, uniaxial stretch, the C3D8R hourglass force, element
// deletion and the driver's error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../support/last_error.hpp"
#include "base/kor_control.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_element_stiffness.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "solid_fixture.hpp"

namespace {

using namespace solid_fixture;

// The loops over this list build one element per type, or one model holding one of each. The
// strain-energy test keeps its own list without C3D8R: that type's hourglass force stores energy
// that the stresses at its point do not show, so its force is not the gradient of the point
// energy.
const std::vector<std::string> solid_types = {"C3D4", "C3D8", "C3D8R", "C3D10", "C3D20"};

// The tests share the global kor::control and db, so nothing local to a test isolates it. Defaults
// are set before each test, and again afterwards along with clear_all, so that an hourglass factor
// or the finite-strain shell flag set in one test does not reach the next.
class SolidForce : public ::testing::Test {
protected:
  void SetUp() override { kor::control_set_defaults(); }
  void TearDown() override {
    kor::control_set_defaults();
    element_fixture::clear_all();
  }
};

// Every type is tested on its distorted shape: the hourglass vectors of
// C3D8R are projected against the geometry, so linear fields are free of
// them there too.

TEST_F(SolidForce, RigidTranslationAndSmallRotationGiveZeroForceForEverySolidType) {
  kor::control.solid8r_hourglass_factor = 0.1; // make the hourglass term count
  const vec3 c = {0.1, -0.05, 0.2};
  const vec3 w = {2e-3, -3e-3, 1e-3};
  struct motion {
    const char* name;
    field u;
  };
  // The lambdas capture c and w by reference, so this table must not outlive them.
  const std::vector<motion> motions = {
      {"translation", [&](const vec3&) { return c; }},
      // Infinitesimal rotation about a point off the element: u = c + w x x.
      {"rotation",
       [&](const vec3& x) {
         // The gradient of w x x is skew, so its symmetric part cancels exactly: du_x/dy = -w[2] =
         // -1e-3 and du_y/dx = +w[2] = 1e-3 add up to no shear. A strain measure with quadratic
         // terms would leave about w^2, near 1e-5, far above the 1e-14 allowed below.
         return vec3{c[0] + w[1] * x[2] - w[2] * x[1], c[1] + w[2] * x[0] - w[0] * x[2],
                     c[2] + w[0] * x[1] - w[1] * x[0]};
       }},
  };
  for (const std::string& type : solid_types)
    for (const motion& m : motions) {
      SCOPED_TRACE(type + " " + m.name);
      build_single(type, true);
      set_displacement(m.u);
      // Starting from -1 makes a pass that returns without writing ierr fail the assertion, where
      // a zero would hide it.
      int ierr = -1;
      compute(ierr);
      ASSERT_EQ(ierr, 0);
      // A strain of 1e-3 would give forces of order 1 (E = 1000).
      EXPECT_LT(max_abs_force(), 1e-11);
      // Strain is checked at the points as well, because nodal forces could cancel in the sum
      // while single points are strained.
      const auto& ip = db.integration_point_state;
      for (int gp = 1; gp <= db.ngauss_total; ++gp)
        for (int i = 1; i <= 6; ++i)
          EXPECT_NEAR(ip.strain(i, gp), 0.0, 1e-14);
    }
}

TEST_F(SolidForce, StiffnessTimesDisplacementIsTheInternalForceOfEveryDistortedSolid) {
  // Elastic and small: the internal force is linear in u, and the element
  // matrix of the implicit solvers is its derivative (the C3D8R hourglass
  // term included), so K u = f_int(u) for any u.
  kor::control.solid8r_hourglass_factor = 1.0;
  for (const std::string& type : solid_types) {
    SCOPED_TRACE(type);
    build_single(type, true);
    unsigned state = 7u;
    for (int i = 1; i <= db.ndof; ++i) {
      // A linear congruential step; unsigned arithmetic wraps by definition, so the sequence is
      // the same on every run. The low 8 bits repeat quickly and are shifted out. The remainder
      // lies in 0..2000, which maps to -1..1 and then to displacements of at most 1e-9, so the
      // response stays linear.
      state = state * 1103515245u + 12345u;
      db.global_vectors.u(i) = 1e-9 * (static_cast<double>((state >> 8) % 2001u) / 1000.0 - 1.0);
    }
    int ierr = -1;
    compute(ierr);
    ASSERT_EQ(ierr, 0);
    // Sized for the largest type in the list, C3D20 with 20 nodes x 3 components = 60. The call
    // reports in n how many rows are in use, and the loops below stop there.
    kor::array1<int> dofs(60, 0);
    kor::array2<double> ke(60, 60, 0.0);
    int n = 0;
    kor::element_linear_stiffness(1, dofs, n, ke, ierr);
    ASSERT_EQ(ierr, 0);
    const double top = max_abs_force();
    ASSERT_GT(top, 0.0);
    // The model has one element, so the global force at dofs(i) is that element's own contribution
    // and can be compared with row i of K u directly. In a larger mesh neighbours would add to the
    // same equation.
    for (int i = 1; i <= n; ++i) {
      double ku = 0.0;
      for (int j = 1; j <= n; ++j)
        ku += ke(i, j) * db.global_vectors.u(dofs(j));
      EXPECT_NEAR(db.global_vectors.fint(dofs(i)), ku, 1e-9 * top) << i;
    }
  }
}

// Uniform strain state with a rotation part: displacement gradient g.
constexpr double patch_g[3][3] = {
    {1.0e-3, 2.0e-4, -3.0e-4}, {5.0e-4, -2.0e-3, 1.0e-4}, {-1.0e-4, 3.0e-4, 1.5e-3}};

// Call after a pass under linear_field(patch_g): it compares the stress of every integration point
// with Hooke's law for that one gradient. Only the symmetric part of patch_g matters here; for xy
// it gives the engineering shear 2e-4 + 5e-4 = 7e-4.
void expect_patch_stress(double young, double poisson) {
  double sig[3][3];
  hooke_stress(patch_g, young, poisson, sig);
  // The stored order is xx, yy, zz, xy, xz, yz. The last three differ from the common yz, xz, xy
  // order, and swapping them would go unnoticed under a field with equal shears; patch_g has three
  // different ones.
  const double voigt[6] = {sig[0][0], sig[1][1], sig[2][2], sig[0][1], sig[0][2], sig[1][2]};
  const auto& ip = db.integration_point_state;
  for (int gp = 1; gp <= db.ngauss_total; ++gp)
    for (int i = 1; i <= 6; ++i)
      EXPECT_NEAR(ip.stress(i, gp), voigt[i - 1], 1e-12) << gp;
}

// With constant stress, the internal force at a boundary node must equal the traction sigma n
// integrated over its share of the faces, and the interior node must carry nothing. Moving only
// the interior node distorts all eight bricks but leaves the boundary faces regular, so the
// expected loads can be worked out by hand.
TEST_F(SolidForce, BrickPatchWithIrregularInteriorNodeBalancesTheTractions) {
  // 2 x 2 x 2 bricks on [0, 2]^3; the one interior node is moved off the grid.
  std::vector<vec3> x;
  // One-based node number with x running fastest: the centre (1, 1, 1) is 1 + 1 + 3 + 9 = 14, held
  // at x[13].
  auto id = [](int i, int j, int k) { return 1 + i + 3 * j + 9 * k; };
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        x.push_back({double(i), double(j), double(k)});
  x[id(1, 1, 1) - 1] = {1.13, 0.91, 1.07};
  // Corner offsets in the brick's node order: round the lower face, then round the upper one in
  // the same sense. Another order would twist the bricks or turn them inside out.
  const int off[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  std::vector<element_spec> elems;
  for (int ck = 0; ck < 2; ++ck)
    for (int cj = 0; cj < 2; ++cj)
      for (int ci = 0; ci < 2; ++ci) {
        element_spec s{"C3D8", {}};
        for (const auto& o : off)
          s.nodes.push_back(id(ci + o[0], cj + o[1], ck + o[2]));
        elems.push_back(s);
      }
  const double young = 1000.0, poisson = 0.3;
  build_model(x, elems, young, poisson);
  set_displacement(linear_field(patch_g));
  int ierr = -1;
  compute(ierr);
  ASSERT_EQ(ierr, 0);
  expect_patch_stress(young, poisson);

  double sig[3][3];
  hooke_stress(patch_g, young, poisson, sig);
  // Tributary area of a grid coordinate on a face of the bilinear face mesh.
  auto trib = [](int c) { return c == 1 ? 1.0 : 0.5; };
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        const int c[3] = {i, j, k};
        double expected[3] = {0, 0, 0};
        // A node lies on a face normal to axis when its index there is 0 or 2, with outward normal
        // -1 or +1. Corner (2, 2, 2) collects three faces of area 0.5 x 0.5 = 0.25; edge node (2,
        // 1, 2) collects two of area 0.5. The centre skips all three axes, so its expected force
        // stays zero.
        for (int axis = 0; axis < 3; ++axis) {
          if (c[axis] == 1) continue;
          const double sign = c[axis] == 2 ? 1.0 : -1.0;
          const double area = trib(c[(axis + 1) % 3]) * trib(c[(axis + 2) % 3]);
          for (int r = 0; r < 3; ++r)
            expected[r] += sig[r][axis] * sign * area;
        }
        for (int r = 0; r < 3; ++r)
          EXPECT_NEAR(force(id(i, j, k), r + 1), expected[r], 1e-12)
              << "node " << id(i, j, k) << " component " << r + 1;
      }
}

// The same balance as for the bricks, on twelve constant-strain tetrahedra that share the interior
// node. That node is on no boundary triangle, so its expected force stays zero.
TEST_F(SolidForce, TetrahedronPatchWithIrregularInteriorNodeBalancesTheTractions) {
  // Unit cube: corner c(i, j, k) = 1 + i + 2j + 4k, interior node 9; one
  // tetrahedron from each boundary triangle to the interior node.
  std::vector<vec3> x;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        x.push_back({double(i), double(j), double(k)});
  x.push_back({0.43, 0.58, 0.37});
  auto corner = [](int i, int j, int k) { return 1 + i + 2 * j + 4 * k; };
  // quad runs round the face, but not in one sense as seen from outside; orientation is settled
  // later by the determinant. normal is the outward unit normal used for the tractions.
  struct face {
    int quad[4];
    vec3 normal;
  };
  const std::vector<face> faces = {
      {{corner(0, 0, 0), corner(0, 1, 0), corner(0, 1, 1), corner(0, 0, 1)}, {-1, 0, 0}},
      {{corner(1, 0, 0), corner(1, 1, 0), corner(1, 1, 1), corner(1, 0, 1)}, {1, 0, 0}},
      {{corner(0, 0, 0), corner(1, 0, 0), corner(1, 0, 1), corner(0, 0, 1)}, {0, -1, 0}},
      {{corner(0, 1, 0), corner(1, 1, 0), corner(1, 1, 1), corner(0, 1, 1)}, {0, 1, 0}},
      {{corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0), corner(0, 1, 0)}, {0, 0, -1}},
      {{corner(0, 0, 1), corner(1, 0, 1), corner(1, 1, 1), corner(0, 1, 1)}, {0, 0, 1}},
  };
  std::vector<element_spec> elems;
  std::vector<std::pair<std::array<int, 3>, vec3>> triangles;
  for (const face& f : faces) {
    // Each face is cut along the diagonal quad[0]-quad[2]. The two nodes on it belong to both
    // triangles and take 2/6 of the face traction each, the other two 1/6 each, which adds up to
    // 1. The expected loads therefore depend on this choice of diagonal.
    const std::array<std::array<int, 3>, 2> tris = {
        {{f.quad[0], f.quad[1], f.quad[2]}, {f.quad[0], f.quad[2], f.quad[3]}}};
    for (auto t : tris) {
      triangles.push_back({t, f.normal});
      const vec3 &a = x[t[0] - 1], &b = x[t[1] - 1], &c = x[t[2] - 1], &p = x[8];
      // Six times the signed volume of (a, b, c, p). A negative value would be rejected as a
      // non-positive Jacobian, so two corners are exchanged. The first triangle of the face x = 0
      // gives +0.43 and is kept; the first of x = 1 gives -0.57 and is swapped. The order does not
      // matter to the triangle list, which is used only for area loads.
      const double det =
          (b[0] - a[0]) * ((c[1] - a[1]) * (p[2] - a[2]) - (c[2] - a[2]) * (p[1] - a[1])) -
          (b[1] - a[1]) * ((c[0] - a[0]) * (p[2] - a[2]) - (c[2] - a[2]) * (p[0] - a[0])) +
          (b[2] - a[2]) * ((c[0] - a[0]) * (p[1] - a[1]) - (c[1] - a[1]) * (p[0] - a[0]));
      if (det < 0) std::swap(t[1], t[2]);
      elems.push_back({"C3D4", {t[0], t[1], t[2], 9}});
    }
  }
  const double young = 1000.0, poisson = 0.3;
  build_model(x, elems, young, poisson);
  set_displacement(linear_field(patch_g));
  int ierr = -1;
  compute(ierr);
  ASSERT_EQ(ierr, 0);
  expect_patch_stress(young, poisson);

  double sig[3][3];
  hooke_stress(patch_g, young, poisson, sig);
  // Each vertex of a boundary triangle of area 1/2 carries a third of its traction.
  std::vector<vec3> expected(9, vec3{0, 0, 0});
  // A node gathers a contribution from each boundary triangle it belongs to; the divisor 6 is the
  // area 1/2 times the third that goes to one vertex.
  for (const auto& [t, n] : triangles)
    for (int v : t)
      for (int r = 0; r < 3; ++r)
        expected[v - 1][r] += (sig[r][0] * n[0] + sig[r][1] * n[1] + sig[r][2] * n[2]) / 6.0;
  for (int node = 1; node <= 9; ++node)
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(force(node, r + 1), expected[node - 1][r], 1e-12)
          << "node " << node << " component " << r + 1;
}

// A deterministic displacement of every equation, of order 1e-3.
void set_wobbly_displacement() {
  // The sine of the equation number follows no linear field, so neighbouring components move
  // unlike each other and the element sees strain gradients as well as a mean strain.
  for (std::size_t i = 1; i <= db.global_vectors.u.size(); ++i)
    db.global_vectors.u(i) = 1e-3 * std::sin(3.1 * double(i) + 0.7);
}

// A body without external load must be in balance under its own stresses, whatever the
// displacement. The C3D8R hourglass part is switched on because it has to keep this balance too,
// being orthogonal to translations and linear fields.
TEST_F(SolidForce, ElementForcesAndMomentsSumToZeroForEverySolidType) {
  kor::control.solid8r_hourglass_factor = 0.1;
  for (const std::string& type : solid_types) {
    SCOPED_TRACE(type);
    build_single(type, true);
    set_wobbly_displacement();
    int ierr = -1;
    compute(ierr);
    ASSERT_EQ(ierr, 0);
    vec3 sum{}, moment{};
    double scale = 0.0;
    for (int n = 1; n <= db.nnode; ++n) {
      const vec3 f = {force(n, 1), force(n, 2), force(n, 3)};
      const vec3 x = node_coord(n);
      for (int i = 0; i < 3; ++i) {
        sum[i] += f[i];
        scale += std::abs(f[i]);
      }
      // Components of x cross f about the origin. With the force sum at zero, the choice of origin
      // does not affect the result.
      moment[0] += x[1] * f[2] - x[2] * f[1];
      moment[1] += x[2] * f[0] - x[0] * f[2];
      moment[2] += x[0] * f[1] - x[1] * f[0];
    }
    // The tolerances below are relative to scale, so a pass that returned no forces would satisfy
    // them; this bound rules that out.
    ASSERT_GT(scale, 0.1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(sum[i], 0.0, 1e-13 * scale);
      EXPECT_NEAR(moment[i], 0.0, 1e-13 * scale);
    }
  }
}

// Weight x Jacobian determinant of each point of element 1, in point order.
std::vector<double> point_volumes(const std::string& type) {
  std::vector<double> v;
  int ierr = -1;
  if (type == "C3D4") {
    kor::grad3x4 dndx;
    double volume = 0.0;
    kor::c3d4_shape_gradients(1, dndx, volume, ierr);
    v.push_back(volume);
    return v;
  }
  // Room for 27 points with three natural coordinates each, stored point after point, so point q
  // starts at xi[3 * q].
  double xi[3 * 27], w[27];
  int np = 0;
  kor::quadrature_get_rule(type, 27, np, std::span<double>(xi), std::span<double>(w), ierr);
  for (int q = 0; q < np; ++q) {
    kor::grad3x20 dndr, dndx;
    double nshape[20], detj = 0.0;
    // The first call gives derivatives in natural coordinates; the second maps them with the nodes
    // of element 1 and returns the Jacobian determinant. The point's share of the volume is the
    // rule's weight times that determinant.
    kor::shape_evaluate(type, &xi[3 * q], std::span<double>(nshape), std::span<double>(dndr.v),
                        ierr);
    kor::solid_shape_gradients(1, db.element_table.elem_nnode(1), dndr, dndx, detj, ierr);
    v.push_back(w[q] * detj);
  }
  return v;
}

// W = sum over points of (w detJ) sigma . eps / 2, from a fresh state.
double strain_energy(const std::vector<double>& volumes) {
  int ierr = -1;
  kor::element_state_reset_values(ierr);
  compute(ierr);
  EXPECT_EQ(ierr, 0);
  const auto& ip = db.integration_point_state;
  double w = 0.0;
  for (int gp = 1; gp <= db.ngauss_total; ++gp) {
    // A plain sum over six components is sigma : eps because the shear strains are stored as
    // engineering shears, which already count both off-diagonal terms.
    double d = 0.0;
    for (int i = 1; i <= 6; ++i)
      d += ip.stress(i, gp) * ip.strain(i, gp);
    w += 0.5 * volumes[gp - 1] * d;
  }
  return w;
}

// Checks fint against central differences of W. W is quadratic in u for a linear elastic element,
// so the difference has no truncation error for any h and only round-off remains, which is what
// the tolerance of 1e-7 allows for.
TEST_F(SolidForce, InternalForceIsTheGradientOfTheStrainEnergy) {
  for (const std::string type : {"C3D4", "C3D8", "C3D10", "C3D20"}) {
    SCOPED_TRACE(type);
    build_single(type, true);
    const std::vector<double> volumes = point_volumes(type);
    set_wobbly_displacement();
    // Called for the fint it leaves behind; its return value is not needed. The copy on the next
    // line has to be taken before the loop, where each call replaces fint.
    strain_energy(volumes);
    const std::vector<double> fint = db.global_vectors.fint.vec();
    const double h = 1e-6;
    double scale = 0.0;
    for (double f : fint)
      scale = std::max(scale, std::abs(f));
    ASSERT_GT(scale, 0.1);
    for (std::size_t i = 1; i <= fint.size(); ++i) {
      double& ui = db.global_vectors.u(i);
      const double u0 = ui;
      ui = u0 + h;
      const double wp = strain_energy(volumes);
      ui = u0 - h;
      const double wm = strain_energy(volumes);
      // Restores the saved value instead of adding h back, so no rounding error builds up in u
      // from one equation to the next.
      ui = u0;
      EXPECT_NEAR((wp - wm) / (2 * h), fint[i - 1], 1e-7 * scale) << "equation " << i;
    }
  }
}

TEST_F(SolidForce, UniaxialStretchGivesEndForcesEEpsA) {
  struct row {
    std::string type;
    vec3 size;
  };
  const std::vector<row> rows = {
      {"C3D8", {1, 1, 1}}, {"C3D8", {2, 1, 0.5}}, {"C3D8R", {2, 1, 0.5}}, {"C3D20", {2, 1, 0.5}}};
  // With Poisson's ratio zero below, the stretch causes no lateral stress, so the y and z forces
  // must vanish and the axial stress is just E eps.
  const double young = 2.0e5, eps = 1e-3;
  for (const row& r : rows) {
    SCOPED_TRACE(r.type + " " + std::to_string(r.size[0]));
    std::vector<vec3> x;
    // Maps natural coordinates from [-1, 1] to [0, size]. The sizes are powers of two and the
    // natural values are -1, 0 or 1, so the results are exact and the coordinates can be compared
    // with == further down.
    for (const vec3& xi : natural_nodes(r.type))
      x.push_back({0.5 * (xi[0] + 1) * r.size[0], 0.5 * (xi[1] + 1) * r.size[1],
                   0.5 * (xi[2] + 1) * r.size[2]});
    std::vector<int> nodes;
    for (std::size_t n = 1; n <= x.size(); ++n)
      nodes.push_back(int(n));
    build_model(x, {{r.type, nodes}}, young, 0.0);
    set_displacement([&](const vec3& p) { return vec3{eps * p[0], 0, 0}; });
    int ierr = -1;
    compute(ierr);
    ASSERT_EQ(ierr, 0);
    // For the 2 x 1 x 0.5 box this is 2e5 x 1e-3 x 0.5 = 100, so each C3D8 corner takes 25. The
    // length in x does not enter, which the row with a length of 2 confirms.
    const double end_force = young * eps * r.size[1] * r.size[2];
    double far = 0.0, near = 0.0;
    for (int n = 1; n <= db.nnode; ++n) {
      const double fx = force(n, 1);
      if (db.node_table.coord0(1, n) == r.size[0])
        far += fx;
      else if (db.node_table.coord0(1, n) == 0.0)
        near += fx;
      else
        EXPECT_NEAR(fx, 0.0, 1e-10);
      EXPECT_NEAR(force(n, 2), 0.0, 1e-10);
      EXPECT_NEAR(force(n, 3), 0.0, 1e-10);
      if (r.type == "C3D8") {
        EXPECT_NEAR(std::abs(fx), end_force / 4, 1e-10);
      }
      // A uniform traction on a serendipity face: -1/12 at corners, 1/3 at mid-sides.
      if (r.type == "C3D20" && db.node_table.coord0(1, n) == r.size[0]) {
        // For the end force of 100, the four corners take -8.33 each and the four mid-sides 33.33
        // each, which adds up to 100. Nodes 1 to 8 are the corners of the brick.
        EXPECT_NEAR(fx, (n <= 8 ? -1.0 / 12.0 : 1.0 / 3.0) * end_force, 1e-10);
      }
    }
    EXPECT_NEAR(far, end_force, 1e-10);
    EXPECT_NEAR(near, -end_force, 1e-10);
    for (int gp = 1; gp <= db.ngauss_total; ++gp)
      EXPECT_NEAR(db.integration_point_state.stress(1, gp), young * eps, 1e-10);
  }
}

// The four hourglass base vectors at nodes 1..8: s t, r t, r s, r s t.
constexpr double hg_modes[4][8] = {{1, 1, -1, -1, -1, -1, 1, 1},
                                   {1, -1, -1, 1, -1, 1, 1, -1},
                                   {1, -1, 1, -1, 1, -1, 1, -1},
                                   {-1, 1, -1, 1, 1, -1, 1, -1}};

// The natural cube of volume 8 becomes a box of volume 2 with edges along the axes, so the
// Jacobian is constant and the mode energies can be integrated exactly.
void build_box_c3d8r(double young, double poisson) {
  std::vector<vec3> x;
  for (const vec3& xi : natural_nodes("C3D8R"))
    x.push_back({xi[0] + 1.0, 0.5 * (xi[1] + 1.0), 0.5 * (xi[2] + 1.0)}); // 2 x 1 x 1
  build_model(x, {{"C3D8R", {1, 2, 3, 4, 5, 6, 7, 8}}}, young, poisson);
}

TEST_F(SolidForce, HourglassModesOfC3D8RMeetTheirContinuumEnergyComponentByComponent) {
  // Box 2 x 1 x 1, natural rates d xi / d x = (1, 2, 2). The mode field
  // u_i = c H_m (H = s t, r t, r s, r s t) costs, in a continuum, the normal
  // strain energy E int (H,i)^2 when H varies along i, else the shear energy
  // G int |grad H|^2 (a warping mode); the parasitic shear of the bending
  // modes is not charged. Integrated here by 2 x 2 x 2 Gauss (exact).
  const double young = 1000.0, poisson = 0.25, c = 0.01;
  const double shear = young / (2.0 * (1.0 + poisson));
  const double rate[3] = {1.0, 2.0, 2.0};
  // Returns u^T K u per c^2 for mode m acting in direction i. For m = 2 (r s) and i = 0, dH/dr = s
  // and s^2 = 1/3 at each point, so the sum is 8 x 1000 / 3 = 2666.7 and the result 666.7.
  const auto energy_coefficient = [&](int m, int i) {
    const double g = 1.0 / std::sqrt(3.0);
    double sum = 0.0;
    for (int p = 0; p < 8; ++p) {
      // The three bits of p choose the sign of each coordinate, which visits the eight Gauss
      // points.
      const double xi[3] = {(p & 1) ? g : -g, (p & 2) ? g : -g, (p & 4) ? g : -g};
      double dh[3]; // dH / d xi_k
      for (int k = 0; k < 3; ++k) {
        // Modes 0 to 2 are products of two coordinates, and m is the index of the one left out;
        // mode 3 uses all three. v is therefore H with the factor xi[k] removed, and the
        // derivative along the absent coordinate m is zero.
        double v = 1.0;
        for (int l = 0; l < 3; ++l)
          if (l != k && (m == 3 || l != m)) v *= xi[l];
        dh[k] = (m == 3 || k != m) ? v : 0.0;
      }
      const bool varies = m == 3 || i != m;
      if (varies) {
        sum += young * std::pow(dh[i] * rate[i], 2);
      } else {
        for (int k = 0; k < 3; ++k)
          sum += shear * std::pow(dh[k] * rate[k], 2);
      }
    }
    return sum * 2.0 / 8.0; // weight 1 each, volume 2 over the natural 8
  };
  for (int m = 0; m < 4; ++m)
    for (int comp = 1; comp <= 3; ++comp) {
      SCOPED_TRACE("mode " + std::to_string(m + 1) + " component " + std::to_string(comp));
      build_box_c3d8r(young, poisson);
      for (int a = 1; a <= 8; ++a)
        db.global_vectors.u(db.dof_table.dof_id(comp, a)) = c * hg_modes[m][a - 1];
      int ierr = -1;
      compute(ierr);
      ASSERT_EQ(ierr, 0);
      // A pure hourglass mode has no strain at the centre point.
      for (int i = 1; i <= 6; ++i)
        EXPECT_NEAR(db.integration_point_state.stress(i, 1), 0.0, 1e-14);
      const double work = energy_coefficient(m, comp - 1) * c * c; // u^T K u
      double got = 0.0;
      for (int a = 1; a <= 8; ++a)
        for (int i = 1; i <= 3; ++i) {
          // The force must be parallel to the mode, f_a = q H_a. As H_a^2 sums to 8, u . f = 8 c
          // q, so q = work / (8 c). For r s in x, work is 666.7 x 1e-4 = 0.0667 and each node
          // carries 0.833 in size.
          const double expected = i == comp ? work / (8.0 * c) * hg_modes[m][a - 1] : 0.0;
          EXPECT_NEAR(force(a, i), expected, 1e-12);
          got += db.global_vectors.u(db.dof_table.dof_id(i, a)) * force(a, i);
        }
      EXPECT_NEAR(got, work, 1e-12 * work);
    }
}

// The hourglass part must ignore whatever the one-point strain already covers. The same linear
// field is run on a freshly built box with the term on and off, and the two force vectors have to
// agree.
TEST_F(SolidForce, HourglassForceVanishesForALinearFieldOnABox) {
  const double young = 1000.0, poisson = 0.25;
  std::vector<double> with, without;
  for (double factor : {0.5, 0.0}) {
    kor::control.solid8r_hourglass_factor = factor;
    build_box_c3d8r(young, poisson);
    set_displacement(linear_field(patch_g));
    int ierr = -1;
    compute(ierr);
    ASSERT_EQ(ierr, 0);
    (factor > 0 ? with : without) = db.global_vectors.fint.vec();
  }
  // Shows that the field does load the box, so the comparison is not between two zero vectors.
  ASSERT_GT(std::abs(without[0]), 1e-3);
  for (std::size_t i = 0; i < with.size(); ++i)
    EXPECT_NEAR(with[i], without[i], 1e-14);
}

// Calls the hourglass routine directly, which lets a zero or negative volume be passed in without
// building a degenerate brick. The last row is the control case that shows the same input does
// produce a force once all three values are positive.
TEST_F(SolidForce, HourglassForceIsSkippedWithoutPositiveFactorModulusOrVolume) {
  struct row {
    const char* what;
    double factor, young, volume;
  };
  const std::vector<row> rows = {
      {"zero factor", 0.0, 1000.0, 2.0},        {"negative factor", -1e-3, 1000.0, 2.0},
      {"negative modulus", 1e-3, -1000.0, 2.0}, {"zero volume", 1e-3, 1000.0, 0.0},
      {"negative volume", 1e-3, 1000.0, -2.0},  {"active", 1e-3, 1000.0, 2.0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    build_box_c3d8r(r.young, 0.25);
    kor::control.solid8r_hourglass_factor = r.factor;
    for (int a = 1; a <= 8; ++a)
      db.global_vectors.u(db.dof_table.dof_id(1, a)) = hg_modes[2][a - 1];
    // Filled with ones instead of zeros, so the exact comparisons show both that a skipped call
    // leaves the array alone and that an active one adds nothing in y and z, where the mode has no
    // displacement.
    kor::grad3x8 lf;
    for (int k = 0; k < 24; ++k)
      lf.v[k] = 1.0;
    kor::add_c3d8r_hourglass_force(1, r.volume, lf);
    const bool active = std::string(r.what) == "active";
    EXPECT_EQ(lf(1, 1) != 1.0, active);
    for (int a = 1; a <= 8; ++a) {
      EXPECT_EQ(lf(2, a), 1.0);
      EXPECT_EQ(lf(3, a), 1.0);
    }
  }
}

TEST_F(SolidForce, FailedPointsDeleteTheElementByTheTypesRule) {
  struct row {
    std::string type;
    int failed;
    bool deleted;
  };
  // The pairs sit on either side of each limit. A C3D8 survives 3 failed points of 8 and goes at
  // 4; a C3D20 survives 13 of 27 and goes at 14, so half the points is enough. For C3D4, C3D8R and
  // C3D10 a single failed point deletes the element.
  const std::vector<row> rows = {{"C3D4", 1, true},    {"C3D8", 0, false}, {"C3D8", 3, false},
                                 {"C3D8", 4, true},    {"C3D8R", 1, true}, {"C3D10", 1, true},
                                 {"C3D20", 13, false}, {"C3D20", 14, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.type + " with " + std::to_string(r.failed) + " failed");
    build_single(r.type, false);
    set_displacement(linear_field(patch_g));
    auto& ip = db.integration_point_state;
    // An elastic update carries the failed flag of the old state through.
    for (int p = 1; p <= r.failed; ++p)
      ip.statev(4, p) = 1.0;
    // The rule is checked alone first, then through the pass, so a failure shows whether the rule
    // or its use in the pass is to blame.
    EXPECT_EQ(kor::should_delete_solid(r.type, r.failed, db.ngauss_total), r.deleted);
    int ierr = -1;
    compute(ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(db.element_table.elem_status(1), r.deleted ? 1 : 0);
    // The pass that deletes an element still counts its failed points; the element drops out of
    // the count from the following pass on.
    EXPECT_EQ(kor::control.convergence_material_fail_count, r.failed);
    EXPECT_EQ(max_abs_force() == 0.0, r.deleted);
    for (int gp = 1; gp <= db.ngauss_total; ++gp) {
      EXPECT_NEAR(ip.strain(1, gp), patch_g[0][0], 1e-15); // strain of this update kept
      EXPECT_EQ(ip.statev(4, gp), gp <= r.failed ? 1.0 : 0.0);
      EXPECT_EQ(ip.stress(1, gp) == 0.0, r.deleted);
    }
    // The next pass skips a deleted element and no longer counts its points.
    compute(ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(kor::control.convergence_material_fail_count, r.deleted ? 0 : r.failed);
    EXPECT_EQ(max_abs_force() == 0.0, r.deleted);
  }
}

TEST_F(SolidForce, DeletionRuleReadsTheTypeLeftAdjustedAndTrimmed) {
  struct row {
    const char* type;
    int failed, npoint;
    bool deleted;
  };
  // Blanks on either side of the name are ignored, but letter case is not: "c3d10" matches no rule
  // and is kept despite a failed point. A failed count of zero or below never deletes.
  const std::vector<row> rows = {{"  C3D10  ", 1, 4, true}, {"C3D4", 0, 1, false},
                                 {"C3D4", -1, 1, false},    {"C3D20", 14, 27, true},
                                 {" C3D20", 13, 27, false}, {"C3D8R", 1, 1, true},
                                 {"c3d10", 1, 4, false}};
  for (const row& r : rows)
    EXPECT_EQ(kor::should_delete_solid(r.type, r.failed, r.npoint), r.deleted) << r.type;
}

TEST_F(SolidForce, PlasticPointReachingItsFailureStrainDeletesTheTetrahedron) {
  // The hardening table has one row, yield stress 1 at zero plastic strain. The prepare hook fills
  // the material while build_model sets up the model, before any pass reads it.
  model_options opt;
  opt.nplastic = 1;
  opt.prepare = [] {
    auto& m = db.material_table;
    m.mat_plastic_model(1) = "J2";
    m.mat_plastic_start(1) = 1;
    m.mat_plastic_count(1) = 1;
    m.mat_plastic_stress(1) = 1.0; // perfectly plastic, yield 1
    m.mat_plastic_strain(1) = 0.0;
    m.mat_failure_model(1) = "EQPS";
    m.mat_eqps_fail(1) = 0.01;
  };
  const std::vector<vec3> x = element_coordinates("C3D4", true);
  // The first stretch is a hundred times below the failure strain 0.01, so its plastic strain
  // cannot reach it; the second is ten times above. The expectation further down can therefore be
  // decided from the stretch alone.
  for (double stretch : {1e-4, 0.1}) {
    SCOPED_TRACE(stretch);
    build_model(x, {{"C3D4", {1, 2, 3, 4}}}, opt);
    set_displacement([&](const vec3& p) { return vec3{stretch * p[0], 0, 0}; });
    int ierr = -1;
    compute(ierr);
    ASSERT_EQ(ierr, 0);
    const bool fails = stretch > 0.01;
    EXPECT_EQ(db.element_table.elem_status(1), fails ? 1 : 0);
    EXPECT_EQ(kor::control.convergence_material_fail_count, fails ? 1 : 0);
    EXPECT_EQ(max_abs_force() == 0.0, fails);
    EXPECT_EQ(db.integration_point_state.statev(4, 1) >= 0.5, fails);
  }
}

// The pass updates stored point state, so a second call at the same u must see no new increment.
// If it added the strain again, the stress would double and the final patch check would fail.
TEST_F(SolidForce, RepeatedPassAtTheSameDisplacementGivesTheSameForceAndKeepsTheSpin) {
  // One element of each type on its own nodes, with a rotating displacement.
  std::vector<vec3> x;
  std::vector<element_spec> elems;
  for (const std::string& type : solid_types) {
    element_spec s{type, {}};
    for (vec3 p : element_coordinates(type, true)) {
      // Shifts each element by 3 in x and gives it its own nodes, so no forces are shared. For a
      // linear field the shift only adds a constant translation, and the strains stay as they
      // were.
      p[0] += 3.0 * double(elems.size());
      x.push_back(p);
      s.nodes.push_back(int(x.size()));
    }
    elems.push_back(s);
  }
  build_model(x, elems);
  set_displacement(linear_field(patch_g));
  int ierr = -1;
  compute(ierr);
  ASSERT_EQ(ierr, 0);
  const std::vector<double> first = db.global_vectors.fint.vec();
  compute(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.global_vectors.fint.vec(), first);
  // Half the skew part of the gradient in the order xy, xz, yz; the first is 0.5 x (2e-4 - 5e-4) =
  // -1.5e-4. For this material the values sit in state variables 14 to 16.
  const double spin[3] = {0.5 * (patch_g[0][1] - patch_g[1][0]),
                          0.5 * (patch_g[0][2] - patch_g[2][0]),
                          0.5 * (patch_g[1][2] - patch_g[2][1])};
  for (int gp = 1; gp <= db.ngauss_total; ++gp)
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(db.integration_point_state.statev(14 + i, gp), spin[i], 1e-15);
  expect_patch_stress(1000.0, 0.3);
}

// This material keeps its total strain in state variables 11 to 16, so its spin goes to 17 to 19.
// Written at 14 to 16, where the ordinary elastic material has it, the spin would overwrite the
// three shear strains.
TEST_F(SolidForce, StressDependentElasticPointKeepsItsStrainAndItsSpinApart) {
  // Equal moduli in tension and compression: Hooke's law with E = 1000.
  model_options opt;
  opt.prepare = [] {
    auto& m = db.material_table;
    m.mat_plastic_model(1) = "STRESS_DEPENDENT_ELASTIC";
    m.mat_sde_e_tension(1) = 1000.0;
    m.mat_sde_e_compression(1) = 1000.0;
    m.mat_sde_transition(1) = 1.0;
  };
  const std::vector<vec3> x = element_coordinates("C3D8", true);
  build_model(x, {{"C3D8", {1, 2, 3, 4, 5, 6, 7, 8}}}, opt);
  set_displacement(linear_field(patch_g));
  // Shears are engineering values, the sum of both off-diagonal gradients, in the order xy, xz,
  // yz.
  const double eps[6] = {patch_g[0][0],
                         patch_g[1][1],
                         patch_g[2][2],
                         patch_g[0][1] + patch_g[1][0],
                         patch_g[0][2] + patch_g[2][0],
                         patch_g[1][2] + patch_g[2][1]};
  const double spin[3] = {0.5 * (patch_g[0][1] - patch_g[1][0]),
                          0.5 * (patch_g[0][2] - patch_g[2][0]),
                          0.5 * (patch_g[1][2] - patch_g[2][1])};
  // The second pass starts from the state saved by the first, so it shows that the strain is
  // neither lost nor added twice.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    int ierr = -1;
    compute(ierr);
    ASSERT_EQ(ierr, 0);
    expect_patch_stress(1000.0, 0.3);
    const auto& ip = db.integration_point_state;
    for (int gp = 1; gp <= db.ngauss_total; ++gp) {
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ip.statev(11 + i, gp), eps[i], 1e-15);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(ip.statev(17 + i, gp), spin[i], 1e-15);
    }
  }
}

// An equation number of 0 marks a component that has none. Such a component must act as held at
// zero, so the other forces have to match a run in which the same component keeps its equation and
// is set to zero.
TEST_F(SolidForce, ComponentWithoutEquationGetsNoForceAndCountsAsFixed) {
  build_single("C3D8", true);
  set_displacement(linear_field(patch_g));
  const int eq = db.dof_table.dof_id(1, 1);
  // Node 1 held at u_x = 0 with its equation in place.
  db.global_vectors.u(eq) = 0.0;
  int ierr = -1;
  compute(ierr);
  ASSERT_EQ(ierr, 0);
  const std::vector<double> held = db.global_vectors.fint.vec();
  // A zero reaction here would make the later check that fint(eq) is zero meaningless.
  ASSERT_NE(held[eq - 1], 0.0);
  // The same component without an equation, a large value where it pointed.
  db.dof_table.dof_id(1, 1) = 0;
  // Nothing should read this entry any more. If the pass still did, a displacement of 5 would
  // change the forces far beyond the tolerance.
  db.global_vectors.u(eq) = 5.0;
  // The first run left strain and stress at the points; without this reset the second would start
  // from them instead of from the undeformed state.
  kor::element_state_reset_values(ierr);
  compute(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.global_vectors.fint(eq), 0.0);
  for (std::size_t i = 1; i <= held.size(); ++i)
    if (int(i) != eq) {
      EXPECT_NEAR(db.global_vectors.fint(i), held[i - 1], 1e-14) << i;
    }
}

TEST_F(SolidForce, KeptBrickGradientsFollowChangesOfCoordinatesNodesAndType) {
  // Three bricks on their own nodes; a pass that keeps the gradients, a
  // change of the mesh, then a kept pass against a fresh one from the same
  // point state: the same force, and not the force of the mesh before.
  struct row {
    const char* what;
    std::function<void()> change;
  };
  auto& et = db.element_table;
  // Each change alters one thing the gradients depend on. Node 11 is the third node of the second
  // brick, since each brick has eight nodes of its own; the other two rows change the type of
  // brick 1 and the connectivity of brick 3.
  const std::vector<row> rows = {
      {"node moved", [] { db.node_table.coord0(2, 11) += 0.07; }},
      // Its one point is the first of the eight the state holds.
      {"C3D8 made C3D8R", [&] { et.elem_type(1) = "C3D8R"; }},
      {"nodes relabelled about z", [&] {
         // The old numbers are copied first because the last node of each face takes the first
         // one's, already overwritten by then. The index turns each face by one place, 0 1 2 3 to
         // 1 2 3 0 and 4 5 6 7 to 5 6 7 4, so the brick keeps its shape and a positive Jacobian.
         int c[8];
         for (int a = 0; a < 8; ++a)
           c[a] = et.elem_conn(a + 1, 3);
         for (int a = 0; a < 8; ++a)
           et.elem_conn(a + 1, 3) = c[(a / 4) * 4 + (a + 1) % 4];
       }},
  };
  const double g[3][3] = {{2e-3, 5e-4, -1e-3}, {-4e-4, 1e-3, 7e-4}, {6e-4, -2e-4, -1.5e-3}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<vec3> x;
    std::vector<element_spec> elems;
    for (const char* type : {"C3D8", "C3D8R", "C3D8"}) {
      element_spec s{type, {}};
      for (vec3 p : element_coordinates(type, true)) {
        p[0] += 3.0 * double(elems.size());
        x.push_back(p);
        s.nodes.push_back(int(x.size()));
      }
      elems.push_back(s);
    }
    build_model(x, elems);
    // Quadratic in x, so every point of a distorted brick sees its own strain.
    set_displacement([&](const vec3& p) {
      vec3 d = linear_field(g)(p);
      d[1] += 1e-3 * p[0] * p[2];
      return d;
    });
    int ierr = -1;
    // Called directly so that the last argument can ask for the gradients to be kept. This first
    // pass fills the store that the change then has to invalidate.
    kor::element_compute_internal_force(ierr, 0.0, true);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    const std::vector<double> before = db.global_vectors.fint.vec();
    r.change();
    auto& ip = db.integration_point_state;
    const auto copy_of = [](const kor::array2<double>& a) {
      return std::vector<double>(a.data(), a.data() + a.size());
    };
    // The next pass advances the point state, so it is saved here and put back before the fresh
    // pass. Both then start from the same stresses, strains and state variables, and exact
    // equality can be asked for.
    const std::vector<double> stress = copy_of(ip.stress), strain = copy_of(ip.strain),
                              statev = copy_of(ip.statev);
    kor::element_compute_internal_force(ierr, 0.0, true);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    const std::vector<double> kept = db.global_vectors.fint.vec();
    const std::vector<double> kept_stress = copy_of(ip.stress);
    std::copy(stress.begin(), stress.end(), ip.stress.data());
    std::copy(strain.begin(), strain.end(), ip.strain.data());
    std::copy(statev.begin(), statev.end(), ip.statev.data());
    kor::element_compute_internal_force(ierr, 0.0, false);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    EXPECT_EQ(kept, db.global_vectors.fint.vec());
    EXPECT_EQ(kept_stress, copy_of(ip.stress));
    // Without this, a change with no effect on the force would let a pass that still used the old
    // gradients succeed.
    EXPECT_NE(kept, before);
  }
}

// Covers a model with one node and no elements, and one whose only element is already marked
// deleted.
TEST_F(SolidForce, ModelWithoutActiveElementsGivesZeroForceAndNoFailures) {
  for (const bool any_elements : {false, true}) {
    SCOPED_TRACE(any_elements);
    if (any_elements) {
      build_single("C3D8", false);
      db.element_table.elem_status(1) = 1;
    } else {
      build_model(std::vector<vec3>{vec3{0, 0, 0}}, {});
    }
    set_displacement(linear_field(patch_g));
    // A leftover count and a force vector of ones are planted so that the zeros expected below
    // must have been written by the pass itself.
    kor::control.convergence_material_fail_count = 7;
    for (double& f : db.global_vectors.fint)
      f = 1.0;
    int ierr = -1;
    compute(ierr, 1e-3);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(max_abs_force(), 0.0);
    EXPECT_EQ(kor::control.convergence_material_fail_count, 0);
  }
}

TEST_F(SolidForce, FaultyElementStopsThePassWithItsError) {
  // One broken model per row, with the code and message the driver must report. The fault runs
  // inside the prepare hook unless after_build is set, which is needed when it undoes something
  // the finished model must already have.
  struct row {
    const char* what;
    std::function<void()> fault; // applied to element 2 before numbering
    int code;
    const char* message;
    bool first_done;          // element 1 was evaluated before the stop
    bool after_build = false; // the fault is applied to the built model
  };
  auto& et = db.element_table;
  auto& x0 = db.node_table.coord0;
  const std::vector<row> rows = {
      {"brick with 7 nodes", [&] { et.elem_nnode(2) = 7; }, 2000,
       "C3D8/C3D8R element must have 8 nodes", true},
      {"tet with 5 nodes",
       [&] {
         et.elem_type(2) = "C3D4";
         et.elem_nnode(2) = 5;
       },
       2000, "C3D4 element must have 4 nodes", true},
      {"inverted tet",
       [&] {
         // Corners 1, 2, 4, 5 of the brick span a positive tetrahedron.
         et.elem_type(2) = "C3D4";
         et.elem_nnode(2) = 4;
         et.elem_conn(3, 2) = 8;
         et.elem_conn(4, 2) = 9;
         // Clears the connectivity slots beyond the four nodes, so that the orientation is all
         // that is wrong with this tetrahedron.
         for (int a = 5; a <= 8; ++a)
           et.elem_conn(a, 2) = 0;
         // Exchanging two corners of a positive tetrahedron flips the sign of its volume.
         std::swap(et.elem_conn(2, 2), et.elem_conn(3, 2));
       },
       2000, "C3D4 element has non-positive Jacobian", true},
      {"mirrored brick",
       [&] {
         // Exchanging the lower and upper faces mirrors the brick: each face keeps its sense, but
         // the direction between them is reversed and the determinant turns negative.
         for (int a = 1; a <= 4; ++a)
           std::swap(et.elem_conn(a, 2), et.elem_conn(a + 4, 2));
       },
       2000, "C3D8 element has non-positive Jacobian", true},
      {"mirrored C3D20",
       [&] {
         et.elem_type(2) = "C3D20";
         et.elem_nnode(2) = 20;
         for (int a = 9; a <= 20; ++a)
           et.elem_conn(a, 2) = 4 + a;
         // Negating z from node 5 on mirrors the second element only. The tetrahedron on nodes 1
         // to 4 keeps its shape and must still be evaluated before the stop.
         for (int n = 5; n <= db.nnode; ++n)
           x0(3, n) = -x0(3, n);
       },
       2000, "solid element has non-positive Jacobian", true},
      {"C3D10 with 9 nodes",
       [&] {
         et.elem_type(2) = "C3D10";
         et.elem_nnode(2) = 9;
         // Gives the ninth slot a real node, so the count of nine is what the driver objects to
         // and not an empty entry.
         et.elem_conn(9, 2) = 13;
       },
       2000, "element node count does not match element type", true},
      {"no material", [&] { et.elem_mat(2) = 0; }, 3000, "invalid material index for stress update",
       true},
      {"shell with 8 nodes", [&] { et.elem_type(2) = "S4"; }, 2000, "S4 element must have 4 nodes",
       true},
      {"finite-strain S4",
       [&] {
         et.elem_type(2) = "S4";
         kor::control.shell_finite_strain_requested = true;
       },
       2000, "finite S4 requires 4 nodes", true},
      {"finite-strain S4R",
       [&] {
         et.elem_type(2) = "S4R";
         kor::control.shell_finite_strain_requested = true;
       },
       1000, "finite-strain shell currently supports S4 elements only", true},
      {"no fint", [&] { db.global_vectors.fint.release(); }, 9000,
       "internal force vector is not allocated", false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Needed in each round, because two of the rows switch on finite-strain shells and the setting
    // would carry over to the next row.
    kor::control_set_defaults();
    // Element 1: a tetrahedron on nodes 1-4; element 2: an 8-node brick on
    // nodes 5..24 (C3D20 positions, of which the first 8 are the corners).
    std::vector<vec3> x = element_coordinates("C3D4", false);
    std::vector<int> nodes2;
    for (vec3 p : element_coordinates("C3D20", false)) {
      p[0] += 4.0;
      x.push_back(p);
      nodes2.push_back(int(x.size()));
    }
    model_options opt;
    opt.nsec = 1;
    // Element 2 gets a shell section in every row, so the rows that turn it into a shell are
    // stopped by their node count or the finite-strain setting and not by a lack of section data.
    opt.prepare = [&] {
      db.section_table.section_type(1) = "SHELL";
      db.section_table.section_thickness(1) = 0.1;
      et.elem_sec(2) = 1;
      if (!r.after_build) r.fault();
    };
    const std::vector<int> brick(nodes2.begin(), nodes2.begin() + 8);
    build_model(x, {{"C3D4", {1, 2, 3, 4}}, {"C3D8", brick}}, opt);
    if (r.after_build) r.fault();
    set_displacement(linear_field(patch_g));
    // Starts at 0, so the expected code has to come from the pass.
    int ierr = 0;
    compute(ierr);
    EXPECT_EQ(ierr, r.code);
    EXPECT_EQ(kor_test::last_error_message(), r.message);
    // Nonzero stress at point 1, which belongs to the tetrahedron, shows that element 1 was
    // evaluated before the error. Without a force vector the pass must stop before any element, so
    // the stress there is still zero.
    if (db.integration_point_state.stress.has_storage()) {
      EXPECT_EQ(db.integration_point_state.stress(1, 1) != 0.0, r.first_done);
    }
  }
}

} // namespace
