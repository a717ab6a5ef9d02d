// Finite-rotation S4 kinematics: strain-free rigid motions, a closed-form
// stretch, derivatives against central differences (rotations turn the
// directors), the plain-real route against the differentiated one, the MITC
// tying identities and the degenerate geometries.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "element/kor_shell_finite_kinematics.hpp"
#include "support/last_error.hpp"

namespace {

using kor::shell4_nodal;

// Reference and current nodal positions and directors, one column per node and one row per
// component, both counted from 1. Strains compare the cur_ pair with the ref_ pair, so a test
// deforms an element by changing the cur_ members only.
struct element {
  shell4_nodal ref_xyz;
  shell4_nodal cur_xyz;
  shell4_nodal ref_dir;
  shell4_nodal cur_dir;
};

// Everything one differentiated evaluation returns: strains in the order membrane 0-2, bending
// 3-5, shear 6-7, then their first and second derivatives by the 24 unknowns. ierr starts at -1,
// so a call that never sets it cannot pass for a success.
struct derivs {
  double strain[8];
  kor::shell4_bmat bmat;
  kor::shell4_hess hess;
  double detj = 0.0;
  int ierr = -1;
};

// v turned by the rotation vector theta (Rodrigues).
void rotate(const double* theta, double* v) {
  const double angle = std::sqrt(theta[0] * theta[0] + theta[1] * theta[1] + theta[2] * theta[2]);
  // A zero vector has no axis; dividing by its length would fill v with NaN.
  if (angle == 0.0) return;
  const double k[3] = {theta[0] / angle, theta[1] / angle, theta[2] / angle};
  // The cross and dot products are taken before the loop because v is overwritten in place;
  // computed inside it, the later components would mix old and turned values.
  const double kv[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2],
                        k[0] * v[1] - k[1] * v[0]};
  const double kd = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  for (int m = 0; m < 3; ++m)
    v[m] = v[m] * c + kv[m] * s + k[m] * kd * (1.0 - c);
}

// The three components of a node lie side by side, so node 3 starts at a[6]. The pointer refers
// into the matrix itself: rotate() on it turns the stored column.
double* node_col(shell4_nodal& m, int a) {
  return &m.a[3 * (a - 1)];
}

// Builds an undeformed element: current and reference columns start equal, and callers then alter
// the current ones.
element from_reference(const double (&xyz)[4][3], const double (&dir)[4][3]) {
  element e{};
  for (int a = 1; a <= 4; ++a)
    for (int i = 1; i <= 3; ++i) {
      e.ref_xyz(i, a) = e.cur_xyz(i, a) = xyz[a - 1][i - 1];
      e.ref_dir(i, a) = e.cur_dir(i, a) = dir[a - 1][i - 1];
    }
  return e;
}

// Side 2 and centred on the origin, so x and y coincide with the natural coordinates and the area
// factor detj is 1.
element flat_square() {
  return from_reference({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}},
                        {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
}

// Out of plane, skewed, with tilted and not quite unit nodal directors.
element warped() {
  return from_reference(
      {{0, 0, 0}, {2.1, 0.1, 0.2}, {2.3, 1.9, -0.15}, {-0.1, 2.0, 0.25}},
      {{0.05, -0.1, 1.0}, {0.1, 0.02, 0.98}, {-0.08, 0.1, 1.01}, {0.02, 0.05, 1}});
}

// A rectangle 4 x 2: its covariant basis is orthogonal everywhere.
element rectangle() {
  return from_reference({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}},
                        {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
}

// A general deformation: displaced nodes and turned directors.
void deform(element& e) {
  // Positions are set from the reference, but directors turn from wherever they stand, so this
  // belongs on a fresh element: a second call would turn the directors twice. Each node gets its
  // own rotation vector, (0.1, -0.05, 0.05) at node 1 and (0.4, -0.2, -0.25) at node 4, so that
  // the directors bend and shear the element.
  for (int a = 1; a <= 4; ++a) {
    const double x = e.ref_xyz(1, a);
    const double y = e.ref_xyz(2, a);
    e.cur_xyz(1, a) = x + 0.05 * x * y + 0.02;
    e.cur_xyz(2, a) = y - 0.03 * x + 0.04 * y * y;
    e.cur_xyz(3, a) = e.ref_xyz(3, a) + 0.1 * x * x - 0.05 * y;
    const double theta[3] = {0.1 * a, -0.05 * a, 0.07 - 0.02 * a * a};
    rotate(theta, node_col(e.cur_dir, a));
  }
}

// The result lives on the heap because the second derivatives alone hold 8 x 24 x 24 numbers. ierr
// is handed back unchecked, which lets the failure tests use this helper too.
std::unique_ptr<derivs> evaluate(const element& e, const double* natural) {
  auto d = std::make_unique<derivs>();
  kor::shell4_finite_derivs_at(e.ref_xyz, e.cur_xyz, e.ref_dir, e.cur_dir, natural, d->strain,
                               d->bmat, d->hess, d->detj, d->ierr);
  return d;
}

// Unknown j moved by h: a translation shifts its node, a rotation turns its
// node's current director about the global axis.
element moved(const element& e, int j, double h) {
  element m = e;
  // Six unknowns per node, translations before rotations: j = 11 gives node 2 and c = 4, the
  // rotation about y.
  const int a = (j - 1) / 6 + 1;
  const int c = (j - 1) % 6;
  if (c < 3) {
    m.cur_xyz(c + 1, a) += h;
  } else {
    double theta[3] = {0.0, 0.0, 0.0};
    theta[c - 3] = h;
    rotate(theta, node_col(m.cur_dir, a));
  }
  return m;
}

// Two Gauss points, an interior point off every symmetry line, and the centre. The tests that use
// a single general point take points[2].
const double gauss = 0.5773502691896258;
const double points[][3] = {{-gauss, -gauss, 0}, {gauss, -gauss, 0}, {0.3, 0.7, 0}, {0, 0, 0}};

double max_abs_bmat(const kor::shell4_bmat& b) {
  double m = 0.0;
  for (double x : b.a)
    m = std::max(m, std::abs(x));
  return m;
}

TEST(shell_finite_kinematics, reference_state_is_strain_free_but_not_stiffless) {
  for (const element& e : {flat_square(), warped()})
    for (const auto& p : points) {
      auto d = evaluate(e, p);
      ASSERT_EQ(d->ierr, 0);
      EXPECT_GT(d->detj, 0.0);
      for (double s : d->strain)
        EXPECT_NEAR(s, 0.0, 1e-15);
      // Zero strain alone would also come from an evaluation that returns zeros throughout; the
      // derivatives must not vanish.
      EXPECT_GT(max_abs_bmat(d->bmat), 0.1);
    }
}

TEST(shell_finite_kinematics, rigid_motions_are_strain_free) {
  // Translation, then a rotation of 1 rad about an oblique axis on top.
  const double axis[3] = {1.0 / std::sqrt(14.0), 2.0 / std::sqrt(14.0), 3.0 / std::sqrt(14.0)};
  for (bool turn : {false, true})
    for (element e : {flat_square(), warped()}) {
      for (int a = 1; a <= 4; ++a) {
        double* x = node_col(e.cur_xyz, a);
        if (turn) {
          // Position and director must turn together; turning only one of them would tilt the
          // directors against the surface and produce shear or bending. The axis has unit length,
          // which makes the angle 1 rad.
          rotate(axis, x);
          rotate(axis, node_col(e.cur_dir, a));
        }
        x[0] += 3.5;
        x[1] -= 1.25;
        x[2] += 0.75;
      }
      for (const auto& p : points) {
        auto d = evaluate(e, p);
        ASSERT_EQ(d->ierr, 0);
        // Wider than the 1e-15 of the reference state, since the turned and shifted coordinates
        // carry rounding of their own.
        for (double s : d->strain)
          EXPECT_LT(std::abs(s), 1e-12);
      }
    }
}

TEST(shell_finite_kinematics, uniform_stretch_gives_the_green_strain) {
  const double e = 0.2;
  element el = flat_square();
  for (int a = 1; a <= 4; ++a)
    el.cur_xyz(1, a) *= 1.0 + e;
  for (const auto& p : points) {
    auto d = evaluate(el, p);
    ASSERT_EQ(d->ierr, 0);
    // detj measures the reference surface: it stays 1 although the stretched element covers 1.2
    // times the area.
    EXPECT_DOUBLE_EQ(d->detj, 1.0);
    // Green strain (1.2^2 - 1) / 2 = 0.22, that is 0.2 + 0.02; a linear measure would miss the
    // 0.02.
    EXPECT_NEAR(d->strain[0], e + e * e / 2.0, 1e-15);
    for (int k = 1; k < 8; ++k)
      EXPECT_NEAR(d->strain[k], 0.0, 1e-15) << k;
  }
}

TEST(shell_finite_kinematics, turning_a_director_about_itself_changes_no_strain) {
  element e = warped();
  deform(e);
  auto d = evaluate(e, points[2]);
  ASSERT_EQ(d->ierr, 0);
  kor::shell4_bmat twin;
  double detj = 0.0;
  int ierr = -1;
  kor::shell4_finite_bmat_at(e.ref_xyz, e.cur_xyz, e.ref_dir, e.cur_dir, points[2], twin, detj,
                             ierr);
  ASSERT_EQ(ierr, 0);
  for (const kor::shell4_bmat* b : {&d->bmat, &twin})
    for (int a = 1; a <= 4; ++a)
      for (int k = 1; k <= 8; ++k) {
        // The rotation columns of node a, 10 to 12 for node 2, times its director give the strain
        // rate for a spin about that director. The director's change is the cross product of the
        // two, which is zero for parallel vectors, whatever the director's length.
        double s = 0.0;
        for (int m = 1; m <= 3; ++m)
          s += (*b)(k, 6 * (a - 1) + 3 + m) * e.cur_dir(m, a);
        EXPECT_NEAR(s, 0.0, 1e-14) << "node " << a << " strain " << k;
      }
}

TEST(shell_finite_kinematics, derivatives_agree_with_central_differences) {
  element e = warped();
  deform(e);
  const double* p = points[2];
  auto d = evaluate(e, p);
  ASSERT_EQ(d->ierr, 0);
  // With h = 1e-5 the truncation error, of order h^2, and the rounding error, of order 1e-16 / h,
  // both stay well below the 1e-8 allowed.
  const double h = 1e-5;
  bool unsymmetric = false;
  for (int j = 1; j <= 24; ++j) {
    auto dp = evaluate(moved(e, j, h), p);
    auto dm = evaluate(moved(e, j, -h), p);
    ASSERT_EQ(dp->ierr, 0);
    ASSERT_EQ(dm->ierr, 0);
    for (int k = 1; k <= 8; ++k) {
      EXPECT_NEAR(d->bmat(k, j), (dp->strain[k - 1] - dm->strain[k - 1]) / (2 * h), 1e-8)
          << "strain " << k << " unknown " << j;
      for (int i = 1; i <= 24; ++i) {
        // Index i is the column of B being differentiated and j the unknown that moves; swapping
        // them gives a different number for two rotations of one node.
        EXPECT_NEAR(d->hess(k, i, j), (dp->bmat(k, i) - dm->bmat(k, i)) / (2 * h), 1e-8)
            << "strain " << k << " row " << i << " column " << j;
        if (std::abs(d->hess(k, i, j) - d->hess(k, j, i)) > 1e-6) unsymmetric = true;
      }
    }
  }
  // Finite rotations about different axes do not commute, so the second derivatives about the
  // global axes depend on the order. This confirms that the chosen state shows it, and a
  // symmetrised result would fail.
  EXPECT_TRUE(unsymmetric);
}

TEST(shell_finite_kinematics, real_route_equals_the_differentiated_one) {
  element e = warped();
  deform(e);
  for (const auto& p : points) {
    auto d = evaluate(e, p);
    ASSERT_EQ(d->ierr, 0);
    kor::shell4_cov ref_cov;
    kor::shell4_cov cur_cov;
    double ref_metric[3], cur_metric[3], mem[3], ben[3], direct[2], mitc[2];
    double detj = 0.0;
    int ierr = -1;
    kor::shell4_finite_kinematics_at(e.ref_xyz, e.cur_xyz, e.ref_dir, e.cur_dir, p, ref_cov,
                                     cur_cov, ref_metric, cur_metric, mem, ben, direct, mitc, detj,
                                     ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_DOUBLE_EQ(detj, d->detj);
    // The separate outputs are put in the order of the strain vector. Its shear entries are the
    // tied ones; direct has no place in it.
    const double twin[8] = {mem[0], mem[1], mem[2], ben[0], ben[1], ben[2], mitc[0], mitc[1]};
    for (int k = 0; k < 8; ++k)
      EXPECT_NEAR(twin[k], d->strain[k], 1e-14) << k;

    kor::shell4_bmat b;
    // Reset so that the success of the call before cannot stand in for this one.
    ierr = -1;
    kor::shell4_finite_bmat_at(e.ref_xyz, e.cur_xyz, e.ref_dir, e.cur_dir, p, b, detj, ierr);
    ASSERT_EQ(ierr, 0);
    for (int k = 1; k <= 8; ++k)
      for (int i = 1; i <= 24; ++i)
        EXPECT_NEAR(b(k, i), d->bmat(k, i), 1e-13) << k << "," << i;
  }
  // In the reference state every strain output is zero and the metrics agree.
  const element r = warped();
  kor::shell4_cov ref_cov;
  kor::shell4_cov cur_cov;
  double ref_metric[3], cur_metric[3], mem[3], ben[3], direct[2], mitc[2];
  double detj = 0.0;
  int ierr = -1;
  kor::shell4_finite_kinematics_at(r.ref_xyz, r.cur_xyz, r.ref_dir, r.cur_dir, points[2], ref_cov,
                                   cur_cov, ref_metric, cur_metric, mem, ben, direct, mitc, detj,
                                   ierr);
  ASSERT_EQ(ierr, 0);
  for (int k = 0; k < 3; ++k) {
    // Exact equality is fair here: both metrics come from identical coordinates by the same
    // arithmetic, and the membrane strain is their difference.
    EXPECT_EQ(cur_metric[k], ref_metric[k]);
    EXPECT_EQ(mem[k], 0.0);
    EXPECT_NEAR(ben[k], 0.0, 1e-15);
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(direct[k], 0.0, 1e-15);
    EXPECT_NEAR(mitc[k], 0.0, 1e-15);
  }
}

// Transverse shears at one point: direct is evaluated at the point itself, mitc is interpolated
// from the tying points on the edges.
struct shears {
  double direct[2];
  double mitc[2];
};

shears shears_at(const element& e, double r, double s) {
  const double p[3] = {r, s, 0.0};
  kor::shell4_cov ref_cov;
  kor::shell4_cov cur_cov;
  double ref_metric[3], cur_metric[3], mem[3], ben[3];
  shears out{};
  double detj = 0.0;
  int ierr = -1;
  kor::shell4_finite_kinematics_at(e.ref_xyz, e.cur_xyz, e.ref_dir, e.cur_dir, p, ref_cov, cur_cov,
                                   ref_metric, cur_metric, mem, ben, out.direct, out.mitc, detj,
                                   ierr);
  // EXPECT rather than ASSERT, because a fatal googletest assertion can only be used in a function
  // returning void.
  EXPECT_EQ(ierr, 0);
  double alone[2] = {0.0, 0.0};
  kor::shell4_mitc_shear_at(e.ref_xyz, e.cur_xyz, e.ref_dir, e.cur_dir, p, alone, ierr);
  EXPECT_EQ(ierr, 0);
  // The stand-alone shear routine must agree to the last bit with the full kinematics.
  EXPECT_EQ(alone[0], out.mitc[0]);
  EXPECT_EQ(alone[1], out.mitc[1]);
  return out;
}

// A strip element of chord c and width 1 bent about y into an arc that turns
// it by phi, the chord kept and the directors radial: at every point the
// bending strain is the turn per length, phi / c, and so is its derivative
// along the turn (the ends' rotations about y, half of it each), to fourth
// order in phi; everything else is zero. A measure that loses phi^2 / 24 in
// either makes a strip under a tip moment turn too far by phi^2 / 6.
TEST(shell_finite_kinematics, an_element_bent_into_an_arc_measures_its_turn_per_length) {
  const double c = 0.75;
  for (const double phi : {0.2, 0.4, 0.6}) {
    SCOPED_TRACE(phi);
    // From chord = 2 R sin(phi / 2): for phi = 0.2 and c = 0.75 the radius is about 3.756.
    const double radius = c / (2.0 * std::sin(phi / 2.0));
    element e = from_reference({{-c / 2, 0, 0}, {c / 2, 0, 0}, {c / 2, 1, 0}, {-c / 2, 1, 0}},
                               {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    for (int a = 1; a <= 4; ++a) {
      // The angle runs from -phi/2 at nodes 1 and 4 to +phi/2 at nodes 2 and 3. Both ends
      // therefore rise by the same amount and the nodes stay a flat, merely shifted rectangle: the
      // whole bending strain comes from the directors.
      const double t = e.ref_xyz(1, a) / c * phi;
      e.cur_xyz(1, a) = radius * std::sin(t);
      e.cur_xyz(3, a) = radius * (1.0 - std::cos(t));
      // The unit vector towards the arc's centre, which lies at height radius above the origin.
      e.cur_dir(1, a) = -std::sin(t);
      e.cur_dir(3, a) = std::cos(t);
    }
    // Errors of fourth order: (4/45) (phi/2)^4 for the strain, about 0.45
    // (phi/2)^4 for its rate.
    const double tolerance = 0.6 * std::pow(phi / 2.0, 4);
    for (const double r : {-gauss, gauss})
      for (const double s : {-gauss, gauss}) {
        const double p[3] = {r, s, 0.0};
        auto d = evaluate(e, p);
        ASSERT_EQ(d->ierr, 0);
        // The directors lean inwards, so their x component falls as x grows and the strain is
        // negative, near -phi / c. For phi = 0.2 the tolerance is 6e-5, while a lost phi^2 / 24
        // would be about 1.7e-3.
        EXPECT_NEAR(-d->strain[3] * c / phi, 1.0, tolerance);
        // Row 4 is strain[3]; columns 5, 11, 17 and 23 are the y rotations of nodes 1 to 4. As phi
        // grows by one unit, nodes 1 and 4 turn by +1/2 about y and nodes 2 and 3 by -1/2.
        // Translations add nothing because the chord keeps its length.
        const double rate = 0.5 * (d->bmat(4, 5) + d->bmat(4, 23) - d->bmat(4, 11) - d->bmat(4, 17));
        EXPECT_NEAR(-rate * c, 1.0, tolerance);
        for (const int k : {0, 1, 2, 4, 5, 6, 7})
          EXPECT_NEAR(d->strain[k], 0.0, 1e-12) << k;
      }
  }
}

TEST(shell_finite_kinematics, mitc_shear_takes_the_tying_values) {
  element w = warped();
  deform(w);
  // (0, -1), the middle of edge 1-2, is a tying point of the first shear component, so
  // interpolation must return the direct value there.
  const shears a = shears_at(w, 0.0, -1.0);
  EXPECT_GT(std::abs(a.direct[0]), 1e-3);
  EXPECT_NEAR(a.mitc[0], a.direct[0], 1e-15);

  // The second component is compared on the rectangle, whose orthogonal basis keeps the two
  // covariant shears apart; (-1, 0) ties only the second one.
  element rect = rectangle();
  deform(rect);
  const shears c = shears_at(rect, -1.0, 0.0);
  EXPECT_GT(std::abs(c.direct[1]), 1e-3);
  EXPECT_NEAR(c.mitc[1], c.direct[1], 1e-15);
  // At the centre each component is the mean of its two tying values.
  const shears centre = shears_at(rect, 0.0, 0.0);
  const shears ta = shears_at(rect, 0.0, -1.0);
  const shears tb = shears_at(rect, 0.0, 1.0);
  const shears td = shears_at(rect, 1.0, 0.0);
  EXPECT_NEAR(centre.mitc[0], 0.5 * (ta.direct[0] + tb.direct[0]), 1e-15);
  EXPECT_NEAR(centre.mitc[1], 0.5 * (c.direct[1] + td.direct[1]), 1e-15);
  // Shows that the tied value really differs from the direct one at the centre; otherwise the
  // means above could be met without any tying.
  EXPECT_GT(std::abs(centre.mitc[0] - centre.direct[0]), 1e-4);
}

TEST(shell_finite_kinematics, degenerate_geometry_fails_and_leaves_the_outputs) {
  // detj is the value expected after the failure: 0 for the collapsed element, 1 where the area
  // was found before a director failed.
  struct degenerate_case {
    element e;
    double natural[3];
    const char* message;
    double detj;
  };
  element line = from_reference({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                                {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  // Opposite directors on edge 1-2 cancel at the tying point (0, -1) only.
  element edge = flat_square();
  // At (0, -1) nodes 1 and 2 weigh 1/2 each and +1 and -1 cancel. At the Gauss point evaluated the
  // interpolated director is still about 0.67 long, so the error has to come from the tying point.
  edge.ref_dir(3, 2) = edge.cur_dir(3, 2) = -1.0;
  element current_edge = flat_square();
  // The same cancellation in the current state alone: sound reference directors do not excuse it.
  current_edge.cur_dir(3, 2) = -1.0;
  // Directors that cancel at the centre itself.
  element centre = flat_square();
  // Each node weighs 1/4 at the centre, giving 1 + 1 - 1 - 1 = 0. The middles of edges 2-3 and 4-1
  // cancel as well.
  centre.cur_dir(3, 3) = centre.cur_dir(3, 4) = -1.0;
  const degenerate_case cases[] = {
      {line, {-gauss, -gauss, 0}, "S4 finite kinematics has zero area", 0.0},
      {edge, {-gauss, -gauss, 0}, "S4 finite kinematics has zero director", 1.0},
      {current_edge, {gauss, gauss, 0}, "S4 finite kinematics has zero director", 1.0},
      {centre, {0, 0, 0}, "S4 finite kinematics has zero director", 1.0},
  };
  for (const degenerate_case& c : cases) {
    SCOPED_TRACE(c.message);
    auto d = std::make_unique<derivs>();
    // A marker value no evaluation here would leave by chance: finding 7 everywhere afterwards
    // proves that a failing call writes none of these outputs.
    for (double& x : d->strain)
      x = 7.0;
    for (double& x : d->bmat.a)
      x = 7.0;
    for (double& x : d->hess.a)
      x = 7.0;
    kor::shell4_finite_derivs_at(c.e.ref_xyz, c.e.cur_xyz, c.e.ref_dir, c.e.cur_dir, c.natural,
                                 d->strain, d->bmat, d->hess, d->detj, d->ierr);
    EXPECT_EQ(d->ierr, 2000);
    EXPECT_EQ(kor_test::last_error_message(), c.message);
    EXPECT_DOUBLE_EQ(d->detj, c.detj);
    for (double x : d->strain)
      EXPECT_EQ(x, 7.0);
    for (double x : d->bmat.a)
      ASSERT_EQ(x, 7.0);
    for (double x : d->hess.a)
      ASSERT_EQ(x, 7.0);

    kor::shell4_bmat b;
    double detj = 0.0;
    // Starts at success, so the 2000 must be set by the call itself.
    int ierr = 0;
    kor::shell4_finite_bmat_at(c.e.ref_xyz, c.e.cur_xyz, c.e.ref_dir, c.e.cur_dir, c.natural, b,
                               detj, ierr);
    EXPECT_EQ(ierr, 2000);
    EXPECT_EQ(kor_test::last_error_message(), c.message);
    double shear[2] = {0.0, 0.0};
    ierr = 0;
    kor::shell4_mitc_shear_at(c.e.ref_xyz, c.e.cur_xyz, c.e.ref_dir, c.e.cur_dir, c.natural, shear,
                              ierr);
    EXPECT_EQ(ierr, 2000);
    EXPECT_EQ(kor_test::last_error_message(), c.message);
  }  // Current directors along G_1 = e_x: the bending strain has no tilt
  // factor (the shear alone is still defined).
  element lying = flat_square();
  // The director keeps unit length, so the zero-director check passes and the failure must come
  // from its direction. The reference directors stay normal to the surface.
  for (int a = 1; a <= 4; ++a) {
    lying.cur_dir(1, a) = 1.0;
    lying.cur_dir(3, a) = 0.0;
  }
  auto d = evaluate(lying, points[0]);
  EXPECT_EQ(d->ierr, 2000);
  EXPECT_EQ(kor_test::last_error_message(), "S4 finite kinematics director lies in the surface");
  kor::shell4_bmat b;
  double detj = 0.0;
  int ierr = 0;
  kor::shell4_finite_bmat_at(lying.ref_xyz, lying.cur_xyz, lying.ref_dir, lying.cur_dir,
                             points[0], b, detj, ierr);
  EXPECT_EQ(ierr, 2000);
}

} // namespace
