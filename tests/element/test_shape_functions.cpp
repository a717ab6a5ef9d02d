/*
 * Checks the shape functions and natural derivatives of ten element types against mathematical
 * properties instead of stored reference values. The table in cases() holds each type's natural
 * node positions and drives the first three tests: partition of unity with nodal values,
 * reproduction of linear and quadratic fields, and central differences. The later tests compare
 * related types, integrate the functions with each type's own quadrature rule, and check the
 * refusals. Most calls go through evaluate(), which fills a shape_result that is reused from one
 * call to the next. Node numbers and directions count from 1 in the kor arrays but from 0 in the
 * point tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"

namespace {

using kor::array1;
using kor::array2;
using point = std::array<double, 3>;

constexpr int nmax = kor::shape_max_nodes;

// The shell flag marks types that depend on r and s alone, so their t derivatives must be zero.
// The quadratic flag marks types whose functions reproduce a full quadratic polynomial, not just a
// linear one.
struct element_case {
  const char* name;
  bool shell;
  bool quadratic;
  std::vector<point> nodes; // natural node positions, in element order
};

// Corners of the t = -1 face first, then those of the t = 1 face in the same turn. C3D20 starts
// with the same eight, so a change of order here affects three types.
const std::vector<point> hex8 = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
const std::vector<point> quad4 = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};

// Takes the corners by value, so the shared hex8 and quad4 stay unchanged. Mid-side nodes must
// follow the corners, because position in the list is the node number.
std::vector<point> join(std::vector<point> a, const std::vector<point>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<element_case>& cases() {
  static const std::vector<element_case> all = {
      {"C3D4", false, false, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"C3D8", false, false, hex8},
      {"C3D8R", false, false, hex8},
      {"C3D10",
       false,
       true,
       {{0, 0, 0},
        {1, 0, 0},
        {0, 1, 0},
        {0, 0, 1},
        {0.5, 0, 0},
        {0.5, 0.5, 0},
        {0, 0.5, 0},
        {0, 0, 0.5},
        {0.5, 0, 0.5},
        {0, 0.5, 0.5}}},
      {"C3D20", false, true,
       join(hex8, {{0, -1, -1},
                   {1, 0, -1},
                   {0, 1, -1},
                   {-1, 0, -1},
                   {0, -1, 1},
                   {1, 0, 1},
                   {0, 1, 1},
                   {-1, 0, 1},
                   {-1, -1, 0},
                   {1, -1, 0},
                   {1, 1, 0},
                   {-1, 1, 0}})},
      {"S3", true, false, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"S4", true, false, quad4},
      {"S4R", true, false, quad4},
      {"S6",
       true,
       true,
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}}},
      {"S8", true, true, join(quad4, {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}})},
  };
  return all;
}

// Sample points inside and outside the natural domains.
const std::vector<point> samples = {
    {0.2, 0.3, 0.1}, {-0.7, 0.45, 0.9}, {0.05, 0.6, 0.25}, {1.7, -1.3, 0.4}, {-0.33, -0.8, -0.6}};

// d(k, i) is the derivative of function i along natural direction k. Both arrays have room for
// nmax nodes whatever the type.
struct shape_result {
  array1<double> n{nmax};
  array2<double> d{3, nmax};
};

// A failed ASSERT returns from this helper only, so the calling test goes on with whatever out
// then holds. The status starts at -1 so that a call that never sets it is caught.
void evaluate(const char* name, const point& x, shape_result& out) {
  int ierr = -1;
  kor::shape_evaluate(name, x.data(), out.n, out.d, ierr);
  ASSERT_EQ(ierr, 0);
}

// x = A xi + b: an affine map of the natural coordinates (shells use r and s).
point affine(const point& xi, bool shell) {
  const double a[3][3] = {{2.0, 0.3, -0.4}, {-0.5, 1.5, 0.2}, {0.7, -0.1, 3.0}};
  const double b[3] = {1.0, -2.0, 0.5};
  point x{};
  for (int i = 0; i < 3; ++i) {
    x[i] = b[i];
    // A shell skips the third column of a, so t has no effect, yet x still has three components.
    // For example, xi = (1, 0, 0) gives x = (3, -2.5, 1.2).
    for (int k = 0; k < (shell ? 2 : 3); ++k)
      x[i] += a[i][k] * xi[k];
  }
  return x;
}

// A complete quadratic in the natural coordinates.
double quadratic(const point& p) {
  const double r = p[0], s = p[1], t = p[2];
  return 0.5 - r + 2 * s + 0.25 * t + 3 * r * r - s * s + 0.5 * t * t + 1.5 * r * s - r * t +
         0.75 * s * t;
}

TEST(shape_functions, partition_of_unity_and_kronecker_property_for_all_types) {
  shape_result f;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const int nnode = static_cast<int>(c.nodes.size());
    for (const auto& x : samples) {
      evaluate(c.name, x, f);
      double sum = 0.0;
      // The functions sum to one everywhere, so their derivatives along each direction must sum to
      // zero.
      double dsum[3] = {0, 0, 0};
      for (int i = 1; i <= nnode; ++i) {
        sum += f.n(i);
        for (int k = 1; k <= 3; ++k)
          dsum[k - 1] += f.d(k, i);
      }
      EXPECT_NEAR(sum, 1.0, 1e-14);
      for (double ds : dsum)
        EXPECT_NEAR(ds, 0.0, 1e-14);
      // f still carries the previous type's values, for example those of C3D20 when S3 follows, so
      // this also shows that the call clears the entries past the element's last node.
      for (int i = nnode + 1; i <= nmax; ++i) {
        EXPECT_EQ(f.n(i), 0.0);
        for (int k = 1; k <= 3; ++k)
          EXPECT_EQ(f.d(k, i), 0.0);
      }
      if (c.shell) {
        for (int i = 1; i <= nmax; ++i)
          EXPECT_EQ(f.d(3, i), 0.0);
      }
    }
    // Function i must be 1 at its own node and 0 at the others, which ties the order of the node
    // table to the element's numbering.
    for (int j = 1; j <= nnode; ++j) {
      evaluate(c.name, c.nodes[j - 1], f);
      for (int i = 1; i <= nnode; ++i)
        EXPECT_NEAR(f.n(i), i == j ? 1.0 : 0.0, 1e-15) << "N" << i << " at node " << j;
    }
  }
}

TEST(shape_functions, interpolation_reproduces_linear_fields_and_quadratics_where_complete) {
  shape_result f;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const int nnode = static_cast<int>(c.nodes.size());
    for (const auto& xi : samples) {
      evaluate(c.name, xi, f);
      // x(xi) = sum N_i x_i and dx/dxi_k = sum dN_i/dxi_k x_i for an affine geometry.
      const point exact = affine(xi, c.shell);
      for (int comp = 0; comp < 3; ++comp) {
        double x = 0.0;
        double jac[3] = {0, 0, 0};
        for (int i = 1; i <= nnode; ++i) {
          const double xn = affine(c.nodes[i - 1], c.shell)[comp];
          x += f.n(i) * xn;
          for (int k = 1; k <= 3; ++k)
            jac[k - 1] += f.d(k, i) * xn;
        }
        EXPECT_NEAR(x, exact[comp], 1e-13);
        for (int k = 0; k < (c.shell ? 2 : 3); ++k) {
          point e = {0, 0, 0};
          e[k] = 1.0;
          // The difference cancels b and leaves column k of a: for k = 0 and comp = 0 it is 3 - 1
          // = 2.
          const double column = affine(e, c.shell)[comp] - affine({0, 0, 0}, c.shell)[comp];
          EXPECT_NEAR(jac[k], column, 1e-13);
        }
      }
      // Linear types are left out because they cannot follow the squares: r * r is 1 at all eight
      // C3D8 nodes, so its interpolant is 1 everywhere.
      if (c.quadratic) {
        point q = xi;
        // Shell nodes lie at t = 0 and the functions ignore t, so the field to compare with is the
        // one at t = 0.
        if (c.shell) q[2] = 0.0;
        double v = 0.0;
        for (int i = 1; i <= nnode; ++i)
          v += f.n(i) * quadratic(c.nodes[i - 1]);
        EXPECT_NEAR(v, quadratic(q), 1e-13);
      }
    }
  }
}

TEST(shape_functions, natural_derivatives_match_central_differences) {
  // Rounding in the difference is roughly 1e-16 / 1e-6 = 1e-10, well under the 1e-8 tolerance; a
  // much smaller step would lose that margin.
  const double h = 1e-6;
  shape_result f, fp, fm;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const int nnode = static_cast<int>(c.nodes.size());
    for (const auto& x : samples) {
      evaluate(c.name, x, f);
      for (int k = 1; k <= 3; ++k) {
        point xp = x, xm = x;
        xp[k - 1] += h;
        xm[k - 1] -= h;
        evaluate(c.name, xp, fp);
        evaluate(c.name, xm, fm);
        for (int i = 1; i <= nnode; ++i)
          EXPECT_NEAR(f.d(k, i), (fp.n(i) - fm.n(i)) / (2 * h), 1e-8) << "dN" << i << "/dxi" << k;
      }
    }
  }
}

TEST(shape_functions, reduced_types_match_full_ones_and_shells_ignore_t) {
  shape_result a, b;
  // The lower-case name with a trailing blank also checks that such spellings are accepted; a
  // blank inside the name is refused in the last test.
  for (const auto& [reduced, full] : {std::pair{"C3D8R", "C3D8"}, std::pair{"s4r ", "S4"}}) {
    for (const auto& x : samples) {
      evaluate(reduced, x, a);
      evaluate(full, x, b);
      EXPECT_EQ(a.n.vec(), b.n.vec());
      for (int i = 1; i <= nmax; ++i)
        for (int k = 1; k <= 3; ++k)
          EXPECT_EQ(a.d(k, i), b.d(k, i));
    }
  }
  for (const char* shell : {"S3", "S4", "S6", "S8"}) {
    evaluate(shell, {0.3, 0.2, 0.0}, a);
    evaluate(shell, {0.3, 0.2, -5.0}, b);
    EXPECT_EQ(a.n.vec(), b.n.vec()) << shell;
  }
  // S4 at the centre: 1/4 each, derivatives (r_i, s_i)/4.
  evaluate("S4", {0, 0, 0}, a);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(a.n(i), 0.25);
    EXPECT_EQ(a.d(1, i), quad4[i - 1][0] / 4);
    EXPECT_EQ(a.d(2, i), quad4[i - 1][1] / 4);
  }
}

TEST(shape_functions, element_rules_integrate_each_shape_function_exactly) {
  // Closed-form integrals of N_i over the natural domain (corner, mid-side);
  // every rule is exact for its own type's functions, so the sums must match.
  struct integral {
    const char* name;
    int ncorner;
    double corner, midside;
  };
  // The integrals of a type add up to the size of its natural domain: C3D20 gives 8 * (-1) + 12 *
  // 4/3 = 8, and C3D10 gives 4 * (-1/120) + 6 * 1/30 = 1/6.
  const integral table[] = {{"C3D4", 4, 1.0 / 24, 0},  {"C3D8", 8, 1, 0},
                            {"C3D8R", 8, 1, 0},        {"C3D10", 4, -1.0 / 120, 1.0 / 30},
                            {"C3D20", 8, -1, 4.0 / 3}, {"S3", 3, 1.0 / 6, 0},
                            {"S4", 4, 1, 0},           {"S4R", 4, 1, 0},
                            {"S6", 3, 0, 1.0 / 6},     {"S8", 4, -1.0 / 3, 4.0 / 3}};
  array2<double> xi(3, kor::quad_max_element_points);
  array1<double> w(kor::quad_max_element_points);
  shape_result f;
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    int npoint = 0, ierr = 0;
    kor::quadrature_get_rule(c.name, kor::quad_max_element_points, npoint, xi, w, ierr);
    ASSERT_EQ(ierr, 0);
    double total[nmax] = {};
    for (int p = 1; p <= npoint; ++p) {
      kor::shape_evaluate(c.name, xi.col(p), f.n, f.d, ierr);
      ASSERT_EQ(ierr, 0);
      for (int i = 1; i <= nmax; ++i)
        total[i - 1] += w(p) * f.n(i);
    }
    // Names are compared as strings because == on two char pointers compares addresses. Each name
    // in table must also occur in cases(), since the search result is dereferenced directly.
    const auto& nodes = std::find_if(cases().begin(), cases().end(), [&](const element_case& e) {
                          return std::string(e.name) == c.name;
                        })->nodes;
    for (int i = 1; i <= static_cast<int>(nodes.size()); ++i)
      EXPECT_NEAR(total[i - 1], i <= c.ncorner ? c.corner : c.midside, 1e-14) << "node " << i;
  }
}

// The two refusals treat the outputs differently: an unknown type zeroes them and reports
// kor_err_mesh, while short arrays keep their contents and give kor_err_internal.
TEST(shape_functions, unknown_types_and_short_outputs_fail) {
  const point x = {0.1, 0.2, 0.3};
  shape_result f;
  for (const char* bad : {"", "C3D-20", "S 4", "C3D27"}) {
    SCOPED_TRACE(bad);
    // Start from nonzero values so that the zeros found below can only come from the call.
    f.n.fill(7.0);
    f.d.fill(7.0);
    int ierr = 0;
    kor::shape_evaluate(bad, x.data(), f.n, f.d, ierr);
    EXPECT_EQ(ierr, kor::kor_err_mesh);
    int code = 0, status = 0;
    std::string message;
    kor::kor_get_last_error(code, message, status);
    EXPECT_EQ(message, "unsupported Abaqus element type");
    for (int i = 1; i <= nmax; ++i) {
      EXPECT_EQ(f.n(i), 0.0);
      for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(f.d(k, i), 0.0);
    }
  }

  // Outputs shorter than 20 nodes are refused and left as they are.
  struct short_case {
    std::size_t nlen, drows, dcols;
  };
  // The last case has 2 x 30 = 60 entries, as many as 3 x 20, so a check of the total size alone
  // would let it pass.
  for (const auto& s : {short_case{19, 3, 20}, short_case{20, 3, 19}, short_case{20, 2, 30}}) {
    array1<double> n(s.nlen, 7.0);
    array2<double> d(s.drows, s.dcols, 7.0);
    int ierr = 0;
    kor::shape_evaluate("C3D20", x.data(), n, d, ierr);
    EXPECT_EQ(ierr, kor::kor_err_internal);
    int code = 0, status = 0;
    std::string message;
    kor::kor_get_last_error(code, message, status);
    EXPECT_EQ(message, "shape function output arrays are too small");
    EXPECT_EQ(n(1), 7.0);
  }

  // The stack form: the same values as the array form.
  std::array<double, nmax> ns;
  std::array<double, 3 * nmax> ds;
  int ierr = -1;
  kor::shape_evaluate("C3D10", x.data(), ns, ds, ierr);
  ASSERT_EQ(ierr, 0);
  evaluate("C3D10", x, f);
  // The flat derivative array runs node by node with three directions each: node 5, direction 2 is
  // at 3 * 4 + 1 = 13.
  for (int i = 1; i <= nmax; ++i) {
    EXPECT_EQ(ns[i - 1], f.n(i));
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(ds[3 * (i - 1) + k - 1], f.d(k, i));
  }
  // One entry short of three derivatives for each of nmax nodes. It is refused even though C3D10
  // has only ten nodes, so the required size does not depend on the type.
  std::array<double, 3 * nmax - 1> dshort;
  kor::shape_evaluate("C3D10", x.data(), ns, dshort, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
}

} // namespace
