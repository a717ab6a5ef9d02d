// kor_quadrature: the integration rule of every element type.
//
// A type maps to a descriptor (family, domain, order, point count); the
// descriptor becomes points and weights by a tensor product of a 1-D rule
// (quadrilateral, hexahedron) or by a fixed symmetric simplex rule (triangle,
// tetrahedron). The point order returned here is the order of an element's
// integration points everywhere in the program.
//
// Natural domains and weight sums: square [-1,1]^2 (4), cube [-1,1]^3 (8),
// triangle r,s >= 0, r+s <= 1 (1/2), tetrahedron r,s,t >= 0, r+s+t <= 1 (1/6).
//
// Output: xi(k, p) = natural coordinate k (r, s, t) of point p, 3 rows by
// max_points columns, column-major; weight(p). Columns and weights beyond the
// point count are 0, and so is t on 2-D domains. The caller owns the arrays and
// states their capacity in max_points; nothing here allocates, so the rules can
// be fetched inside element loops (from array2/array1 allocated once, or from
// stack storage through the span forms: xi then holds 3*max_points reals,
// point p at xi[3(p-1)] .. xi[3(p-1)+2]).
//
// No state: pure functions of their arguments.
#pragma once

#include <span>
#include <string_view>

#include "base/kor_array.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

inline constexpr int quad_family_gauss_legendre = 1;
inline constexpr int quad_family_gauss_lobatto = 2;
inline constexpr int quad_family_newton_cotes_closed = 3;
inline constexpr int quad_family_simplex_symmetric = 4;

inline constexpr int quad_domain_triangle = 1;
inline constexpr int quad_domain_quadrilateral = 2;
inline constexpr int quad_domain_tetrahedron = 3;
inline constexpr int quad_domain_hexahedron = 4;

// Most points of any element type's rule (C3D20): enough capacity for every type.
inline constexpr int quad_max_element_points = 27;

// Rule of an element type (name of any case, leading/trailing blanks allowed).
// Fails 2000 for an unknown type, 9000 when max_points < npoint (npoint still
// reports the needed count, xi and weight untouched) or when the arrays hold
// fewer than max_points points.
void quadrature_get_rule(std::string_view type_name, int max_points, int& npoint,
                         array2<double>& xi, array1<double>& weight, int& ierr);
void quadrature_get_rule(std::string_view type_name, int max_points, int& npoint,
                         std::span<double> xi, std::span<double> weight, int& ierr);
// The same for a type code, as the element loops hold them (2000
// "unsupported Abaqus element type" for elem_type_unknown).
void quadrature_get_rule(element_type_code type, int max_points, int& npoint,
                         std::span<double> xi, std::span<double> weight, int& ierr);

// Descriptor of an element type; all four outputs are 0 unless it succeeds.
void quadrature_get_descriptor(std::string_view type_name, int& family, int& domain, int& order,
                               int& npoint, int& ierr);

// Rule of any descriptor, including the Gauss-Lobatto and closed Newton-Cotes
// families that no element type uses. Clears xi and weight over the capacity
// first.
void quadrature_get_desc_rule(int family, int domain, int order, int max_points, int& npoint,
                              array2<double>& xi, array1<double>& weight, int& ierr);
void quadrature_get_desc_rule(int family, int domain, int order, int max_points, int& npoint,
                              std::span<double> xi, std::span<double> weight, int& ierr);

// Point count of an element type (0 and 2000 for an unknown type).
void quadrature_get_count(std::string_view type_name, int& npoint, int& ierr);

// 1-D Gauss-Legendre rule of order 1..3 on [-1,1], points increasing, into the
// first order entries of points and weights.
void gauss_legendre_1d(int order, array1<double>& points, array1<double>& weights, int& ierr);
void gauss_legendre_1d(int order, std::span<double> points, std::span<double> weights, int& ierr);

} // namespace kor
