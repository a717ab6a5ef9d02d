// kor_contact_mortar: the mortar integration over the overlap of a facet
// pair: the mortar integrals and the point load of a pair, the deepest
// mortar point's gap, the weights of the points, the quadrature rule and
// the face shapes with their inverse maps, and what a route's weighing keeps
// of a pair's overlap and projection for its preparation. The points of two
// 4-node faces go through lane kernels (base/kor_lanes.hpp).
//
// Every routine reads the facet set (kor_contact_geometry) and writes only
// its own outputs, from the stack, without allocating; they may run from
// any number of threads while the set and the database are not written.
// Failures are recorded through error_set (code 5000) and returned in ierr.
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

#include "contact/kor_contact_geometry.hpp"

namespace kor {

// Points of a full fan: 64 triangles of a 64-point polygon, 7 points each.
inline constexpr int contact_max_mortar_qp = 448;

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
