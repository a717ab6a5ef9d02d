/*
 * Builds integration points and weights, either for an element type or for a family, domain and
 * order named by the caller. A type is looked up in a constant table of descriptors, and both
 * routes meet in desc_rule, which clears the output, counts the points, checks the capacity and
 * fills the arrays from a 1-D table by tensor product or from a fixed simplex rule. The public
 * rule functions first check that the arrays hold max_points points and then pass raw pointers on,
 * so the inner functions index without bounds tests of their own.
 */
#include "element/kor_quadrature.hpp"

#include <climits>
#include <cstdint>

#include "base/kor_error.hpp"
#include "element/kor_element_type_index.hpp"

namespace kor {

namespace {

using namespace element_detail;

struct descriptor {
  int family;
  int domain;
  // Points per axis for the tensor-product families, but the total number of points for the
  // simplex family: C3D8 has order 2 and 2^3 = 8 points, C3D10 has order 4 and 4 points.
  int order;
  // Repeats what descriptor_count derives from the other three fields, so that get_rule can test
  // the capacity before anything is written.
  int npoint;
};

// Indexed by type_index; entry 0 is the unknown type.
constexpr descriptor type_descriptors[] = {
    {0, 0, 0, 0},
    {quad_family_simplex_symmetric, quad_domain_tetrahedron, 1, 1}, // C3D4
    {quad_family_gauss_legendre, quad_domain_hexahedron, 2, 8},     // C3D8
    {quad_family_gauss_legendre, quad_domain_hexahedron, 1, 1},     // C3D8R
    {quad_family_simplex_symmetric, quad_domain_tetrahedron, 4, 4}, // C3D10
    {quad_family_gauss_legendre, quad_domain_hexahedron, 3, 27},    // C3D20
    {quad_family_simplex_symmetric, quad_domain_triangle, 1, 1},    // S3
    {quad_family_gauss_legendre, quad_domain_quadrilateral, 2, 4},  // S4
    {quad_family_gauss_legendre, quad_domain_quadrilateral, 1, 1},  // S4R
    {quad_family_simplex_symmetric, quad_domain_triangle, 3, 3},    // S6
    {quad_family_gauss_legendre, quad_domain_quadrilateral, 3, 9},  // S8
};

// The rule of a type has as many points as the catalogue gives the type.
constexpr bool counts_match_catalogue() {
  // Row i of the catalogue belongs to descriptor i + 1, because descriptor 0 is the unknown type.
  // Only the counts are compared; family, domain and order have to follow the catalogue's order by
  // hand.
  for (std::size_t i = 0; i < element_type_table.size(); ++i)
    if (type_descriptors[i + 1].npoint != element_type_table[i].ngauss) return false;
  return true;
}
static_assert(counts_match_catalogue());

constexpr char msg_too_small[] = "quadrature output arrays are too small";
constexpr char msg_descriptor[] = "unsupported quadrature descriptor";

// Raw output: xi holds 3 reals per point, capacity points.
struct rule_out {
  double* xi;
  double* weight;
  // Taken from max_points, so it may be zero or negative; clear_rule then writes nothing and the
  // capacity tests fail.
  int capacity;
};

// Covers the whole capacity, not just the rule's points, so nothing of an earlier, larger rule
// stays behind: with capacity 27 and an 8-point rule, points 8 to 26 remain 0.
void clear_rule(const rule_out& out) {
  for (int p = 0; p < out.capacity; ++p) {
    out.xi[3 * p] = 0.0;
    out.xi[3 * p + 1] = 0.0;
    out.xi[3 * p + 2] = 0.0;
    out.weight[p] = 0.0;
  }
}

// p counts from 0 and is not checked here; desc_rule has compared the capacity with the point
// count before a rule gets this far.
void set_point(const rule_out& out, int p, double r, double s, double t, double w) {
  out.xi[3 * p] = r;
  out.xi[3 * p + 1] = s;
  out.xi[3 * p + 2] = t;
  out.weight[p] = w;
}

// Fills g/w with the 1-D rule; false when the order is outside the family's range.
bool gauss_legendre_table(int order, double* g, double* w) {
  switch (order) {
  case 1:
    g[0] = 0.0;
    w[0] = 2.0;
    return true;
  case 2:
    // The points are -1/sqrt(3) and 1/sqrt(3), exact up to cubics: x^2 gives 1/3 + 1/3 = 2/3.
    g[0] = -0.5773502691896258;
    g[1] = 0.5773502691896258;
    w[0] = 1.0;
    w[1] = 1.0;
    return true;
  case 3:
    // The outer points are -sqrt(3/5) and sqrt(3/5); the weights 5/9, 8/9, 5/9 sum to 2, the
    // length of [-1, 1].
    g[0] = -0.7745966692414834;
    g[1] = 0.0;
    g[2] = 0.7745966692414834;
    w[0] = 0.5555555555555556;
    w[1] = 0.8888888888888888;
    w[2] = 0.5555555555555556;
    return true;
  default:
    return false;
  }
}

// Gauss-Lobatto and closed Newton-Cotes coincide for two and three points
// (trapezoid and Simpson rules).
bool closed_table(int order, double* g, double* w) {
  // Order 1 is refused, since a closed rule needs both end points.
  switch (order) {
  case 2:
    g[0] = -1.0;
    g[1] = 1.0;
    w[0] = 1.0;
    w[1] = 1.0;
    return true;
  case 3:
    g[0] = -1.0;
    g[1] = 0.0;
    g[2] = 1.0;
    w[0] = 1.0 / 3.0;
    w[1] = 4.0 / 3.0;
    w[2] = 1.0 / 3.0;
    return true;
  default:
    return false;
  }
}

// Second coordinate (quadrilateral) or third (hexahedron) runs fastest.
void tensor_product(int domain, int n, const double* g, const double* w, const rule_out& out) {
  // p runs on through the nested loops, so a quadrilateral point is n i + j and a hexahedron point
  // n^2 i + n j + k: n = 3, i = 1, j = 2, k = 0 gives point 15. Reordering the loops would
  // renumber the integration points.
  int p = 0;
  if (domain == quad_domain_quadrilateral) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        set_point(out, p++, g[i], g[j], 0.0, w[i] * w[j]);
  } else {
    // Only the hexahedron arrives here, because descriptor_count gives 0 for the simplex domains
    // in these families and desc_rule stops on that.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          set_point(out, p++, g[i], g[j], g[k], (w[i] * w[j]) * w[k]);
  }
}

void simplex_rule(int domain, int order, const rule_out& out, int& ierr) {
  if (domain == quad_domain_triangle) {
    if (order == 1) {
      set_point(out, 0, 1.0 / 3.0, 1.0 / 3.0, 0.0, 0.5);
    } else if (order == 3) {
      // Three weights of 1/6 sum to the triangle's area 1/2.
      const double w = 1.0 / 6.0;
      set_point(out, 0, 1.0 / 6.0, 1.0 / 6.0, 0.0, w);
      set_point(out, 1, 2.0 / 3.0, 1.0 / 6.0, 0.0, w);
      set_point(out, 2, 1.0 / 6.0, 2.0 / 3.0, 0.0, w);
    } else {
      error_set(kor_err_internal, "unsupported triangle rule", ierr);
    }
  } else if (domain == quad_domain_tetrahedron) {
    if (order == 1) {
      set_point(out, 0, 0.25, 0.25, 0.25, 1.0 / 6.0);
    } else if (order == 4) {
      // a + 3 b = 1: each point has one barycentric coordinate a and three b. In the last point
      // the a falls to the implied coordinate 1 - r - s - t = 1 - 3 b. The four weights of 1/24
      // sum to the volume 1/6.
      const double a = 0.5854101966249685;
      const double b = 0.1381966011250105;
      const double w = 1.0 / 24.0;
      set_point(out, 0, a, b, b, w);
      set_point(out, 1, b, a, b, w);
      set_point(out, 2, b, b, a, w);
      set_point(out, 3, b, b, b, w);
    } else {
      error_set(kor_err_internal, "unsupported tetrahedron rule", ierr);
    }
  } else {
    error_set(kor_err_internal, "unsupported simplex quadrature domain", ierr);
  }
}

// Point count of a descriptor; 0 when it has none or more than an int holds.
int descriptor_count(int family, int domain, int order) {
  std::int64_t count = 0;
  // Widened before multiplying: a quadrilateral order of 50000 gives 2500000000, which the INT_MAX
  // test turns into 0, where an int product would overflow.
  const std::int64_t n = order;
  if (family >= quad_family_gauss_legendre && family <= quad_family_newton_cotes_closed) {
    if (domain == quad_domain_quadrilateral) count = n * n;
    if (domain == quad_domain_hexahedron) count = n * n * n;
  } else if (family == quad_family_simplex_symmetric) {
    // The domain is not looked at here; simplex_rule refuses a quadrilateral or hexahedron.
    count = n;
  }
  // A negative product (odd power of a negative order) means no points too.
  if (count <= 0 || count > INT_MAX) return 0;
  return static_cast<int>(count);
}

void desc_rule(int family, int domain, int order, int& npoint, const rule_out& out, int& ierr) {
  ierr = kor_success;
  // Clearing comes before the tests, so a refused descriptor leaves zeros within the capacity, not
  // the values of an earlier call.
  clear_rule(out);
  npoint = descriptor_count(family, domain, order);
  if (npoint <= 0) {
    error_set(kor_err_internal, msg_descriptor, ierr);
    return;
  }
  if (out.capacity < npoint) {
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  // Three entries are enough because the tables refuse orders above 3 before writing; a longer
  // rule needs longer arrays here and in gauss_legendre_1d.
  double g[3];
  double w[3];
  switch (family) {
  case quad_family_gauss_legendre:
    if (!gauss_legendre_table(order, g, w)) {
      error_set(kor_err_internal, "unsupported 1D Gauss order", ierr);
      return;
    }
    break;
  case quad_family_gauss_lobatto:
    if (!closed_table(order, g, w)) {
      error_set(kor_err_internal, "unsupported 1D Lobatto order", ierr);
      return;
    }
    break;
  case quad_family_newton_cotes_closed:
    if (!closed_table(order, g, w)) {
      error_set(kor_err_internal, "unsupported Newton-Cotes order", ierr);
      return;
    }
    break;
  case quad_family_simplex_symmetric:
    // The simplex rules write finished points and weights, so the tensor product below is skipped.
    simplex_rule(domain, order, out, ierr);
    return;
  default:
    error_set(kor_err_internal, msg_descriptor, ierr);
    return;
  }
  tensor_product(domain, order, g, w, out);
}

void get_rule(type_index type, int& npoint, const rule_out& out, int& ierr) {
  npoint = 0;
  if (type == type_unknown) {
    error_set(kor_err_mesh, "unsupported Abaqus element type", ierr);
    return;
  }
  const descriptor& d = type_descriptors[type];
  npoint = d.npoint;
  // Tested here although desc_rule tests it too, because desc_rule clears first: a caller with too
  // little room gets the needed count and keeps its arrays unchanged.
  if (out.capacity < npoint) {
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  int nbuilt = 0;
  desc_rule(d.family, d.domain, d.order, nbuilt, out, ierr);
}

void get_rule(std::string_view type_name, int& npoint, const rule_out& out, int& ierr) {
  get_rule(element_type_code_of(type_name), npoint, out, ierr);
}

// Checks that arrays hold at least max_points points; a negative capacity holds none.
bool arrays_hold(const array2<double>& xi, const array1<double>& weight, int max_points) {
  // A capacity of zero or less passes, so that the call goes on and can still report the needed
  // point count.
  if (max_points <= 0) return true;
  const auto m = static_cast<std::size_t>(max_points);
  return xi.nrow() == 3 && xi.ncol() >= m && weight.size() >= m;
}

bool spans_hold(std::span<double> xi, std::span<double> weight, int max_points) {
  if (max_points <= 0) return true;
  const auto m = static_cast<std::size_t>(max_points);
  // Dividing the size rather than multiplying m keeps the test free of overflow; 80 reals hold 26
  // whole points, so 27 are refused.
  return xi.size() / 3 >= m && weight.size() >= m;
}

} // namespace

void quadrature_get_descriptor(std::string_view type_name, int& family, int& domain, int& order,
                               int& npoint, int& ierr) {
  family = 0;
  domain = 0;
  order = 0;
  npoint = 0;
  const type_index type = element_type_index(type_name, ierr);
  if (ierr != kor_success) return;
  const descriptor& d = type_descriptors[type];
  family = d.family;
  domain = d.domain;
  order = d.order;
  npoint = d.npoint;
  ierr = kor_success;
}

void quadrature_get_rule(std::string_view type_name, int max_points, int& npoint,
                         array2<double>& xi, array1<double>& weight, int& ierr) {
  if (!arrays_hold(xi, weight, max_points)) {
    npoint = 0;
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  // The capacity handed on is max_points, not the arrays' real size, so columns beyond it in a
  // larger array are not cleared.
  get_rule(type_name, npoint, {xi.data(), weight.data(), max_points}, ierr);
}

void quadrature_get_rule(std::string_view type_name, int max_points, int& npoint,
                         std::span<double> xi, std::span<double> weight, int& ierr) {
  if (!spans_hold(xi, weight, max_points)) {
    npoint = 0;
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  get_rule(type_name, npoint, {xi.data(), weight.data(), max_points}, ierr);
}

void quadrature_get_rule(element_type_code type, int max_points, int& npoint,
                         std::span<double> xi, std::span<double> weight, int& ierr) {
  if (!spans_hold(xi, weight, max_points)) {
    npoint = 0;
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  get_rule(type, npoint, {xi.data(), weight.data(), max_points}, ierr);
}

void quadrature_get_desc_rule(int family, int domain, int order, int max_points, int& npoint,
                              array2<double>& xi, array1<double>& weight, int& ierr) {
  if (!arrays_hold(xi, weight, max_points)) {
    npoint = 0;
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  desc_rule(family, domain, order, npoint, {xi.data(), weight.data(), max_points}, ierr);
}

void quadrature_get_desc_rule(int family, int domain, int order, int max_points, int& npoint,
                              std::span<double> xi, std::span<double> weight, int& ierr) {
  if (!spans_hold(xi, weight, max_points)) {
    npoint = 0;
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  desc_rule(family, domain, order, npoint, {xi.data(), weight.data(), max_points}, ierr);
}

void quadrature_get_count(std::string_view type_name, int& npoint, int& ierr) {
  npoint = element_num_integration_points(type_name);
  if (npoint == 0) {
    error_set(kor_err_mesh, "unsupported element type for quadrature", ierr);
    return;
  }
  ierr = kor_success;
}

void gauss_legendre_1d(int order, std::span<double> points, std::span<double> weights, int& ierr) {
  double g[3];
  double w[3];
  if (!gauss_legendre_table(order, g, w)) {
    error_set(kor_err_internal, "unsupported 1D Gauss order", ierr);
    return;
  }
  // The table has accepted the order, so it is 1 to 3 and the conversion to an unsigned size
  // cannot wrap.
  const auto n = static_cast<std::size_t>(order);
  if (points.size() < n || weights.size() < n) {
    error_set(kor_err_internal, msg_too_small, ierr);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    points[i] = g[i];
    weights[i] = w[i];
  }
  ierr = kor_success;
}

void gauss_legendre_1d(int order, array1<double>& points, array1<double>& weights, int& ierr) {
  gauss_legendre_1d(order, std::span<double>(points.data(), points.size()),
                    std::span<double>(weights.data(), weights.size()), ierr);
}

} // namespace kor
