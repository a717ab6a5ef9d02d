// kor_contact_geometry: the contact facet set and the geometry measured on it:
// facet centres, radii and sliding directions, the oriented master normal and
// the facet gap, the master-plane projection and clipping of a facet pair with
// its overlap area, and the mortar integrals over that overlap.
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
//
// Mortar integrals: the overlap polygon (a triangle, or more points fanned
// from their mean C as C Pk Pk+1) carries the seven-point degree-5 rule on
// each triangle; with Ns, Nm the slave
// and master face shapes at the same plane point,
//   overlap_area = int 1, slave_w(i) = int Ns_i, master_w(i) = int Nm_i,
//   ss_w(i, j) = int Ns_i Ns_j, sm_w(i, j) = int Ns_i Nm_j = ms_w(j, i),
//   mm_w(i, j) = int Nm_i Nm_j.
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
// Points of a full fan: 64 triangles of a 64-point polygon, 7 points each.
inline constexpr int contact_max_mortar_qp = 448;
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

// The explicit run's first contact assembly opens the start check and
// closes it after: meanwhile a closed facet pair deeper than round-off is
// counted (each once) as a start overlap, and a slave deeper than the depth
// limit inside the master's solid element fails its gap (1000, the pair, the
// facets and both depths). Close returns the count, the deepest overlap and
// its contact pair. Outside the check, in an explicit step, a slave past the
// depth limit that was within it a step before at its closing speed and
// still closes fails its gap (4000, the pair, facets, depth, step and a
// penalty that would hold it).
void contact_start_overlaps_open();
int contact_start_overlaps_close(double& deepest, int& pair);

// Half the smaller facet's size (the square root of its area): a slave point
// deeper behind the master than this is no contact of the pair.
double contact_pair_depth_limit(const contact_facet_set& set, int sf, int mf);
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

// ---- Mortar integration -------------------------------------------------------------------

// Integrals over the overlap of one facet pair. Rows index the first-named
// facet's nodes, columns the second's; block (i, j) sits at block_index(i, j).
// Entries beyond the facets' node counts are 0.
struct contact_mortar_weights {
  double overlap_area = 0.0;
  std::array<double, contact_max_face_nodes> slave_w{};
  std::array<double, contact_max_face_nodes> master_w{};
  std::array<double, contact_max_face_nodes * contact_max_face_nodes> ss_w{};
  std::array<double, contact_max_face_nodes * contact_max_face_nodes> sm_w{};
  std::array<double, contact_max_face_nodes * contact_max_face_nodes> ms_w{};
  std::array<double, contact_max_face_nodes * contact_max_face_nodes> mm_w{};

  // 1-based (i, j), column-major.
  static std::size_t block_index(int i, int j) {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(contact_max_face_nodes) * static_cast<std::size_t>(j - 1);
  }
};

// Overlap area, nodal weights and coupling blocks of slave sf on master mf
// (nrm the oriented master normal). Cleared first; a degenerate master or
// no overlap leaves them 0 without error. Failures (5000, the sums so far
// kept): "contact mortar polygon buffer is too small", the basis failures,
// "unsupported contact face node count", "contact triangle mapping is
// singular".
void contact_mortar_integrate(const contact_facet_set& set, int sf, int mf,
                              const contact_vector& nrm, contact_mortar_weights& w, int& ierr);

// The same over the closed mortar points only (gap < closing_gap, or equal
// while touching closes): the stiffness of a facet pair lives where it
// presses. overlap_area is then the closed part of the overlap.
// Where kept holds the pair's overlap (as its weighing measured it), it is
// not clipped again; empty, it is.
void contact_mortar_integrate_closed(const contact_facet_set& set, int sf, int mf,
                                     const contact_vector& nrm, double closing_gap,
                                     contact_mortar_weights& w, int& ierr,
                                     std::span<const contact_overlap_corner> kept = {});

// The gap of a facet pair at every mortar point of its overlap: the slave
// surface's height over the master surface along nrm, each interpolated by
// its face shapes at the point, so that a tilted or rocking slave presses
// harder where it is deeper and the pair carries moments. A point is closed
// where its gap is below closing_gap (at it while touching closes); its
// penetration is then closing_gap - gap: the gap the pressure law closes at
// lies closing_gap above the surface (a multiplier's share, 0 without one).
struct contact_point_load {
  double overlap_area = 0.0; // the whole overlap
  double closed_area = 0.0;  // its closed points'
  double pen_area = 0.0;     // integral of the penetration over the closed points
  double min_gap = 0.0;      // the deepest point's gap (0 without points)
  // Integrals over the closed points of each node's shape, and of its shape
  // times the penetration: the nodal shares of a pressure penalty x
  // penetration + offset are penalty x *_pw + offset x *_w.
  std::array<double, contact_max_face_nodes> slave_w{}, master_w{};
  std::array<double, contact_max_face_nodes> slave_pw{}, master_pw{};
  int qcount = 0;
  // Per point in fan order (entries past qcount are not set): area weight,
  // penetration (0 where open) and whether it is closed.
  std::array<double, contact_max_mortar_qp> qweight;
  std::array<double, contact_max_mortar_qp> qpen;
  std::array<bool, contact_max_mortar_qp> qclosed;
};
// Both facets' shape values at one mortar point: the slave's nodes first,
// then the master's from index contact_max_face_nodes.
using contact_point_shapes = std::array<double, 2 * contact_max_face_nodes>;
// Failures (5000) as contact_mortar_integrate's, and "contact mortar qpoint
// overflow"; a degenerate master or no overlap leaves everything 0. Where
// qshape is given (contact_max_mortar_qp entries), qshape[q] takes the
// shapes at point q, for the points 0..qcount-1. kept as for
// contact_mortar_integrate_closed.
// Where projection is given with kept (the weighing's), the pair is not
// projected again.
struct contact_projection_kept;
void contact_mortar_point_load(const contact_facet_set& set, int sf, int mf,
                               const contact_vector& nrm, double closing_gap,
                               contact_point_load& load, int& ierr,
                               contact_point_shapes* qshape = nullptr,
                               std::span<const contact_overlap_corner> kept = {},
                               const contact_projection_kept* projection = nullptr);

// The candidate test's view of the same points: the overlap area (as
// contact_projected_overlap) and the deepest mortar point's gap; has_points
// false (min_gap 0) where the fan has no point. Failures as
// contact_projected_overlap's and the face shapes'.
void contact_overlap_deepest_gap(const contact_facet_set& set, int sf, int mf,
                                 const contact_vector& nrm, double& overlap_area, double& min_gap,
                                 bool& has_points, int& ierr);

// Weights of the quadrature points of the overlap fan, triangle by triangle
// and point 1..7 within each: qweight[0..qcount-1]. The capacity is max_qp or
// the span's length, whichever is smaller; all of it is zeroed first.
// Failures (5000): "contact mortar point buffer is too small", the basis
// failures, "contact mortar qpoint overflow" once the capacity is filled.
void contact_mortar_point_weights(const contact_facet_set& set, int sf, int mf,
                                  const contact_vector& nrm, int max_qp, int& qcount,
                                  std::span<double> qweight, int& ierr);

// The seven-point rule: barycentric coordinates bary[q] and weights summing to
// 1 (fractions of the triangle's area).
void contact_triangle_quadrature_7(std::array<std::array<double, 3>, 7>& bary,
                                   std::array<double, 7>& qweight);

// Shape values of a face of nface nodes at point; poly holds the face's
// projected nodes in stored order, of which only the corners shape the map.
// 3, 6: barycentric coordinates in corners 1-3 (linear, quadratic); 4, 8:
// (r, s) of the inverse bilinear map of corners 1-4 (bilinear, serendipity).
// shape is zeroed first. 5000 "unsupported contact face node count",
// "contact triangle mapping is singular".
void contact_face_shape(int nface, const contact_polygon& poly, const contact_point& point,
                        std::array<double, contact_max_face_nodes>& shape, int& ierr);

// The inverse of a face's shape map in the master plane, set up once for
// many points: for 4 and 8 nodes the corners' map x = a + e r + f s + g r s,
// whose affine part is inverted in closed form (the whole answer where the
// outline is a parallelogram, g = 0). The bilinear term is then corrected
// for, each coordinate clamped to [-1, 1]: by steps with the affine part's
// inverse where the map is nearly affine (each step cuts the error by at
// least a thousand, so no division is made per point), else by Newton, at
// most 8 steps either way. Without area the answer is (0, 0). Other node
// counts keep nface only.
struct contact_face_map {
  int nface = 0;
  contact_point a{}, e{}, f{}, g{};
  double det0 = 0.0;
  // The affine part's inverse, rows (ir, is); rate bounds by how much a
  // step with it cuts the error (chord: rate <= 1e-3).
  contact_point ir{}, is{};
  double rate = 0.0;
  bool affine = false, chord = false;
  contact_face_map() = default;
  contact_face_map(int nface, const contact_polygon& poly);
  inline void invert(const contact_point& point, double& r, double& s) const;
};

void contact_face_map::invert(const contact_point& point, double& r, double& s) const {
  r = 0.0;
  s = 0.0;
  if (std::fabs(det0) <= contact_tiny) return;
  const double du = point[0] - a[0], dv = point[1] - a[1];
  r = std::clamp(du * ir[0] + dv * ir[1], -1.0, 1.0);
  s = std::clamp(du * is[0] + dv * is[1], -1.0, 1.0);
  if (affine) return;
  for (int iter = 0; iter < 8; ++iter) {
    const double ru = point[0] - (a[0] + e[0] * r + f[0] * s + g[0] * r * s);
    const double rv = point[1] - (a[1] + e[1] * r + f[1] * s + g[1] * r * s);
    double dr = 0.0, ds = 0.0;
    if (chord) {
      dr = ru * ir[0] + rv * ir[1];
      ds = ru * is[0] + rv * is[1];
    } else {
      const double x_r = e[0] + g[0] * s, y_r = e[1] + g[1] * s;
      const double x_s = f[0] + g[0] * r, y_s = f[1] + g[1] * r;
      const double det = x_r * y_s - x_s * y_r;
      if (std::fabs(det) <= contact_tiny) return;
      dr = (ru * y_s - rv * x_s) / det;
      ds = (rv * x_r - ru * y_r) / det;
    }
    r = std::clamp(r + dr, -1.0, 1.0);
    s = std::clamp(s + ds, -1.0, 1.0);
    // Newton has converged when its step was tiny (what is left is far
    // smaller still); a chord step when what it leaves, at most rate times
    // the step, is down to round-off.
    const double step = dr * dr + ds * ds;
    if (chord ? rate * rate * step <= 1e-32 : step <= 1e-24) return;
  }
}

// A facet pair's projection onto the master plane as a route's weighing
// made it: both facets' projected nodes, their heights over the plane and
// their inverse shape maps (ns = 0: nothing kept). The pair's preparation
// in the same assembly takes it with the kept overlap instead of projecting
// again: the same normal and nodes give the same projection, bit for bit.
// Faces of up to contact_kept_face_nodes nodes (3 or 4) keep it.
inline constexpr int contact_kept_face_nodes = 4;
struct contact_projection_kept {
  int ns = 0, nm = 0;
  // The master normal it was made along, and the orientation (master_sign)
  // that turned the facet's normal into it.
  int master_sign = 0;
  contact_vector nrm{};
  std::array<contact_point, contact_kept_face_nodes> slave_nodes, master_nodes;
  std::array<double, contact_kept_face_nodes> slave_h, master_h;
  contact_face_map slave_map, master_map;
};
struct contact_overlap_kept {
  int n = 0; // 0: nothing kept
  std::array<contact_overlap_corner, contact_max_clip> corner;
  contact_projection_kept projection; // where n > 0 and the faces fit it
};

// contact_face_shape with the map of poly set up.
void contact_face_shape(const contact_face_map& map, const contact_polygon& poly,
                        const contact_point& point, std::array<double, contact_max_face_nodes>& shape,
                        int& ierr);

// Barycentric coordinates of p in a, b, c (not clamped). 5000 "contact
// triangle mapping is singular" (all 0) for a triangle without area.
void triangle_barycentric(const contact_point& a, const contact_point& b, const contact_point& c,
                          const contact_point& p, double& l1, double& l2, double& l3, int& ierr);

// (r, s) in [-1, 1]^2 of point in the quadrilateral of the first four points
// of poly (corners at (-1, -1), (1, -1), (1, 1), (-1, 1)), through
// contact_face_map; a point outside ends on the edge.
void quad_inverse_bilinear(const contact_polygon& poly, const contact_point& point, double& r,
                           double& s);

// Unsigned area of the plane triangle a, b, c.
double triangle_area_2d(const contact_point& a, const contact_point& b, const contact_point& c);

} // namespace kor
