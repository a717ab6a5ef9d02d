// kor_contact_geometry: the contact facet set and the geometry measured on it:
// facet centres, radii and sliding directions, the oriented master normal and
// the facet gap, and the master-plane projection and clipping of a facet pair
// with its overlap area. The mortar integrals over that overlap are
// kor_contact_mortar's, the depth and pass-through checks the gap makes
// kor_contact_depth's.
//
// A contact_facet_set holds the current boundary facets of the whole model
// (kor_contact_force builds it once per pair assembly); every routine here
// reads it and writes only its own outputs. All scratch lives on the stack in
// fixed buffers of 64 polygon points, nothing is allocated, and the routines
// may run from any number of threads while the set and the database are not
// written. A failure is recorded through error_set (code 5000 for every
// failure of the geometry) and returned in ierr.
//
// Plane frame of a pair: origin at the master's first node, unit normal nrm
// (the oriented master normal), basis1 along the master's first edge with the
// normal part removed, basis2 = nrm x basis1. The slave is projected along
// nrm onto that plane, so the overlap depends only on the shapes of the two
// facets seen along the normal, not on their distance. Polygons of 6- and
// 8-node facets are their corners (the first 3 or 4 nodes, stored order),
// the outline the face shape map and the facet area use.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/kor_array.hpp"
#include "contact/kor_contact_target.hpp"

namespace kor {

// Points per polygon buffer.
inline constexpr int contact_max_clip = 64;
// Largest node count of a supported contact face.
inline constexpr int contact_max_face_nodes = 8;

using contact_vector = std::array<double, 3>;
using contact_point = std::array<double, 2>; // (u, v) in the master plane

// Calls f(ns, nm) with the node counts of a facet pair as compile-time
// constants (std::integral_constant) for the common pairs of 4- and of
// 3-node faces, else as the ints they are, so that loops over the nodes of
// every mortar point unroll; the arithmetic is the same either way.
template <class F> decltype(auto) contact_with_node_counts(int ns, int nm, F&& f) {
  using four = std::integral_constant<int, 4>;
  using three = std::integral_constant<int, 3>;
  if (ns == 4 && nm == 4) return f(four{}, four{});
  if (ns == 3 && nm == 3) return f(three{}, three{});
  return f(ns, nm);
}

// ---- Facet set ----------------------------------------------------------------

// The current boundary facets of the model, facets 1..nf (rows of the
// boundary-facet table of elements active now, in table order): all of them,
// or only those some facet pair names (the model's kept set). Read-only for
// every routine that receives it.
struct contact_facet_set {
  int nf = 0;
  int boundary_nf = 0;   // boundary facets of the model it was taken from (nf for all)
  int max_nodes = 0;     // largest node count of a facet
  array1<int> facet_id;  // (nf) row in the boundary-facet table
  array1<int> elem_id;   // (nf) external element id
  array1<int> face_id;   // (nf) face number within the element
  array1<int> fnnode;    // (nf) node count: 3, 4, 6 or 8
  array2<int> fconn;     // (max_nodes, nf) external node ids, corners first
  array2<int> frow;      // (max_nodes, nf) node rows of fconn, 0 while not resolved
  array2<double> x;      // (3 max_nodes, nf) current node positions
  array2<double> vnod;   // (3 max_nodes, nf) node velocities
  array2<double> dnod;   // (3 max_nodes, nf) node motion since the implicit increment's start
  bool has_motion = false; // dnod holds an implicit increment's motion
  array2<double> normal; // (3, nf) unit normal out of the element
  array1<double> area;   // (nf)
  array2<double> center; // (3, nf) mean of all node positions
  array1<double> radius; // (nf) largest node distance from center
  // The pair geometry works in the frame of a facet's first node as it lies
  // in the reference configuration, xref: xrel holds each node's position
  // there, (reference position - xref) + displacement, so that large
  // coordinates cancel before the displacements are added, and a rigid
  // translation of the model changes no gap beyond the input's round-off.
  array2<double> xref;   // (3, nf)
  array2<double> xrel;   // (3 max_nodes, nf)

  // Position and velocity of node i (1..fnnode(f)) of facet f.
  const double* node_x(int f, int i) const { return x.col(f) + 3 * (i - 1); }
  const double* node_v(int f, int i) const { return vnod.col(f) + 3 * (i - 1); }
  const double* node_d(int f, int i) const { return dnod.col(f) + 3 * (i - 1); }
  const double* node_rel(int f, int i) const { return xrel.col(f) + 3 * (i - 1); }
};

// Creates every array of the set for nf facets of at most max_nodes nodes,
// zero-filled, and sets nf and max_nodes; false, with the set released, when
// the storage cannot be had.
bool contact_facet_set_allocate(contact_facet_set& set, int nf, int max_nodes);
// Frees every array; nf = max_nodes = 0.
void contact_facet_set_release(contact_facet_set& set);
// center and radius of every facet from its node positions, once per
// assembly: the sphere test reads them for every candidate; and its frame
// (xref, xrel) from the reference positions and displacements of its nodes
// where they are nodes of the model (else from x), with the normal and area
// measured in that frame.
void contact_facet_set_measure(contact_facet_set& set);
// The same for facet f alone.
void contact_facet_measure(contact_facet_set& set, int f);

// ---- Facet quantities ------------------------------------------------------------

// Means of the positions and of the velocities of all fnnode(idx) nodes.
void facet_center_velocity(const contact_facet_set& set, int idx, contact_vector& center,
                           contact_vector& vel_center);
// Largest distance of a node of facet idx from center; 0 without nodes.
double facet_radius_value(const contact_facet_set& set, int idx, const contact_vector& center);

// Sliding of slave sf on master mf: vt = dv - normal (normal . dv) with dv
// the difference of their mean node velocities; tdir = vt / |vt| and vt_norm
// = |vt|, or both 0 when |vt| <= contact_tiny.
void contact_tangent_direction(const contact_facet_set& set, int sf, int mf,
                               const contact_vector& normal, contact_vector& tdir, double& vt_norm);

// While on, a facet pair exactly touching (gap 0) is weighed like a
// penetrating one, so that the candidate test counts it closed: the tangent
// assembly turns it on around its routes (stiffness present, no force), the
// force assembly never does. Set only on the thread of control, between
// parallel loops.
void contact_set_touching_closes(bool on);
bool contact_touching_closes();

// ---- Oriented normal and gap --------------------------------------------------------

// raw / |raw|. 5000 "contact pair master facet normal is zero" when |raw| <=
// contact_tiny; the result is then raw unchanged.
contact_vector normalized_contact_normal(const contact_vector& raw, int& ierr);
// raw reversed for master_sign < 0, made unit; failures as above.
contact_vector sign_oriented_contact_normal(const contact_vector& raw, int master_sign,
                                            int& ierr);
// The master normal as the master target sees the facet: reversed where the
// matching surface item names the facet's negative side ("SNEG").
contact_vector surface_oriented_contact_normal(const contact_vector& raw, int elem_ext,
                                               int face_ext, std::string_view target, int& ierr);

// -1 where the master target of pair names facet mf "SNEG", else +1.
int pair_master_normal_sign(int pair, const contact_facet_set& set, int mf);
// The normal of master mf as contact pair `pair` sees it: its master target's
// orientation of the facet normal, made unit. Failures as above.
contact_vector pair_oriented_master_normal(int pair, const contact_facet_set& set, int mf,
                                           int& ierr);

// Gap and normal velocity of slave sf on master mf of contact pair `pair`,
// along the oriented master normal n: vn = (v_s - v_m) . n of the centre
// velocities; gap = (c_s - c_m) . n of the centres while no mortar point can
// be closed, else the gap of the deepest mortar point of the overlap
// (contact_overlap_deepest_gap); negative gap = penetration. pair_weight is
// the projected overlap area of a closed pair (gap below the pair's closing
// gap, contact_pair_closing_gap: 0 without a multiplier): 0 otherwise; for a
// penetration deeper than the depth limit (contact_pair_depth_limit) or a
// positive search distance, or without overlap (area <= contact_tiny), gap =
// 0 and pair_weight = 0. Failures: those of the normal (gap and vn not
// written) and of the overlap.
void pair_contact_gap(int pair, const contact_facet_set& set, int sf, int mf, double& gap,
                      double& vn, double& pair_weight, int& ierr);
// The gap at which a mortar point of pair closes: multiplier / penalty, so
// that penalty x (closing gap - gap) is the pressure law's penalty x
// penetration + multiplier; 0 without a multiplier. Without a penalty the
// gap is 0 and offset returns the multiplier (else 0).
double contact_pair_closing_gap(int pair, double& offset);

// What a caller makes of the gap: its value (the deepest mortar point's),
// or only the decision it leads to (closed, weighed, within the depth limit
// and the search distance), as a route's candidate test does. For a
// decision, a pair whose deepest corner of the overlap is already closed,
// and whose nodes' heights keep every other point within the depth limit
// and the search distance, is decided by its corners: gap is then the
// deepest corner's, pair_weight and every outcome the same as the value's.
enum class contact_gap_need { value, decision };
struct contact_overlap_kept;
// The same with the master normal's orientation given (master_sign -1 where
// the master target names the facet "SNEG", else +1), as the search loops
// know it from the pair's membership. Where kept is given, it takes the
// pair's clipped overlap and corner gaps when they were measured (n = 0
// otherwise). Where slave_velocity is given it is the slave's mean node
// velocity (facet_center_velocity's), taken once for all its candidates.
void pair_contact_gap(int pair, const contact_facet_set& set, int sf, int mf, int master_sign,
                      double& gap, double& vn, double& pair_weight, int& ierr,
                      contact_gap_need need = contact_gap_need::value,
                      contact_overlap_kept* kept = nullptr,
                      const contact_vector* slave_velocity = nullptr);

// ---- Master-plane projection and clipping ---------------------------------------------

// Up to contact_max_clip points in the master plane; p[0..n-1] are set (the
// rest is left uninitialised: the buffers live on the stack of hot loops).
struct contact_polygon {
  std::array<contact_point, contact_max_clip> p;
  int n = 0;
};

// The corners of a facet pair's clipped overlap in the master's plane frame
// and the gap at each, as a route's weighing measured them. The pair's
// preparation in the same assembly (its nodes have not moved since) takes
// them instead of clipping and measuring the corners again: the same
// projection gives the same polygon and gaps, bit for bit.
struct contact_overlap_corner {
  contact_point p;
  double gap = 0.0;
};

// basis1, basis2 of the plane of master mf with normal nrm. t = x2 - x1 (0
// for a one-node facet) without its nrm part; when that vanishes, the x axis
// (or the y axis where |nrm_1| >= 0.9) without its nrm part. 5000 "contact
// clipping basis is singular" (no in-plane direction), "contact clipping
// basis has zero binormal" (|nrm x basis1| <= contact_tiny).
void contact_build_basis(const contact_facet_set& set, int mf, const contact_vector& nrm,
                         contact_vector& basis1, contact_vector& basis2, int& ierr);

// Signed area, positive counter-clockwise; 0 below 3 points.
double polygon_signed_area(const contact_polygon& poly);

// Inline, since the projection clips every listed pair of a step through
// them.
// p lies on the inner side of the edge a-b of a polygon of orientation
// orient_area, or within 1e-12 (cross product, length squared) of its line.
inline bool clip_point_inside(const contact_point& p, const contact_point& a,
                              const contact_point& b, double orient_area) {
  const double c = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
  return orient_area >= 0.0 ? c >= -1e-12 : c <= 1e-12;
}

// Where p0-p1 crosses the line a-b, clamped to the segment; the midpoint for
// parallel lines.
inline contact_point clip_line_intersection(const contact_point& p0, const contact_point& p1,
                                            const contact_point& a, const contact_point& b) {
  const double du = p1[0] - p0[0], dv = p1[1] - p0[1];
  const double eu = b[0] - a[0], ev = b[1] - a[1];
  const double den = eu * dv - ev * du;
  if (std::fabs(den) <= contact_tiny) return {0.5 * (p0[0] + p1[0]), 0.5 * (p0[1] + p1[1])};
  double t = (eu * (a[1] - p0[1]) - ev * (a[0] - p0[0])) / den;
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  return {p0[0] + t * du, p0[1] + t * dv};
}

// Appends point unless the buffer is full or point is within squared distance
// 1e-24 of the last point.
inline void clip_append_point(const contact_point& point, contact_polygon& poly) {
  if (poly.n >= contact_max_clip) return;
  if (poly.n > 0) {
    const contact_point& last = poly.p[static_cast<std::size_t>(poly.n - 1)];
    const double du = point[0] - last[0], dv = point[1] - last[1];
    if (du * du + dv * dv <= 1e-24) return;
  }
  poly.p[static_cast<std::size_t>(poly.n)] = point;
  ++poly.n;
}

// One Sutherland-Hodgman step: the part of poly_in on the inner side of a-b.
inline void clip_polygon_halfplane(const contact_polygon& poly_in, const contact_point& a,
                                   const contact_point& b, double orient_area,
                                   contact_polygon& poly_out) {
  poly_out.n = 0;
  if (poly_in.n <= 0) return;
  const contact_point* prev = &poly_in.p[static_cast<std::size_t>(poly_in.n - 1)];
  bool prev_inside = clip_point_inside(*prev, a, b, orient_area);
  for (int i = 0; i < poly_in.n; ++i) {
    const contact_point& cur = poly_in.p[static_cast<std::size_t>(i)];
    const bool cur_inside = clip_point_inside(cur, a, b, orient_area);
    if (cur_inside) {
      if (!prev_inside) clip_append_point(clip_line_intersection(*prev, cur, a, b), poly_out);
      clip_append_point(cur, poly_out);
    } else if (prev_inside) {
      clip_append_point(clip_line_intersection(*prev, cur, a, b), poly_out);
    }
    prev = &cur;
    prev_inside = cur_inside;
  }
}

// Area of the projection of slave sf onto master mf along nrm, clipped by the
// master outline. 0 without error for a degenerate master or no overlap.
// 5000 "contact clipping polygon buffer is too small" (a facet of more than
// 64 nodes) and the basis failures; overlap_area is then 0.
void contact_projected_overlap(const contact_facet_set& set, int sf, int mf,
                               const contact_vector& nrm, double& overlap_area, int& ierr);

} // namespace kor
