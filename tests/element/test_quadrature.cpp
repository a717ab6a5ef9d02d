/*
 * Verifies the quadrature tables by integrating monomials and comparing with closed-form
 * integrals, and pins down point order, literals, name handling and failure behaviour. Rules are
 * requested in three ways: by element type name, by a family, domain and order descriptor, or as a
 * one-dimensional Gauss rule. Helper functions supply the exact integral, the rule's sum and the
 * worst error over a set of exponents. Failures are checked through both the returned code and the
 * library's last-error record. Output arrays are often prefilled with 7 so that cleared, written
 * and untouched entries can be told apart.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "element/kor_quadrature.hpp"

namespace {

using kor::array1;
using kor::array2;

// Column count of the output arrays in most tests. It must be at least 27, the size of the C3D20
// rule.
constexpr int cap = kor::quad_max_element_points;

// Returns 1 for 0 and 1, as the simplex formulas need for constant and linear terms. A double is
// used so the quotients below are not integer divisions.
double factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i)
    f *= i;
  return f;
}

// Exact integral of r^a s^b t^c over a natural domain.
double exact_monomial(int domain, int a, int b, int c) {
  // Integral of r^e over -1 to 1: odd powers cancel, even ones give 2 / (e + 1), for example 2/3
  // for e = 2.
  auto line = [](int e) { return e % 2 == 1 ? 0.0 : 2.0 / (e + 1); };
  switch (domain) {
  case kor::quad_domain_quadrilateral:
    // Planar rules place their points at t = 0, so a power of t integrates to 0 and only c = 0
    // leaves an area integral.
    return c == 0 ? line(a) * line(b) : 0.0;
  case kor::quad_domain_hexahedron:
    return line(a) * line(b) * line(c);
  case kor::quad_domain_triangle:
    // The constant gives 0! 0! / 2! = 1/2, the area of the unit triangle, and r gives 1/6. The
    // tetrahedron below follows the same pattern with 3 added, so its constant gives 1/6.
    return c == 0 ? factorial(a) * factorial(b) / factorial(a + b + 2) : 0.0;
  default: // tetrahedron
    return factorial(a) * factorial(b) * factorial(c) / factorial(a + b + c + 3);
  }
}

double rule_monomial(int npoint, const array2<double>& xi, const array1<double>& w, int a, int b,
                     int c) {
  // pow(0, 0) is 1, so with c = 0 the zero t coordinate of a planar rule, or a point at the
  // origin, still contributes its full weight.
  double sum = 0.0;
  for (int p = 1; p <= npoint; ++p)
    sum += w(p) * std::pow(xi(1, p), a) * std::pow(xi(2, p), b) * std::pow(xi(3, p), c);
  return sum;
}

// Largest error over the monomials a rule of this kind must integrate exactly:
// tensor rules every exponent <= degree, simplex rules total degree <= degree.
// With sharp set, the largest error over the next degree up instead.
double monomial_error(int domain, int npoint, const array2<double>& xi, const array1<double>& w,
                      int degree, bool sharp) {
  const bool tensor =
      domain == kor::quad_domain_quadrilateral || domain == kor::quad_domain_hexahedron;
  // On planar domains only c = 0 is tried; otherwise powers of t would enter the search, where
  // rule and exact value are both 0 and prove nothing.
  const int cmax = (domain == kor::quad_domain_hexahedron || domain == kor::quad_domain_tetrahedron)
                       ? degree + 1
                       : 0;
  double worst = 0.0;
  for (int a = 0; a <= degree + 1; ++a)
    for (int b = 0; b <= degree + 1; ++b)
      for (int c = 0; c <= cmax; ++c) {
        // A tensor rule is judged by its highest single exponent, a simplex rule by the sum. At
        // degree 3 a brick rule must therefore integrate r^3 s^3 t^3, while at degree 2 a
        // tetrahedron rule is not asked for r s t.
        const int top = tensor ? std::max({a, b, c}) : a + b + c;
        // In sharp mode only terms exactly one degree up are kept. The result is their largest
        // error, so one inexact monomial is enough to show the limit.
        if (sharp ? top != degree + 1 : top > degree) continue;
        const double e =
            std::abs(rule_monomial(npoint, xi, w, a, b, c) - exact_monomial(domain, a, b, c));
        worst = std::max(worst, e);
      }
  return worst;
}

// Compares the returned code with the one recorded by the library as well as the text. Call it
// right after the failing call, since a later error would replace the record.
void expect_error(int ierr, int code, const std::string& message) {
  EXPECT_EQ(ierr, code);
  int last = 0;
  std::string text;
  int status = 0;
  kor::kor_get_last_error(last, text, status);
  EXPECT_EQ(last, code);
  EXPECT_EQ(text, message);
}

// Expected descriptor and accuracy of one element type. For Gauss rules order counts points per
// direction, so npoint is order to the power of the dimension; for the simplex rows order equals
// the total point count.
struct type_rule {
  const char* name;
  int family;
  int domain;
  int order;
  int npoint;
  double measure;
  int degree; // polynomial degree integrated exactly (per direction for tensor rules)
};

// The Gauss rows follow degree = 2 * order - 1 per direction: order 3 gives degree 5, with 3^3 =
// 27 points on the brick and 3^2 = 9 on the quadrilateral. Measures are those of the natural
// domains, such as 8 for the cube with edges of 2.
const type_rule type_rules[] = {
    {"C3D4", kor::quad_family_simplex_symmetric, kor::quad_domain_tetrahedron, 1, 1, 1.0 / 6, 1},
    {"C3D8", kor::quad_family_gauss_legendre, kor::quad_domain_hexahedron, 2, 8, 8.0, 3},
    {"C3D8R", kor::quad_family_gauss_legendre, kor::quad_domain_hexahedron, 1, 1, 8.0, 1},
    {"C3D10", kor::quad_family_simplex_symmetric, kor::quad_domain_tetrahedron, 4, 4, 1.0 / 6, 2},
    {"C3D20", kor::quad_family_gauss_legendre, kor::quad_domain_hexahedron, 3, 27, 8.0, 5},
    {"S3", kor::quad_family_simplex_symmetric, kor::quad_domain_triangle, 1, 1, 0.5, 1},
    {"S4", kor::quad_family_gauss_legendre, kor::quad_domain_quadrilateral, 2, 4, 4.0, 3},
    {"S4R", kor::quad_family_gauss_legendre, kor::quad_domain_quadrilateral, 1, 1, 4.0, 1},
    {"S6", kor::quad_family_simplex_symmetric, kor::quad_domain_triangle, 3, 3, 0.5, 2},
    {"S8", kor::quad_family_gauss_legendre, kor::quad_domain_quadrilateral, 3, 9, 4.0, 5},
};

TEST(quadrature, every_type_sums_to_its_domain_measure_and_is_exact_to_its_degree) {
  array2<double> xi(3, cap);
  array1<double> w(cap);
  for (const auto& t : type_rules) {
    SCOPED_TRACE(t.name);
    int family = -1, domain = -1, order = -1, npoint = -1, ierr = -1;
    kor::quadrature_get_descriptor(t.name, family, domain, order, npoint, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(family, t.family);
    EXPECT_EQ(domain, t.domain);
    EXPECT_EQ(order, t.order);
    EXPECT_EQ(npoint, t.npoint);
    kor::quadrature_get_count(t.name, npoint, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(npoint, t.npoint);

    // Filler in each column, so the zeros expected beyond npoint further down must have been
    // written by the call.
    xi.fill(7.0);
    w.fill(7.0);
    kor::quadrature_get_rule(t.name, cap, npoint, xi, w, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(npoint, t.npoint);
    double sum = 0.0;
    for (int p = 1; p <= npoint; ++p)
      sum += w(p);
    // The weight sum is the integral of 1. Checking it separately gives a clear failure when only
    // the scale of the weights is wrong.
    EXPECT_NEAR(sum, t.measure, 1e-14);
    EXPECT_LT(monomial_error(t.domain, npoint, xi, w, t.degree, false), 1e-14);
    // The degree is sharp: the next one up is not integrated exactly.
    EXPECT_GT(monomial_error(t.domain, npoint, xi, w, t.degree, true), 1e-4);
    // Unused columns must be zero up to the stated capacity, so a loop that runs over the full
    // capacity adds nothing.
    for (int p = npoint + 1; p <= cap; ++p) {
      EXPECT_EQ(w(p), 0.0);
      EXPECT_EQ(xi(1, p), 0.0);
      EXPECT_EQ(xi(2, p), 0.0);
      EXPECT_EQ(xi(3, p), 0.0);
    }
    if (t.domain == kor::quad_domain_triangle || t.domain == kor::quad_domain_quadrilateral) {
      for (int p = 1; p <= npoint; ++p)
        EXPECT_EQ(xi(3, p), 0.0);
    }
  }
}

TEST(quadrature, tensor_points_run_last_coordinate_fastest_with_the_given_literals) {
  // Compared with EXPECT_EQ below, so the library must hold exactly these doubles. Stored results
  // depend on point order and values, which is why both are fixed here.
  const double a = 0.5773502691896258;
  const double g = 0.7745966692414834;
  array2<double> xi(3, cap);
  array1<double> w(cap);
  int npoint = 0, ierr = 0;

  kor::quadrature_get_rule("S4", cap, npoint, xi, w, ierr);
  const double s4[4][2] = {{-a, -a}, {-a, a}, {a, -a}, {a, a}};
  for (int p = 1; p <= 4; ++p) {
    EXPECT_EQ(xi(1, p), s4[p - 1][0]);
    EXPECT_EQ(xi(2, p), s4[p - 1][1]);
    EXPECT_EQ(w(p), 1.0);
  }
  // Neighbouring doubles near 0.577 are about 1.1e-16 apart, so this tolerance asks for the very
  // same double.
  EXPECT_NEAR(a, 1.0 / std::sqrt(3.0), 1e-16);

  kor::quadrature_get_rule("C3D8", cap, npoint, xi, w, ierr);
  for (int p = 1; p <= 8; ++p) {
    const int bits = p - 1; // bit 2: r, bit 1: s, bit 0: t
    // For p = 6 bits is 5, binary 101, which gives r = +a, s = -a, t = +a.
    EXPECT_EQ(xi(1, p), (bits & 4) ? a : -a);
    EXPECT_EQ(xi(2, p), (bits & 2) ? a : -a);
    EXPECT_EQ(xi(3, p), (bits & 1) ? a : -a);
    EXPECT_EQ(w(p), 1.0);
  }

  kor::quadrature_get_rule("C3D20", cap, npoint, xi, w, ierr);
  ASSERT_EQ(npoint, 27);
  EXPECT_EQ(xi(1, 1), -g);
  EXPECT_EQ(xi(2, 1), -g);
  EXPECT_EQ(xi(3, 1), -g);
  // A corner point multiplies three end weights, (5/9)^3 = 125/729. The centre is point 14, since
  // 1 * 9 + 1 * 3 + 1 + 1 = 14, and has (8/9)^3 = 512/729.
  EXPECT_NEAR(w(1), 125.0 / 729.0, 1e-16);
  EXPECT_EQ(xi(3, 2), 0.0); // t runs fastest
  EXPECT_EQ(xi(3, 3), g);
  EXPECT_EQ(xi(1, 14), 0.0);
  EXPECT_EQ(xi(2, 14), 0.0);
  EXPECT_EQ(xi(3, 14), 0.0);
  EXPECT_NEAR(w(14), 512.0 / 729.0, 1e-16);
  EXPECT_NEAR(g, std::sqrt(0.6), 1e-16);

  kor::quadrature_get_rule("S8", cap, npoint, xi, w, ierr);
  ASSERT_EQ(npoint, 9);
  // Point 5 is the middle of the 3 by 3 grid, with weight (8/9)^2 = 64/81.
  EXPECT_EQ(xi(1, 5), 0.0);
  EXPECT_EQ(xi(2, 5), 0.0);
  EXPECT_NEAR(w(5), 64.0 / 81.0, 1e-16);

  // A single point at the origin carries the whole measure, 2^3 = 8 for the brick and 2^2 = 4 for
  // the quadrilateral.
  for (const auto& [name, weight] : {std::pair{"C3D8R", 8.0}, std::pair{"S4R", 4.0}}) {
    kor::quadrature_get_rule(name, cap, npoint, xi, w, ierr);
    EXPECT_EQ(npoint, 1);
    EXPECT_EQ(w(1), weight);
    EXPECT_EQ(xi(1, 1), 0.0);
    EXPECT_EQ(xi(2, 1), 0.0);
    EXPECT_EQ(xi(3, 1), 0.0);
  }

  kor::quadrature_get_rule("C3D10", cap, npoint, xi, w, ierr);
  // ta + 3 tb = 1, so in the fourth point the large value belongs to the implied coordinate 1 - r
  // - s - t. The four equal weights of 1/24 add up to the volume 1/6.
  const double ta = 0.5854101966249685, tb = 0.1381966011250105;
  const double tet[4][3] = {{ta, tb, tb}, {tb, ta, tb}, {tb, tb, ta}, {tb, tb, tb}};
  for (int p = 1; p <= 4; ++p) {
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(xi(k, p), tet[p - 1][k - 1]);
    EXPECT_EQ(w(p), 0.041666666666666664);
  }

  kor::quadrature_get_rule("S6", cap, npoint, xi, w, ierr);
  const double tri[3][2] = {{1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6}, {1.0 / 6, 2.0 / 3}};
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(xi(1, p), tri[p - 1][0]);
    EXPECT_EQ(xi(2, p), tri[p - 1][1]);
  }
}

TEST(quadrature, type_names_are_normalised_and_unknown_ones_fail) {
  array2<double> xi(3, cap, 7.0);
  array1<double> w(cap, 7.0);
  int npoint = -1, ierr = 0;
  // Surrounding blanks and lower case are accepted, so this must find the same 27-point rule as
  // C3D20.
  kor::quadrature_get_rule("  c3d20  ", cap, npoint, xi, w, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(npoint, 27);
  kor::quadrature_get_rule(" s4r", cap, npoint, xi, w, ierr);
  EXPECT_EQ(npoint, 1);
  // Only the first 16 characters after the leading blanks count.
  kor::quadrature_get_rule("S4                  x", cap, npoint, xi, w, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(npoint, 4);

  // Blanks inside a name are not removed. In the last entry the x lies within the 16 characters
  // that count, unlike the long name above, so the lookup fails.
  for (const char* bad : {"", "   ", "C3D-8", "C3D 8", "C3D8RR", "S4 x"}) {
    SCOPED_TRACE(bad);
    xi.fill(7.0);
    w.fill(7.0);
    kor::quadrature_get_rule(bad, cap, npoint, xi, w, ierr);
    expect_error(ierr, kor::kor_err_mesh, "unsupported Abaqus element type");
    // An unknown name resets the count to 0 but leaves both arrays alone, since no size is known
    // to clear.
    EXPECT_EQ(npoint, 0);
    EXPECT_EQ(xi(1, 1), 7.0); // untouched
    EXPECT_EQ(w(1), 7.0);
    int family = -1, domain = -1, order = -1;
    npoint = -1;
    kor::quadrature_get_descriptor(bad, family, domain, order, npoint, ierr);
    expect_error(ierr, kor::kor_err_mesh, "unsupported Abaqus element type");
    // The four outputs start at -1 and would sum to -4 if left alone.
    EXPECT_EQ(family + domain + order + npoint, 0);
    npoint = -1;
    kor::quadrature_get_count(bad, npoint, ierr);
    // The count entry point reports its own wording, different from the other two, so the messages
    // are not interchangeable.
    expect_error(ierr, kor::kor_err_mesh, "unsupported element type for quadrature");
    EXPECT_EQ(npoint, 0);
  }
}

TEST(quadrature, capacity_checks_report_the_needed_count_and_clear_unused_columns) {
  array2<double> xi(3, 16, 7.0);
  array1<double> w(16, 7.0);
  int npoint = 0, ierr = 0;
  // 27 points do not fit in 16 columns. The needed count is still returned, which lets a caller
  // enlarge its arrays and try again, and nothing is written.
  kor::quadrature_get_rule("C3D20", 16, npoint, xi, w, ierr);
  expect_error(ierr, kor::kor_err_internal, "quadrature output arrays are too small");
  EXPECT_EQ(npoint, 27);
  EXPECT_EQ(xi(1, 1), 7.0);
  EXPECT_EQ(w(16), 7.0);

  // A capacity larger than the arrays really hold is refused, never written.
  kor::quadrature_get_rule("S3", 17, npoint, xi, w, ierr);
  expect_error(ierr, kor::kor_err_internal, "quadrature output arrays are too small");
  // Here the coordinates have room for 4 columns but the weights only for 3, so each array is
  // checked by itself.
  std::array<double, 3 * 4> xs{};
  std::array<double, 3> ws{};
  kor::quadrature_get_rule("S3", 4, npoint, xs, ws, ierr);
  expect_error(ierr, kor::kor_err_internal, "quadrature output arrays are too small");

  // Stack storage through the span form; columns beyond the point count are 0.
  std::array<double, 3 * 4> xstack;
  std::array<double, 4> wstack;
  xstack.fill(7.0);
  wstack.fill(7.0);
  kor::quadrature_get_rule("S3", 4, npoint, xstack, wstack, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(npoint, 1);
  EXPECT_EQ(xstack[0], 1.0 / 3.0);
  EXPECT_EQ(xstack[1], 1.0 / 3.0);
  EXPECT_EQ(wstack[0], 0.5);
  // Starts at 2 to include the t coordinate of the one real point, which is 0 on a triangle,
  // before the three unused columns.
  for (int i = 2; i < 12; ++i)
    EXPECT_EQ(xstack[i], 0.0);
  for (int p = 1; p < 4; ++p)
    EXPECT_EQ(wstack[p], 0.0);
}

TEST(quadrature, descriptor_entry_builds_lobatto_and_newton_cotes_rules) {
  array2<double> xi(3, cap);
  array1<double> w(cap);
  // With three points both families reduce to Simpson's rule and with two to the trapezoid rule,
  // so one set of expected values serves both.
  for (int family : {kor::quad_family_gauss_lobatto, kor::quad_family_newton_cotes_closed}) {
    SCOPED_TRACE(family);
    int npoint = 0, ierr = 0;
    kor::quadrature_get_desc_rule(family, kor::quad_domain_quadrilateral, 3, cap, npoint, xi, w,
                                  ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(npoint, 9);
    const double g[3] = {-1.0, 0.0, 1.0};
    const double wt[3] = {1.0 / 3.0, 4.0 / 3.0, 1.0 / 3.0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // The second coordinate runs fastest: i = j = 1 is point 5, the centre, with weight 4/3 *
        // 4/3 = 16/9.
        const int p = 3 * i + j + 1;
        EXPECT_EQ(xi(1, p), g[i]);
        EXPECT_EQ(xi(2, p), g[j]);
        EXPECT_EQ(w(p), wt[i] * wt[j]);
      }
    // Simpson: exact to cubics, not quartics.
    EXPECT_LT(monomial_error(kor::quad_domain_quadrilateral, npoint, xi, w, 3, false), 1e-14);
    EXPECT_GT(monomial_error(kor::quad_domain_quadrilateral, npoint, xi, w, 3, true), 1e-4);

    // Trapezoid on the cube: exact to linear in each direction.
    kor::quadrature_get_desc_rule(family, kor::quad_domain_hexahedron, 2, cap, npoint, xi, w, ierr);
    ASSERT_EQ(npoint, 8);
    EXPECT_LT(monomial_error(kor::quad_domain_hexahedron, npoint, xi, w, 1, false), 1e-14);
    EXPECT_GT(monomial_error(kor::quad_domain_hexahedron, npoint, xi, w, 1, true), 1e-4);
  }
}

TEST(quadrature, descriptor_entry_refuses_bad_descriptors_after_clearing_outputs) {
  // A refused descriptor and the count it should still report: 0 when the descriptor itself is
  // rejected, otherwise the number of points it would have needed.
  struct bad_case {
    int family, domain, order, capacity, npoint;
    const char* message;
  };
  const int gl = kor::quad_family_gauss_legendre, lob = kor::quad_family_gauss_lobatto,
            nc = kor::quad_family_newton_cotes_closed, sx = kor::quad_family_simplex_symmetric;
  const int tri = kor::quad_domain_triangle, quad = kor::quad_domain_quadrilateral,
            tet = kor::quad_domain_tetrahedron, hex = kor::quad_domain_hexahedron;
  // The rows also fix the order of the checks. Order -2 on a brick gives (-2)^3 = -8 points and is
  // rejected as a descriptor, while on a quadrilateral (-2)^2 = 4 passes that test and fails at
  // the 1D order. Likewise order 4 on a brick needs a capacity of 64, or the size check would
  // answer first.
  const bad_case cases[] = {
      {gl, tri, 2, cap, 0, "unsupported quadrature descriptor"},
      {gl, tet, 2, cap, 0, "unsupported quadrature descriptor"},
      {5, hex, 2, cap, 0, "unsupported quadrature descriptor"},
      {0, quad, 2, cap, 0, "unsupported quadrature descriptor"},
      {gl, hex, 0, cap, 0, "unsupported quadrature descriptor"},
      {gl, hex, -2, cap, 0, "unsupported quadrature descriptor"},
      {sx, tri, 0, cap, 0, "unsupported quadrature descriptor"},
      {gl, hex, 100000, cap, 0, "unsupported quadrature descriptor"}, // 1e15 points
      {gl, hex, 3, 26, 27, "quadrature output arrays are too small"},
      {gl, quad, 4, cap, 16, "unsupported 1D Gauss order"},
      {gl, quad, -2, cap, 4, "unsupported 1D Gauss order"},
      {lob, quad, 1, cap, 1, "unsupported 1D Lobatto order"},
      {lob, hex, 4, 64, 64, "unsupported 1D Lobatto order"},
      {nc, quad, 1, cap, 1, "unsupported Newton-Cotes order"},
      {nc, quad, 4, cap, 16, "unsupported Newton-Cotes order"},
      {sx, tri, 2, cap, 2, "unsupported triangle rule"},
      {sx, tri, 4, cap, 4, "unsupported triangle rule"},
      {sx, tet, 3, cap, 3, "unsupported tetrahedron rule"},
      {sx, quad, 1, cap, 1, "unsupported simplex quadrature domain"},
      {sx, hex, 4, cap, 4, "unsupported simplex quadrature domain"},
  };
  // 64 columns match the largest capacity in the table, so the clearing of a full array can be
  // checked at its last column.
  array2<double> xi(3, 64);
  array1<double> w(64);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + " " + std::to_string(c.domain) + " " +
                 std::to_string(c.order));
    xi.fill(7.0);
    w.fill(7.0);
    int npoint = -1, ierr = 0;
    kor::quadrature_get_desc_rule(c.family, c.domain, c.order, c.capacity, npoint, xi, w, ierr);
    expect_error(ierr, kor::kor_err_internal, c.message);
    EXPECT_EQ(npoint, c.npoint);
    // Cleared over the stated capacity, untouched beyond it.
    EXPECT_EQ(xi(3, c.capacity), 0.0);
    EXPECT_EQ(w(c.capacity), 0.0);
    // With a capacity of 64 there is no column 65 to read. For smaller ones the next weight must
    // keep its filler, which shows that clearing stops at the stated capacity.
    if (c.capacity < 64) {
      EXPECT_EQ(w(c.capacity + 1), 7.0);
    }
  }
}

TEST(quadrature, gauss_legendre_1d_is_exact_to_degree_2n_minus_1) {
  array1<double> g(3), w(3);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    int ierr = -1;
    kor::gauss_legendre_1d(n, g, w, ierr);
    ASSERT_EQ(ierr, 0);
    // Points must come in strictly ascending order, not just as a correct set, because the
    // multidimensional point order is expected to start from the negative side.
    for (int i = 2; i <= n; ++i)
      EXPECT_LT(g(i - 1), g(i));
    // Runs one degree past the exact range. For n = 2 and e = 4 the rule gives 2/9 where the
    // integral is 2/5, far beyond the 1e-3 margin.
    for (int e = 0; e <= 2 * n; ++e) {
      double sum = 0.0;
      for (int i = 1; i <= n; ++i)
        sum += w(i) * std::pow(g(i), e);
      const double exact = e % 2 == 1 ? 0.0 : 2.0 / (e + 1);
      if (e < 2 * n) {
        EXPECT_NEAR(sum, exact, 1e-15) << "degree " << e;
      } else {
        EXPECT_GT(std::abs(sum - exact), 1e-3) << "degree " << e;
      }
    }
  }
  int ierr = 0;
  // One value on each side of the supported range 1 to 3, plus a negative one.
  for (int n : {0, 4, -1}) {
    kor::gauss_legendre_1d(n, g, w, ierr);
    expect_error(ierr, kor::kor_err_internal, "unsupported 1D Gauss order");
  }
  // Only the point array is short, holding 2 entries for 3 points, while w is large enough.
  array1<double> small(2);
  kor::gauss_legendre_1d(3, small, w, ierr);
  expect_error(ierr, kor::kor_err_internal, "quadrature output arrays are too small");
}

} // namespace
