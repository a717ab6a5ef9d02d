#include "contact/kor_contact_geometry.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_lanes.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_text.hpp"
#include "base/kor_vector3.hpp"
#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_status.hpp"
#include "coupling/kor_coupling.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// x / n for a count n: by the exact reciprocal where n is 2, 4 or 8 (the
// same bits as the division, without its latency), else divided.
double over_count(double x, int n) {
  switch (n) {
  case 2:
    return x * 0.5;
  case 4:
    return x * 0.25;
  case 8:
    return x * 0.125;
  default:
    return x / n;
  }
}

// Whether a gap of exactly 0 is weighed as closed (the tangent assembly).
bool touching_closes = false;

double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double norm3(const double* a) {
  return std::sqrt(dot3(a, a));
}

// Points of the outline a facet of nnode nodes is clipped by: the corners of
// a 6- or 8-node face, every node otherwise.
int outline_point_count(int nnode) {
  if (nnode == 6) return 3;
  if (nnode == 8) return 4;
  return nnode;
}

// Node i of facet f in the frame of facet g: (xref_f - xref_g) + xrel_f_i,
// the reference origins' difference taken before the displacements enter.
void node_in_frame(const contact_facet_set& set, int f, int i, int g, double* p) {
  const double* r = set.node_rel(f, i);
  if (f == g) {
    for (int d = 0; d < 3; ++d)
      p[d] = r[d];
    return;
  }
  const double* a = set.xref.col(f);
  const double* b = set.xref.col(g);
  for (int d = 0; d < 3; ++d)
    p[d] = (a[d] - b[d]) + r[d];
}

// The master-plane frame of one facet pair, its origin in the master's frame.
struct plane_frame {
  contact_vector origin{};
  contact_vector basis1{};
  contact_vector basis2{};
};

// Plane coordinates of a point given by its offset d from the frame's origin.
contact_point plane_coordinates(const plane_frame& frame, const double* d) {
  return {dot3(d, frame.basis1.data()), dot3(d, frame.basis2.data())};
}

// Projected nodes of both facets and their overlap polygon.
struct pair_projection {
  contact_polygon slave_nodes;  // every slave node, stored order
  contact_polygon master_nodes; // every master node, stored order
  contact_polygon overlap;      // n = 0: no overlap (or a degenerate master)
  // Height of every node over the master plane along nrm, stored order: a
  // surface point's height is the same shape-weighted sum of them.
  std::array<double, contact_max_clip> slave_h;
  std::array<double, contact_max_clip> master_h;
  // The inverse shape maps of both facets, set up once for all their points.
  contact_face_map slave_map, master_map;
};

// Whether the boxes of the first na points of a and nb of b lie apart by more
// than round-off (1e-12 of their extent) along a plane axis.
bool outlines_apart(const contact_polygon& a, int na, const contact_polygon& b, int nb) {
  if (na <= 0 || nb <= 0) return false;
  for (std::size_t d = 0; d < 2; ++d) {
    double alo = a.p[0][d], ahi = alo, blo = b.p[0][d], bhi = blo;
    for (int i = 1; i < na; ++i) {
      alo = std::min(alo, a.p[static_cast<std::size_t>(i)][d]);
      ahi = std::max(ahi, a.p[static_cast<std::size_t>(i)][d]);
    }
    for (int i = 1; i < nb; ++i) {
      blo = std::min(blo, b.p[static_cast<std::size_t>(i)][d]);
      bhi = std::max(bhi, b.p[static_cast<std::size_t>(i)][d]);
    }
    const double room = 1e-12 * (std::max(ahi, bhi) - std::min(alo, blo));
    if (blo > ahi + room || alo > bhi + room) return true;
  }
  return false;
}

// The master-plane projection and clipping shared by the overlap area and the
// mortar operations; only the buffer message differs between them. Where
// slave_in_frame is given it holds the slave's nodes in the master's frame
// (node_in_frame), as the gap has them already.
void project_and_clip(const contact_facet_set& set, int sf, int mf, const contact_vector& nrm,
                      std::string_view buffer_message, pair_projection& out, int& ierr,
                      std::span<const contact_overlap_corner> kept = {},
                      const contact_projection_kept* projection = nullptr,
                      const contact_vector* slave_in_frame = nullptr) {
  assert(set.fnnode.in_range(sf) && set.fnnode.in_range(mf));
  out.slave_nodes.n = 0;
  out.master_nodes.n = 0;
  out.overlap.n = 0;
  const int ns = set.fnnode(sf);
  const int nm = set.fnnode(mf);
  if (ns > contact_max_clip || nm > contact_max_clip) {
    error_set(kor_err_coupling, buffer_message, ierr);
    return;
  }
  if (projection != nullptr && projection->ns == ns && projection->nm == nm && kept.size() >= 3 &&
      kept.size() <= static_cast<std::size_t>(contact_max_clip)) {
    // The weighing's projection and clipping of the same pair.
    for (int i = 0; i < ns; ++i) {
      const auto k = static_cast<std::size_t>(i);
      out.slave_nodes.p[k] = projection->slave_nodes[k];
      out.slave_h[k] = projection->slave_h[k];
    }
    for (int i = 0; i < nm; ++i) {
      const auto k = static_cast<std::size_t>(i);
      out.master_nodes.p[k] = projection->master_nodes[k];
      out.master_h[k] = projection->master_h[k];
    }
    out.slave_nodes.n = ns;
    out.master_nodes.n = nm;
    out.slave_map = projection->slave_map;
    out.master_map = projection->master_map;
    out.overlap.n = static_cast<int>(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
      out.overlap.p[i] = kept[i].p;
    ierr = kor_success;
    return;
  }
  plane_frame frame;
  contact_build_basis(set, mf, nrm, frame.basis1, frame.basis2, ierr);
  if (ierr != 0) return;
  // Everything in the master's frame, from its first node.
  if (nm >= 1) {
    const double* x1 = set.node_rel(mf, 1);
    frame.origin = {x1[0], x1[1], x1[2]};
  }
  for (int i = 1; i <= nm; ++i) {
    const double* xm = set.node_rel(mf, i);
    const double d[3] = {xm[0] - frame.origin[0], xm[1] - frame.origin[1], xm[2] - frame.origin[2]};
    out.master_h[static_cast<std::size_t>(i - 1)] = dot3(d, nrm.data());
    out.master_nodes.p[static_cast<std::size_t>(i - 1)] = plane_coordinates(frame, d);
  }
  out.master_nodes.n = nm > 0 ? nm : 0;
  for (int i = 1; i <= ns; ++i) {
    // q - origin = d - nrm (d . nrm): the slave node moved onto the plane.
    double xs[3];
    if (slave_in_frame != nullptr) {
      const contact_vector& x = slave_in_frame[i - 1];
      xs[0] = x[0];
      xs[1] = x[1];
      xs[2] = x[2];
    } else {
      node_in_frame(set, sf, i, mf, xs);
    }
    const double d[3] = {xs[0] - frame.origin[0], xs[1] - frame.origin[1], xs[2] - frame.origin[2]};
    const double h = dot3(d, nrm.data());
    out.slave_h[static_cast<std::size_t>(i - 1)] = h;
    const double q[3] = {d[0] - nrm[0] * h, d[1] - nrm[1] * h, d[2] - nrm[2] * h};
    out.slave_nodes.p[static_cast<std::size_t>(i - 1)] = plane_coordinates(frame, q);
  }
  out.slave_nodes.n = ns > 0 ? ns : 0;
  // The outlines: the corners of 6- and 8-node faces, every node otherwise.
  const int m = outline_point_count(out.master_nodes.n);
  ierr = kor_success;
  if (outlines_apart(out.master_nodes, m, out.slave_nodes, outline_point_count(out.slave_nodes.n)))
    return; // no overlap: the clipping would find none
  out.master_map = contact_face_map(nm, out.master_nodes);
  out.slave_map = contact_face_map(ns, out.slave_nodes);

  contact_polygon& clipped = out.overlap;
  if (kept.size() >= 3 && kept.size() <= static_cast<std::size_t>(contact_max_clip)) {
    // The weighing's clipping of the same projection.
    clipped.n = static_cast<int>(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
      clipped.p[i] = kept[i].p;
    return;
  }
  clipped.n = m;
  for (int i = 0; i < m; ++i)
    clipped.p[static_cast<std::size_t>(i)] = out.master_nodes.p[static_cast<std::size_t>(i)];
  const double orient_area = polygon_signed_area(clipped);
  clipped.n = 0;
  ierr = kor_success;
  if (std::fabs(orient_area) <= contact_tiny) return; // degenerate master: no overlap

  // Clip the slave outline by each master edge in turn, between two buffers;
  // the last clip writes into out.overlap.
  contact_polygon scratch;
  contact_polygon* from = (m % 2 == 0) ? &clipped : &scratch;
  contact_polygon* to = (m % 2 == 0) ? &scratch : &clipped;
  from->n = outline_point_count(out.slave_nodes.n);
  for (int i = 0; i < from->n; ++i)
    from->p[static_cast<std::size_t>(i)] = out.slave_nodes.p[static_cast<std::size_t>(i)];
  for (int i = 0; i < m; ++i) {
    const contact_point& a = out.master_nodes.p[static_cast<std::size_t>(i)];
    const contact_point& b = out.master_nodes.p[static_cast<std::size_t>(i + 1 < m ? i + 1 : 0)];
    clip_polygon_halfplane(*from, a, b, orient_area, *to);
    if (to->n < 3) {
      clipped.n = 0;
      return;
    }
    std::swap(from, to);
  }
}

// The seven-point degree-5 rule on a triangle (Radon), 15 digits.
constexpr double third = 1.0 / 3.0;
constexpr double qa1 = 0.470142064105115;
constexpr double qa2 = 0.05971587178977;
constexpr double qb1 = 0.101286507323456;
constexpr double qb2 = 0.797426985353087;
constexpr double qwa = 0.132394152788506;
constexpr double qwb = 0.125939180544827;
constexpr double rule_bary[7][3] = {{third, third, third}, {qa1, qa1, qa2}, {qa1, qa2, qa1},
                                    {qa2, qa1, qa1},       {qb1, qb1, qb2}, {qb1, qb2, qb1},
                                    {qb2, qb1, qb1}};
constexpr double rule_weight[7] = {0.225, qwa, qwa, qwa, qwb, qwb, qwb};

// Calls tri(p1, pk, pk1, area) for every triangle with area of the fan of
// poly, in fan order, until it returns nonzero. A triangle is its own fan; a
// polygon of more points is fanned from the mean of its points, triangle
// (centre, Pk, Pk+1) for k = 1..n: a facet turned about its middle has its
// slip's kink (the axis) at a corner of every triangle, not on a diagonal
// through it, where the rule would miss the slip's integral by some per
// cent.
template <class Triangle> int for_each_fan_triangle(const contact_polygon& poly, Triangle&& tri) {
  const auto triangle = [&](const contact_point& p1, const contact_point& pk,
                            const contact_point& pk1) {
    const double a = triangle_area_2d(p1, pk, pk1);
    if (a <= contact_tiny) return 0;
    return tri(p1, pk, pk1, a);
  };
  if (poly.n < 3) return 0;
  if (poly.n == 3) return triangle(poly.p[0], poly.p[1], poly.p[2]);
  contact_point centre{0.0, 0.0};
  for (int k = 0; k < poly.n; ++k) {
    centre[0] += poly.p[static_cast<std::size_t>(k)][0];
    centre[1] += poly.p[static_cast<std::size_t>(k)][1];
  }
  centre[0] = over_count(centre[0], poly.n);
  centre[1] = over_count(centre[1], poly.n);
  for (int k = 0; k < poly.n; ++k) {
    const int status = triangle(centre, poly.p[static_cast<std::size_t>(k)],
                                poly.p[static_cast<std::size_t>(k + 1 < poly.n ? k + 1 : 0)]);
    if (status != 0) return status;
  }
  return 0;
}

// Calls visit(point, dA) for every quadrature point of the fan of poly, in
// fan order; stops at the first nonzero status visit returns.
template <class Visit> int for_each_fan_point(const contact_polygon& poly, Visit&& visit) {
  return for_each_fan_triangle(poly, [&](const contact_point& p1, const contact_point& pk,
                                         const contact_point& pk1, double a) {
    for (int q = 0; q < 7; ++q) {
      const double* b = rule_bary[q];
      const contact_point point = {b[0] * p1[0] + b[1] * pk[0] + b[2] * pk1[0],
                                   b[0] * p1[1] + b[1] * pk[1] + b[2] * pk1[1]};
      const int status = visit(point, rule_weight[q] * a);
      if (status != 0) return status;
    }
    return 0;
  });
}

} // namespace

// ---- Facet set ----------------------------------------------------------------

bool contact_facet_set_allocate(contact_facet_set& set, int nf, int max_nodes) {
  contact_facet_set_release(set);
  const std::size_t n = static_cast<std::size_t>(nf > 0 ? nf : 0);
  const std::size_t m = static_cast<std::size_t>(max_nodes > 0 ? max_nodes : 0);
  // In the order the pair assembly obtains them.
  const bool obtained = array_obtain([&] {
    set.facet_id.allocate(n);
    set.elem_id.allocate(n);
    set.face_id.allocate(n);
    set.fnnode.allocate(n);
    set.fconn.allocate(m, n);
    set.frow.allocate(m, n);
    set.x.allocate(3 * m, n);
    set.vnod.allocate(3 * m, n);
    set.dnod.allocate(3 * m, n);
    set.normal.allocate(3, n);
    set.center.allocate(3, n);
    set.xref.allocate(3, n);
    set.xrel.allocate(3 * m, n);
    set.area.allocate(n);
    set.radius.allocate(n);
  });
  if (!obtained) {
    contact_facet_set_release(set);
    return false;
  }
  set.nf = set.boundary_nf = static_cast<int>(n);
  set.max_nodes = static_cast<int>(m);
  return true;
}

void contact_facet_set_release(contact_facet_set& set) {
  set.nf = set.boundary_nf = 0;
  set.max_nodes = 0;
  set.facet_id.release();
  set.elem_id.release();
  set.face_id.release();
  set.fnnode.release();
  set.fconn.release();
  set.frow.release();
  set.x.release();
  set.vnod.release();
  set.dnod.release();
  set.has_motion = false;
  set.normal.release();
  set.area.release();
  set.center.release();
  set.radius.release();
  set.xref.release();
  set.xrel.release();
}

namespace {

// The model node of node i of facet f, 0 unless the set names a node of the
// model with reference coordinates.
int facet_model_node(const contact_facet_set& set, int f, int i) {
  if (!set.frow.has_storage() || !db.node_table.coord0.has_storage()) return 0;
  const int node = set.frow(i, f);
  if (node < 1 || node > db.nnode || static_cast<std::size_t>(node) > db.node_table.coord0.ncol())
    return 0;
  const array1<int>& ids = db.node_table.node_id_ext;
  return ids.in_range(node) && ids(node) == set.fconn(i, f) ? node : 0;
}

// xref and xrel of facet f; where every node is a model node, also its
// normal and area measured in that frame (kept as they are should that fail).
void facet_frame_measure(contact_facet_set& set, int f) {
  const int n = set.fnnode(f);
  if (n <= 0) return;
  std::array<int, contact_max_face_nodes> nodes{};
  bool model = n <= contact_max_face_nodes;
  for (int i = 1; model && i <= n; ++i)
    model = (nodes[static_cast<std::size_t>(i - 1)] = facet_model_node(set, f, i)) != 0;
  double* ref = set.xref.col(f);
  if (!model) {
    const double* x1 = set.node_x(f, 1);
    for (int d = 0; d < 3; ++d)
      ref[d] = x1[d];
    for (int i = 1; i <= n; ++i) {
      const double* x = set.node_x(f, i);
      double* r = set.xrel.col(f) + 3 * (i - 1);
      for (int d = 0; d < 3; ++d)
        r[d] = x[d] - ref[d];
    }
    return;
  }
  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  const int ncol = dof_id.has_storage() ? static_cast<int>(dof_id.ncol()) : 0;
  for (int d = 1; d <= 3; ++d)
    ref[d - 1] = x0(d, nodes[0]);
  face_coords coords{};
  for (int i = 1; i <= n; ++i) {
    const int node = nodes[static_cast<std::size_t>(i - 1)];
    double* r = set.xrel.col(f) + 3 * (i - 1);
    for (int d = 1; d <= 3; ++d) {
      const int eq = node <= ncol ? dof_id(d, node) : 0;
      const double disp = eq > 0 && u.in_range(eq) ? u(eq) : 0.0;
      r[d - 1] = (x0(d, node) - ref[d - 1]) + disp;
      if (i <= 8) coords[static_cast<std::size_t>(3 * (i - 1) + d - 1)] = r[d - 1];
    }
  }
  face_vector normal{};
  double area = 0.0;
  bool valid = false;
  face_geometry_safe(n, coords, normal, area, valid);
  if (!valid) return;
  for (int d = 1; d <= 3; ++d)
    set.normal(d, f) = normal[static_cast<std::size_t>(d - 1)];
  set.area(f) = area;
}

// The mean of facet f's node vectors (node_x or node_v): summed in node
// order, each component divided once by the node count; 0 without nodes.
contact_vector facet_node_mean(const contact_facet_set& set, int f,
                               const double* (contact_facet_set::*node)(int, int) const) {
  contact_vector m{0.0, 0.0, 0.0};
  const int n = set.fnnode(f);
  if (n <= 0) return m;
  for (int i = 1; i <= n; ++i) {
    const double* x = (set.*node)(f, i);
    for (std::size_t d = 0; d < 3; ++d)
      m[d] += x[d];
  }
  for (std::size_t d = 0; d < 3; ++d)
    m[d] = over_count(m[d], n);
  return m;
}

} // namespace

void contact_facet_measure(contact_facet_set& set, int f) {
  facet_frame_measure(set, f);
  // The centre alone: this runs for every facet and assembly.
  const contact_vector c = facet_node_mean(set, f, &contact_facet_set::node_x);
  for (int d = 1; d <= 3; ++d)
    set.center(d, f) = c[static_cast<std::size_t>(d - 1)];
  set.radius(f) = facet_radius_value(set, f, c);
}

void contact_facet_set_measure(contact_facet_set& set) {
  // Each facet writes its own entries only.
  const int nf = set.nf;
#pragma omp parallel for schedule(static) if (static_cast<std::size_t>(nf) >= parallel_min_rows())
  for (int f = 1; f <= nf; ++f)
    contact_facet_measure(set, f);
}

// ---- Facet quantities ------------------------------------------------------------

void facet_center_velocity(const contact_facet_set& set, int idx, contact_vector& center,
                           contact_vector& vel_center) {
  center = facet_node_mean(set, idx, &contact_facet_set::node_x);
  vel_center = facet_node_mean(set, idx, &contact_facet_set::node_v);
}

double facet_radius_value(const contact_facet_set& set, int idx, const contact_vector& center) {
  double largest = 0.0;
  for (int i = 1; i <= set.fnnode(idx); ++i) {
    const double* x = set.node_x(idx, i);
    const double d[3] = {x[0] - center[0], x[1] - center[1], x[2] - center[2]};
    const double r = norm3(d);
    if (r > largest) largest = r;
  }
  return largest;
}

void contact_tangent_direction(const contact_facet_set& set, int sf, int mf,
                               const contact_vector& normal, contact_vector& tdir,
                               double& vt_norm) {
  contact_vector cs{}, vs{}, cm{}, vm{};
  facet_center_velocity(set, sf, cs, vs);
  facet_center_velocity(set, mf, cm, vm);
  const double dv[3] = {vs[0] - vm[0], vs[1] - vm[1], vs[2] - vm[2]};
  const double dn = dot3(normal.data(), dv);
  const double vt[3] = {dv[0] - normal[0] * dn, dv[1] - normal[1] * dn, dv[2] - normal[2] * dn};
  const double len = norm3(vt);
  if (len > contact_tiny) {
    tdir = {vt[0] / len, vt[1] / len, vt[2] / len};
    vt_norm = len;
  } else {
    tdir = {0.0, 0.0, 0.0};
    vt_norm = 0.0;
  }
}

void contact_set_touching_closes(bool on) {
  touching_closes = on;
}

bool contact_touching_closes() {
  return touching_closes;
}

// ---- Oriented normal and gap --------------------------------------------------------

contact_vector normalized_contact_normal(const contact_vector& raw, int& ierr) {
  const double len = norm3(raw.data());
  if (len <= contact_tiny) {
    error_set(kor_err_coupling, "contact pair master facet normal is zero", ierr);
    return raw;
  }
  ierr = kor_success;
  return {raw[0] / len, raw[1] / len, raw[2] / len};
}

contact_vector sign_oriented_contact_normal(const contact_vector& raw, int master_sign,
                                            int& ierr) {
  const double sign = master_sign < 0 ? -1.0 : 1.0;
  return normalized_contact_normal({raw[0] * sign, raw[1] * sign, raw[2] * sign}, ierr);
}

contact_vector surface_oriented_contact_normal(const contact_vector& raw, int elem_ext,
                                               int face_ext, std::string_view target, int& ierr) {
  return sign_oriented_contact_normal(raw, facet_surface_normal_sign(elem_ext, face_ext, target),
                                      ierr);
}

int pair_master_normal_sign(int pair, const contact_facet_set& set, int mf) {
  std::string_view slave_target, master_target;
  contact_pair_targets(pair, slave_target, master_target);
  return facet_surface_normal_sign(set.elem_id(mf), set.face_id(mf), master_target);
}

contact_vector pair_oriented_master_normal(int pair, const contact_facet_set& set, int mf,
                                           int& ierr) {
  const double* raw = set.normal.col(mf);
  return sign_oriented_contact_normal({raw[0], raw[1], raw[2]},
                                      pair_master_normal_sign(pair, set, mf), ierr);
}

void pair_contact_gap(int pair, const contact_facet_set& set, int sf, int mf, double& gap,
                      double& vn, double& pair_weight, int& ierr) {
  pair_contact_gap(pair, set, sf, mf, pair_master_normal_sign(pair, set, mf), gap, vn,
                   pair_weight, ierr);
}

namespace {

// Lowest slave node above the highest master node, along n: no point of two
// faces whose shapes stay within [0, 1] over them (3 and 4 nodes) lies
// deeper, so a positive value means no point can be closed. Quadratic faces
// bulge past their nodes: -infinity (always measure them). size takes the
// larger of the two heights' sizes, the scale of the bound's round-off.
// xs holds the slave's nodes in the master's frame (node_in_frame).
double node_height_bound(const contact_facet_set& set, int sf, int mf, const double* n,
                         const contact_vector* xs, double& size) {
  size = 0.0;
  const int ns = set.fnnode(sf), nm = set.fnnode(mf);
  if (ns > 4 || nm > 4 || ns < 1 || nm < 1) return -1.7976931348623157e308;
  double low = 0.0;
  for (int i = 1; i <= ns; ++i) {
    const double h = dot3(xs[i - 1].data(), n);
    if (i == 1 || h < low) low = h;
  }
  double high = dot3(set.node_rel(mf, 1), n);
  for (int i = 2; i <= nm; ++i) {
    const double h = dot3(set.node_rel(mf, i), n);
    if (h > high) high = h;
  }
  size = std::fmax(std::fabs(low), std::fabs(high));
  return low - high;
}

// The overlap area and deepest gap of contact_overlap_deepest_gap; where
// closing is given and the deepest corner is closed by it, the fan's points
// are not measured (min_gap is the corners').
void overlap_deepest_gap(const contact_facet_set& set, int sf, int mf, const contact_vector& nrm,
                         double& overlap_area, double& min_gap, bool& has_points, int& ierr,
                         const double* closing, contact_overlap_kept* keep = nullptr,
                         const contact_vector* slave_in_frame = nullptr);

} // namespace

double contact_pair_closing_gap(int pair, double& offset) {
  offset = 0.0;
  const double multiplier = contact_pair_normal_pressure(pair, 0.0);
  if (!(multiplier > 0.0)) return 0.0;
  const array1<double>& penalty = db.contact_pair_table.contact_pair_penalty;
  const double k = penalty.in_range(pair) ? penalty(pair) : 0.0;
  if (k > contact_tiny) return multiplier / k;
  offset = multiplier; // no spring to shift: the multiplier acts where the gap closes
  return 0.0;
}

double contact_pair_depth_limit(const contact_facet_set& set, int sf, int mf) {
  const double as = set.area(sf), am = set.area(mf);
  const double smaller = as < am ? as : am;
  return smaller > 0.0 ? 0.5 * std::sqrt(smaller) : 0.0;
}

namespace {

std::string es_text(double x) { return text_trim(fmt_es(x, 12, 3)); }

// The overlaps of the explicit run's first contact assembly, each facet pair
// once (the weighting and force passes may both measure it).
struct start_overlaps {
  std::mutex lock;
  std::atomic<bool> open{false};
  std::set<std::array<int, 3>> seen;
  double deepest = 0.0;
  int deepest_pair = 0;
};
start_overlaps& overlaps() {
  static start_overlaps o;
  return o;
}

void note_start_overlap(int pair, int sf, int mf, double depth) {
  start_overlaps& o = overlaps();
  const std::lock_guard<std::mutex> hold(o.lock);
  try {
    o.seen.insert({pair, sf, mf});
  } catch (const std::bad_alloc&) {
    return; // the count is a report only
  }
  if (depth > o.deepest) {
    o.deepest = depth;
    o.deepest_pair = pair;
  }
}

// Whether a slave centre depth behind master facet mf (outward normal n)
// lies inside the solid element of the facet: short of the element's reach
// behind its plane. A shell has no inside; a slave beyond the element's far
// side is the far side of a body, no overlap.
bool inside_master_element(const contact_facet_set& set, int mf, const contact_vector& n,
                           double depth) {
  const int e = database_find_elem(set.elem_id(mf));
  if (e < 1 || element_code_is_shell(database_element_type(e))) return false;
  const double* c = set.center.col(mf);
  const array2<int>& conn = db.element_table.elem_conn;
  const array2<int>& dof = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  double reach = 0.0;
  for (int k = 1; k <= static_cast<int>(conn.nrow()); ++k) {
    const int node = conn(k, e);
    if (node <= 0) continue;
    double h = 0.0;
    for (int d = 1; d <= 3; ++d) {
      const int eq = dof(d, node);
      const double x = db.node_table.coord0(d, node) + (eq > 0 && u.in_range(eq) ? u(eq) : 0.0);
      h += (c[d - 1] - x) * n[static_cast<std::size_t>(d - 1)];
    }
    reach = std::fmax(reach, h);
  }
  return depth < reach * (1.0 - 1e-6);
}

// A slave that starts deeper behind the master than the depth limit, inside
// the master's body, is refused before the run moves (1000).
void refuse_deep_start(int pair, const contact_facet_set& set, int sf, int mf, double depth,
                       double limit, int& ierr) {
  error_set(kor_err_input,
            "explicit contact pair " + std::to_string(pair) + ": slave facet " +
                std::to_string(set.face_id(sf)) + " of element " + std::to_string(set.elem_id(sf)) +
                " starts " + es_text(depth) + " deep in master facet " +
                std::to_string(set.face_id(mf)) + " of element " + std::to_string(set.elem_id(mf)) +
                ", deeper than its depth limit " + es_text(limit),
            ierr);
}

// The projected overlap of slave sf with every master facet of pair it
// meets (spheres touching, no shared node, normals opposed), in all, and
// the master that carries most of it (mf, whose overlap is area, while no
// other carries more). Read only on the way to a failure: it walks the set.
void slave_overlap_with_masters(int pair, const contact_facet_set& set, int sf, int& mf,
                                double& area) {
  std::string_view slave_target, master_target;
  if (!contact_pair_targets(pair, slave_target, master_target)) return;
  const double* ns = set.normal.col(sf);
  const std::span<const int> slave_conn(set.fconn.col(sf), static_cast<std::size_t>(set.fnnode(sf)));
  double total = 0.0, most = area;
  int most_mf = mf;
  for (int f = 1; f <= set.nf; ++f) {
    if (f == sf || !facet_surface_matches(set.elem_id(f), set.face_id(f), master_target)) continue;
    if (!contact_spatial_candidate(pair, sf, f, set.center, set.radius)) continue;
    if (facet_nodes_share(slave_conn, std::span<const int>(set.fconn.col(f),
                                                           static_cast<std::size_t>(set.fnnode(f)))))
      continue;
    int ierr = 0;
    const contact_vector n = pair_oriented_master_normal(pair, set, f, ierr);
    if (ierr != 0 || !(dot3(ns, n.data()) < 0.0)) continue;
    double a = 0.0;
    contact_projected_overlap(set, sf, f, n, a, ierr);
    if (ierr != 0 || !(a > contact_tiny)) continue;
    total += a;
    if (a > most) {
      most = a;
      most_mf = f;
    }
  }
  if (total > area) area = total;
  mf = most_mf;
}

// In an explicit step, a slave past the depth limit that was within it a
// step ago (by its closing speed) and still closes has been driven through
// the master: the run fails (4000) rather than let it pass. The penalty
// that would hold it takes the approach's kinetic energy (the slave facet's
// nodes and as much again behind them) besides what the pair's own penalty
// stores within the limit, over the slave's whole overlap with the masters
// it meets; the message names the master that carries most of it.
bool explicit_pair_driven_through(int pair, const contact_facet_set& set, int sf, int mf,
                                  double gap, double vn, double area, double limit, int& ierr) {
  const double dt = contact_depth_watch_step();
  if (!(dt > 0.0) || !(vn < 0.0) || -(gap - vn * dt) > limit) return false;
  slave_overlap_with_masters(pair, set, sf, mf, area);
  const global_vectors& g = db.global_vectors;
  double mass = 0.0;
  for (int i = 1; i <= set.fnnode(sf); ++i) {
    const int row = set.frow(i, sf);
    const int eq = row > 0 ? db.dof_table.dof_id(1, row) : 0;
    if (eq > 0 && g.mass_diag.in_range(eq)) mass += g.mass_diag(eq);
  }
  const array1<double>& penalties = db.contact_pair_table.contact_pair_penalty;
  const double penalty = penalties.in_range(pair) ? penalties(pair) : 0.0;
  const double hold = penalty + 2.0 * mass * vn * vn / (area * limit * limit);
  error_set(kor_err_solver,
            std::string(contact_depth_watch_analysis()) + " contact pair " + std::to_string(pair) +
                ": slave facet " + std::to_string(set.face_id(sf)) + " of element " +
                std::to_string(set.elem_id(sf)) + " passed the depth limit " + es_text(limit) + " of master facet " +
                std::to_string(set.face_id(mf)) + " of element " + std::to_string(set.elem_id(mf)) +
                " at depth " + es_text(-gap) + " while closing, at step " +
                std::to_string(control.current_step + 1) + "; a penalty of about " +
                es_text(hold) + " or more would hold it",
            ierr);
  return true;
}

} // namespace

void contact_start_overlaps_open() {
  start_overlaps& o = overlaps();
  const std::lock_guard<std::mutex> hold(o.lock);
  o.open = true;
  o.seen.clear();
  o.deepest = 0.0;
  o.deepest_pair = 0;
}

int contact_start_overlaps_close(double& deepest, int& pair) {
  start_overlaps& o = overlaps();
  const std::lock_guard<std::mutex> hold(o.lock);
  o.open = false;
  deepest = o.deepest;
  pair = o.deepest_pair;
  const int count = static_cast<int>(o.seen.size());
  o.seen.clear();
  return count;
}

void pair_contact_gap(int pair, const contact_facet_set& set, int sf, int mf, int master_sign,
                      double& gap, double& vn, double& pair_weight, int& ierr,
                      contact_gap_need need, contact_overlap_kept* kept,
                      const contact_vector* slave_velocity) {
  pair_weight = 0.0;
  if (kept != nullptr) kept->n = 0;
  // The facets' mean velocities (their centres are not read here).
  const contact_vector vs = slave_velocity != nullptr
                                ? *slave_velocity
                                : facet_node_mean(set, sf, &contact_facet_set::node_v);
  const contact_vector vm = facet_node_mean(set, mf, &contact_facet_set::node_v);
  const double* raw = set.normal.col(mf);
  const contact_vector n = sign_oriented_contact_normal({raw[0], raw[1], raw[2]}, master_sign, ierr);
  if (ierr != 0) return;
  // The centres' offset in the master's frame.
  double dc[3] = {0.0, 0.0, 0.0};
  const int ns = set.fnnode(sf), nm = set.fnnode(mf);
  std::array<contact_vector, contact_max_face_nodes> xs; // the first ns are set
  for (int i = 1; i <= ns && i <= contact_max_face_nodes; ++i) {
    contact_vector& x = xs[static_cast<std::size_t>(i - 1)];
    node_in_frame(set, sf, i, mf, x.data());
    for (std::size_t d = 0; d < 3; ++d)
      dc[d] += over_count(x[d], ns);
  }
  for (int i = 1; i <= nm; ++i) {
    const double* xm = set.node_rel(mf, i);
    for (int d = 0; d < 3; ++d)
      dc[d] -= over_count(xm[d], nm);
  }
  const double dv[3] = {vs[0] - vm[0], vs[1] - vm[1], vs[2] - vm[2]};
  gap = dot3(dc, n.data());
  vn = dot3(dv, n.data());
  ierr = kor_success;
  // The gap of the pair is that of its deepest mortar point; the nodes'
  // heights bound it from below without any clipping.
  double offset = 0.0;
  const double closing = contact_pair_closing_gap(pair, offset);
  double size = 0.0;
  const double bound = node_height_bound(set, sf, mf, n.data(), xs.data(), size);
  if (bound > closing || (bound == closing && !touching_closes)) return;
  // A slave deeper behind the master than half the smaller facet's size has
  // not pressed into it but lies beyond it (a body's far side); a positive
  // search distance limits the depth further.
  const double search = contact_pair_search_value(pair);
  const double limit = contact_pair_depth_limit(set, sf, mf);
  const bool starting = overlaps().open;
  // For a decision, the corners settle a closed pair whose every point lies
  // short of the depth limit and the search distance by the nodes' heights
  // (with room for their round-off); the start check wants the true depth.
  const double reach = -bound + 1e-9 * (size + limit);
  const bool corners_settle = need == contact_gap_need::decision && !starting && reach < limit &&
                              (search <= 0.0 || reach < search);
  double area = 0.0, deepest = 0.0;
  bool has_points = false;
  overlap_deepest_gap(set, sf, mf, n, area, deepest, has_points, ierr,
                      corners_settle ? &closing : nullptr, kept,
                      ns <= contact_max_face_nodes ? xs.data() : nullptr);
  if (ierr != 0) return;
  if (kept != nullptr) {
    kept->projection.master_sign = master_sign;
    kept->projection.nrm = n;
  }
  if (!has_points || area <= contact_tiny) {
    gap = 0.0;
    return;
  }
  gap = deepest;
  if (gap > closing || (gap == closing && !touching_closes)) return;
  if (-gap > limit) {
    if (starting && inside_master_element(set, mf, n, -gap)) {
      refuse_deep_start(pair, set, sf, mf, -gap, limit, ierr);
      return;
    }
    if (!starting && explicit_pair_driven_through(pair, set, sf, mf, gap, vn, area, limit, ierr))
      return;
  } else if (starting && -gap > 1e-9 * limit) {
    note_start_overlap(pair, sf, mf, -gap);
  }
  if (-gap > limit || (search > 0.0 && -gap > search)) {
    gap = 0.0;
    return;
  }
  pair_weight = area;
}

// ---- Master-plane projection and clipping ---------------------------------------------

void contact_build_basis(const contact_facet_set& set, int mf, const contact_vector& nrm,
                         contact_vector& basis1, contact_vector& basis2, int& ierr) {
  double t[3] = {0.0, 0.0, 0.0};
  if (set.fnnode(mf) > 1) {
    const double* x1 = set.node_rel(mf, 1);
    const double* x2 = set.node_rel(mf, 2);
    for (int d = 0; d < 3; ++d)
      t[d] = x2[d] - x1[d];
  }
  auto remove_normal_part = [&nrm](double* v) {
    const double h = dot3(nrm.data(), v);
    for (int d = 0; d < 3; ++d)
      v[d] -= h * nrm[static_cast<std::size_t>(d)];
  };
  remove_normal_part(t);
  double len = norm3(t);
  if (len <= contact_tiny) {
    // The first edge runs along the normal: take the coordinate axis least
    // aligned with it.
    const bool along_x = std::fabs(nrm[0]) >= 0.9;
    t[0] = along_x ? 0.0 : 1.0;
    t[1] = along_x ? 1.0 : 0.0;
    t[2] = 0.0;
    remove_normal_part(t);
    len = norm3(t);
  }
  if (len <= contact_tiny) {
    error_set(kor_err_coupling, "contact clipping basis is singular", ierr);
    return;
  }
  const double inv = 1.0 / len;
  basis1 = {t[0] * inv, t[1] * inv, t[2] * inv};
  cross3(nrm.data(), basis1.data(), basis2.data());
  const double len2 = norm3(basis2.data());
  if (len2 <= contact_tiny) {
    error_set(kor_err_coupling, "contact clipping basis has zero binormal", ierr);
    return;
  }
  const double inv2 = 1.0 / len2;
  for (double& c : basis2)
    c *= inv2;
  ierr = kor_success;
}

double polygon_signed_area(const contact_polygon& poly) {
  if (poly.n < 3) return 0.0;
  double twice = 0.0;
  for (int i = 0; i < poly.n; ++i) {
    const contact_point& a = poly.p[static_cast<std::size_t>(i)];
    const contact_point& b = poly.p[static_cast<std::size_t>(i + 1 < poly.n ? i + 1 : 0)];
    twice += a[0] * b[1] - b[0] * a[1];
  }
  return 0.5 * twice;
}

void contact_projected_overlap(const contact_facet_set& set, int sf, int mf,
                               const contact_vector& nrm, double& overlap_area, int& ierr) {
  overlap_area = 0.0;
  pair_projection proj;
  project_and_clip(set, sf, mf, nrm, "contact clipping polygon buffer is too small", proj, ierr);
  if (ierr != 0) return;
  overlap_area = std::fabs(polygon_signed_area(proj.overlap));
}

// ---- Mortar integration -------------------------------------------------------------------

namespace {

using face_shape = std::array<double, contact_max_face_nodes>;

using node_block = std::array<double, contact_max_face_nodes * contact_max_face_nodes>;

// One facet's rows of the integrand at a mortar point: its nodal weights,
// its block against itself and against the other facet (shapes o, no nodes).
void add_mortar_rows(std::array<double, contact_max_face_nodes>& nodal, node_block& self,
                     node_block& cross, int nr, const face_shape& r, int no, const face_shape& o,
                     double da) {
  for (int i = 1; i <= nr; ++i) {
    const double ri = r[static_cast<std::size_t>(i - 1)];
    nodal[static_cast<std::size_t>(i - 1)] += ri * da;
    for (int j = 1; j <= nr; ++j)
      self[contact_mortar_weights::block_index(i, j)] += ri * r[static_cast<std::size_t>(j - 1)] * da;
    for (int j = 1; j <= no; ++j)
      cross[contact_mortar_weights::block_index(i, j)] += ri * o[static_cast<std::size_t>(j - 1)] * da;
  }
}

// Adds the integrand of one mortar point to the nodal weights and blocks.
void add_mortar_point(contact_mortar_weights& w, int ns, int nm, const face_shape& shs,
                      const face_shape& shm, double da) {
  w.overlap_area += da;
  add_mortar_rows(w.slave_w, w.ss_w, w.sm_w, ns, shs, nm, shm, da);
  add_mortar_rows(w.master_w, w.mm_w, w.ms_w, nm, shm, ns, shs, da);
}

// The bilinear face's shapes at (r, s).
void bilinear_shapes(double r, double s, std::array<double, contact_max_face_nodes>& shape) {
  shape[0] = (1.0 - r) * (1.0 - s) / 4.0;
  shape[1] = (1.0 + r) * (1.0 - s) / 4.0;
  shape[2] = (1.0 + r) * (1.0 + s) / 4.0;
  shape[3] = (1.0 - r) * (1.0 + s) / 4.0;
}

// contact_face_shape at a mortar point, whose shapes past the face's nodes
// the caller has zeroed: the common 4-node face without the general call.
void point_shape(const contact_face_map& map, const contact_polygon& nodes,
                 const contact_point& point, face_shape& shape, int& ierr) {
  if (map.nface != 4) {
    contact_face_shape(map, nodes, point, shape, ierr);
    return;
  }
  double r = 0.0, s = 0.0;
  map.invert(point, r, s);
  bilinear_shapes(r, s, shape);
  ierr = kor_success;
}

// The gap at one point of the master plane, with both facets' shapes there.
double projected_gap(const pair_projection& proj, auto ns, auto nm, const contact_point& point,
                     face_shape& shs, face_shape& shm, int& ierr) {
  point_shape(proj.slave_map, proj.slave_nodes, point, shs, ierr);
  if (ierr != 0) return 0.0;
  point_shape(proj.master_map, proj.master_nodes, point, shm, ierr);
  if (ierr != 0) return 0.0;
  double hs = 0.0, hm = 0.0;
  for (int i = 0; i < ns; ++i)
    hs += shs[static_cast<std::size_t>(i)] * proj.slave_h[static_cast<std::size_t>(i)];
  for (int j = 0; j < nm; ++j)
    hm += shm[static_cast<std::size_t>(j)] * proj.master_h[static_cast<std::size_t>(j)];
  return hs - hm;
}

// ---- Mortar points in lanes ----
//
// The points of a fan triangle of two 4-node faces go through the maps four
// at a time (kor_lanes), with the bits each gets alone.

// Whether the map inverts in lanes: a 4-node face with area whose inverse
// needs no Newton step.
bool lane_map(const contact_face_map& m) {
  return m.nface == 4 && std::fabs(m.det0) > contact_tiny && (m.affine || m.chord);
}

// Whether a facet pair's points go through the lanes: both its maps do.
bool pair_in_lanes(const pair_projection& proj) {
  return lane_map(proj.slave_map) && lane_map(proj.master_map);
}

// contact_face_map::invert of a lane map at (px, py), every lane stopping
// where the scalar loop would, then bilinear_shapes and the height over the
// master plane of the face with node heights h. V is lanes or wide_lanes.
// Inlined into each build of a lane kernel.
template <class V>
[[gnu::always_inline]] inline void
invert_shape_height(const contact_face_map& m, const std::array<double, contact_max_clip>& h,
                    const V& px, const V& py, V* shape, V& height) {
  const V zero = {};
  const V lo = zero - 1.0, hi = zero + 1.0;
  // std::clamp(v, -1, 1) in each lane (a NaN stays).
  const auto clamp_unit = [&](V& v) { v = v < lo ? lo : (hi < v ? hi : v); };
  const V du = px - m.a[0], dv = py - m.a[1];
  V r = du * m.ir[0] + dv * m.ir[1];
  V s = du * m.is[0] + dv * m.is[1];
  clamp_unit(r);
  clamp_unit(s);
  if (!m.affine) {
    const double rate2 = m.rate * m.rate;
    V open = zero + 1.0; // 1 in a lane still stepping, else 0
    for (int iter = 0; iter < 8; ++iter) {
      const V ru = px - (m.a[0] + m.e[0] * r + m.f[0] * s + m.g[0] * r * s);
      const V rv = py - (m.a[1] + m.e[1] * r + m.f[1] * s + m.g[1] * r * s);
      const V dr = ru * m.ir[0] + rv * m.ir[1];
      const V ds = ru * m.is[0] + rv * m.is[1];
      V rn = r + dr, sn = s + ds;
      clamp_unit(rn);
      clamp_unit(sn);
      r = open > 0.0 ? rn : r;
      s = open > 0.0 ? sn : s;
      const V step = dr * dr + ds * ds;
      open = rate2 * step <= 1e-32 ? zero : open;
      bool any = false;
      for (std::size_t lane = 0; lane < lane_count_of<V>; ++lane)
        any = any || open[lane] > 0.0;
      if (!any) break;
    }
  }
  shape[0] = (1.0 - r) * (1.0 - s) / 4.0;
  shape[1] = (1.0 + r) * (1.0 - s) / 4.0;
  shape[2] = (1.0 + r) * (1.0 + s) / 4.0;
  shape[3] = (1.0 - r) * (1.0 + s) / 4.0;
  height = zero;
  for (std::size_t i = 0; i < 4; ++i)
    height = height + shape[i] * h[i];
}

// The gaps at the corners of poly of a pair whose maps both invert in lanes
// (projected_gap at each), four corners at a time.
KOR_LANE_KERNEL void measure_corners_lanes(const pair_projection& proj, const contact_polygon& poly,
                                           std::array<double, contact_max_clip>& gap) {
  for (int i0 = 0; i0 < poly.n; i0 += static_cast<int>(lane_count)) {
    const auto corner = [&](int lane) -> const contact_point& { // the last again past the end
      return poly.p[static_cast<std::size_t>(i0 + lane < poly.n ? i0 + lane : poly.n - 1)];
    };
    const contact_point &c0 = corner(0), &c1 = corner(1), &c2 = corner(2), &c3 = corner(3);
    const lanes px = {c0[0], c1[0], c2[0], c3[0]};
    const lanes py = {c0[1], c1[1], c2[1], c3[1]};
    lanes ss[4], sm[4], hs, hm;
    invert_shape_height(proj.slave_map, proj.slave_h, px, py, ss, hs);
    invert_shape_height(proj.master_map, proj.master_h, px, py, sm, hm);
    const lanes g = hs - hm;
    for (int lane = 0; lane < static_cast<int>(lane_count) && i0 + lane < poly.n; ++lane)
      gap[static_cast<std::size_t>(i0 + lane)] = g[lane];
  }
}

// Points q0.. of the seven of the fan triangle (p1, pk, pk1) of a pair
// whose maps both invert in lanes, one to a lane (the seventh again past
// it): shape[i][l] is the shape of slave node i + 1 (i < 4) or of master
// node i - 3 at the lane's point, gap[l] its gap. V is lanes (two groups
// make the triangle) or wide_lanes (one).
template <class V>
[[gnu::always_inline]] inline void measure_group(const pair_projection& proj,
                                                 const contact_point& p1, const contact_point& pk,
                                                 const contact_point& pk1, std::size_t q0,
                                                 V (&shape)[8], V& gap) {
  V w0, w1, w2;
  for (std::size_t l = 0; l < lane_count_of<V>; ++l) {
    const double* b = rule_bary[q0 + l < 7 ? q0 + l : 6];
    w0[l] = b[0];
    w1[l] = b[1];
    w2[l] = b[2];
  }
  const V px = w0 * p1[0] + w1 * pk[0] + w2 * pk1[0];
  const V py = w0 * p1[1] + w1 * pk[1] + w2 * pk1[1];
  V hs, hm;
  invert_shape_height(proj.slave_map, proj.slave_h, px, py, shape, hs);
  invert_shape_height(proj.master_map, proj.master_h, px, py, shape + 4, hm);
  gap = hs - hm;
}

// Each of the seven points' shapes (the first four entries on either face)
// and gap, in rule order.
template <class V>
[[gnu::always_inline]] inline void measure_triangle(const pair_projection& proj,
                                                    const contact_point& p1,
                                                    const contact_point& pk,
                                                    const contact_point& pk1,
                                                    std::array<face_shape, 8>& shs,
                                                    std::array<face_shape, 8>& shm,
                                                    std::array<double, 8>& gap) {
  for (std::size_t q0 = 0; q0 < 7; q0 += lane_count_of<V>) {
    V shape[8], g;
    measure_group(proj, p1, pk, pk1, q0, shape, g);
    lanes_turn(shape);
    for (std::size_t l = 0; l < lane_count_of<V>; ++l) {
      lanes ss, sm;
      lanes_point_get(shape, l, ss, sm);
      lanes_store(ss, shs[q0 + l].data());
      lanes_store(sm, shm[q0 + l].data());
      gap[q0 + l] = g[l];
    }
  }
}

KOR_LANE_KERNEL void measure_triangle_lanes(const pair_projection& proj, const contact_point& p1,
                                            const contact_point& pk, const contact_point& pk1,
                                            std::array<face_shape, 8>& shs,
                                            std::array<face_shape, 8>& shm,
                                            std::array<double, 8>& gap) {
  measure_triangle<lanes>(proj, p1, pk, pk1, shs, shm, gap);
}
KOR_WIDE_KERNEL void measure_triangle_wide(const pair_projection& proj, const contact_point& p1,
                                           const contact_point& pk, const contact_point& pk1,
                                           std::array<face_shape, 8>& shs,
                                           std::array<face_shape, 8>& shm,
                                           std::array<double, 8>& gap) {
  measure_triangle<wide_lanes>(proj, p1, pk, pk1, shs, shm, gap);
}

// for_each_point_gap of two 4-node faces whose maps invert in lanes: a fan
// triangle's seven points are measured together, then visited in order.
template <class Visit>
int for_each_point_gap_lanes(const pair_projection& proj, const contact_polygon& poly,
                             Visit&& visit) {
  std::array<face_shape, 8> shs{}, shm{}; // past the fourth node they stay 0
  std::array<double, 8> gap{};
  return for_each_fan_triangle(poly, [&](const contact_point& p1, const contact_point& pk,
                                         const contact_point& pk1, double a) {
    if (wide_lanes_native())
      measure_triangle_wide(proj, p1, pk, pk1, shs, shm, gap);
    else
      measure_triangle_lanes(proj, p1, pk, pk1, shs, shm, gap);
    for (std::size_t q = 0; q < 7; ++q) {
      const int status = visit(rule_weight[q] * a, shs[q], shm[q], gap[q]);
      if (status != 0) return status;
    }
    return 0;
  });
}

// Calls visit(dA, slave shapes, master shapes, gap) for every mortar point of
// the fan of `poly` (the overlap or a part of it), in fan order: the gap is
// the slave surface's height over the master surface there, both
// interpolated by their face shapes. Stops at the first failing shape or
// nonzero status of visit.
template <class Visit>
void for_each_point_gap(const pair_projection& proj, const contact_polygon& poly, auto ns, auto nm,
                        Visit&& visit, int& ierr) {
  ierr = kor_success;
  using four = std::integral_constant<int, 4>;
  if constexpr (std::is_same_v<decltype(ns), four> && std::is_same_v<decltype(nm), four>) {
    if (pair_in_lanes(proj)) {
      const int status = for_each_point_gap_lanes(proj, poly, visit);
      if (status != 0) ierr = status;
      return;
    }
  }
  const int status = for_each_fan_point(poly, [&](const contact_point& point, double da) {
    face_shape shs{}, shm{};
    const double gap = projected_gap(proj, ns, nm, point, shs, shm, ierr);
    if (ierr != 0) return ierr;
    return visit(da, shs, shm, gap);
  });
  if (status != 0 && ierr == 0) ierr = status;
}

// A point carries pressure when its gap is below the closing gap (or, while
// the tangent assembly counts touching as closed, at it).
bool point_closed(double gap, double closing_gap) {
  return gap < closing_gap || (gap == closing_gap && touching_closes);
}

// The closed part of the overlap: the overlap clipped where its gap crosses
// the closing gap. Over two flat facets the gap is affine, so every mortar
// point of the part is closed and a facet closed along an edge only (a
// tilted face) presses there at once, instead of once the penetration
// reaches the overlap's inner points. The deepest gap of the overlap (at a
// corner where the gap is affine) comes back in min_gap.
void closed_part(const pair_projection& proj, int ns, int nm, double closing_gap,
                 contact_polygon& part, double& min_gap, int& ierr,
                 std::span<const contact_overlap_corner> kept = {},
                 contact_overlap_kept* keep = nullptr) {
  part.n = 0;
  min_gap = 0.0;
  ierr = kor_success;
  const contact_polygon& poly = proj.overlap;
  if (poly.n < 3) return;
  // The corners' gaps as the weighing measured them, where it kept them.
  const bool measured = kept.size() == static_cast<std::size_t>(poly.n);
  // Entries 0 .. poly.n - 1 are written before they are read, and no
  // others are read: not cleared, since this runs for every pair twice a
  // step.
  std::array<double, contact_max_clip> f;
  // In lanes the corners' gaps are measured into f first, each read back
  // before its entry becomes the gap less closing_gap.
  const bool in_lanes = !measured && pair_in_lanes(proj);
  if (in_lanes) measure_corners_lanes(proj, poly, f);
  for (int i = 0; i < poly.n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    double gap = 0.0;
    if (measured) {
      gap = kept[k].gap;
    } else if (in_lanes) {
      gap = f[k];
    } else {
      face_shape shs{}, shm{};
      gap = projected_gap(proj, ns, nm, poly.p[k], shs, shm, ierr);
      if (ierr != 0) return;
    }
    if (i == 0 || gap < min_gap) min_gap = gap;
    f[k] = gap - closing_gap;
    if (keep != nullptr) keep->corner[k] = {poly.p[k], gap};
  }
  if (keep != nullptr) keep->n = poly.n;
  const auto inside = [](double v) { return v < 0.0 || (v == 0.0 && touching_closes); };
  int prev = poly.n - 1;
  for (int i = 0; i < poly.n; ++i) {
    const double fp = f[static_cast<std::size_t>(prev)], fc = f[static_cast<std::size_t>(i)];
    const contact_point& a = poly.p[static_cast<std::size_t>(prev)];
    const contact_point& b = poly.p[static_cast<std::size_t>(i)];
    if (inside(fp) != inside(fc)) {
      const double t = fp / (fp - fc);
      clip_append_point({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])}, part);
    }
    if (inside(fc)) clip_append_point(b, part);
    prev = i;
  }
  if (part.n < 3) part.n = 0;
}

} // namespace

namespace {

// The mortar integrals over every point, or over the closed points only.
void integrate_mortar(const contact_facet_set& set, int sf, int mf, const contact_vector& nrm,
                      bool every_point, double closing_gap, contact_mortar_weights& w, int& ierr,
                      std::span<const contact_overlap_corner> kept = {}) {
  w = contact_mortar_weights{};
  pair_projection proj;
  project_and_clip(set, sf, mf, nrm, "contact mortar polygon buffer is too small", proj, ierr,
                   kept);
  if (ierr != 0 || proj.overlap.n < 3) return;
  const int ns = set.fnnode(sf);
  const int nm = set.fnnode(mf);
  contact_polygon part;
  double min_gap = 0.0;
  if (!every_point) {
    closed_part(proj, ns, nm, closing_gap, part, min_gap, ierr, kept);
    if (ierr != 0 || part.n < 3) return;
  }
  contact_with_node_counts(ns, nm, [&](auto ns, auto nm) {
    for_each_point_gap(
        proj, every_point ? proj.overlap : part, ns, nm,
        [&](double da, const face_shape& shs, const face_shape& shm, double gap) {
          if (every_point || point_closed(gap, closing_gap))
            add_mortar_point(w, ns, nm, shs, shm, da);
          return 0;
        },
        ierr);
  });
}

} // namespace

void contact_mortar_integrate(const contact_facet_set& set, int sf, int mf,
                              const contact_vector& nrm, contact_mortar_weights& w, int& ierr) {
  integrate_mortar(set, sf, mf, nrm, true, 0.0, w, ierr);
}

void contact_mortar_integrate_closed(const contact_facet_set& set, int sf, int mf,
                                     const contact_vector& nrm, double closing_gap,
                                     contact_mortar_weights& w, int& ierr,
                                     std::span<const contact_overlap_corner> kept) {
  integrate_mortar(set, sf, mf, nrm, false, closing_gap, w, ierr, kept);
}

namespace {

// A mortar point's entry in the point load at index q: its weight da, its
// penetration pen (0 where open) and whether it is closed; false (ierr
// set) when the points overflow.
[[gnu::always_inline]] inline bool point_load_entry(contact_point_load& load, double da, double gap,
                                                    double closing_gap, std::size_t& q, double& pen,
                                                    int& ierr) {
  if (load.qcount >= contact_max_mortar_qp) {
    error_set(kor_err_coupling, "contact mortar qpoint overflow", ierr);
    return false;
  }
  q = static_cast<std::size_t>(load.qcount++);
  if (gap < load.min_gap) load.min_gap = gap;
  const bool closed = point_closed(gap, closing_gap);
  pen = closed ? closing_gap - gap : 0.0;
  load.qweight[q] = da;
  load.qpen[q] = pen;
  load.qclosed[q] = closed;
  return true;
}

// contact_mortar_point_load's points of the fan triangle (p1, pk, pk1) of
// area a, for a pair whose maps both invert in lanes: measured in groups
// of V's lanes, then taken in rule order, each node's integrals summed for
// the four nodes of a face at once (each still in point order). The status
// of the point load: nonzero (ierr set) when the points overflow.
template <class V>
[[gnu::always_inline]] inline int
point_load_triangle(const pair_projection& proj, const contact_point& p1, const contact_point& pk,
                    const contact_point& pk1, double a, double closing_gap,
                    contact_point_load& load, contact_point_shapes* qshape, int& ierr) {
  lanes sw, spw, mw, mpw;
  lanes_load(sw, load.slave_w.data());
  lanes_load(spw, load.slave_pw.data());
  lanes_load(mw, load.master_w.data());
  lanes_load(mpw, load.master_pw.data());
  int status = 0;
  for (std::size_t q0 = 0; q0 < 7 && status == 0; q0 += lane_count_of<V>) {
    V shape[8], gap;
    measure_group(proj, p1, pk, pk1, q0, shape, gap);
    lanes_turn(shape);
    for (std::size_t l = 0; l < lane_count_of<V> && q0 + l < 7; ++l) {
      const double da = rule_weight[q0 + l] * a;
      std::size_t q = 0;
      double pen = 0.0;
      if (!point_load_entry(load, da, gap[l], closing_gap, q, pen, ierr)) {
        status = ierr;
        break;
      }
      lanes ss, sm;
      lanes_point_get(shape, l, ss, sm);
      if (qshape != nullptr) {
        lanes_store(ss, qshape[q].data());
        lanes_store(sm, qshape[q].data() + contact_max_face_nodes);
      }
      if (!load.qclosed[q]) continue;
      load.closed_area += da;
      load.pen_area += pen * da;
      const lanes vs = ss * da, vm = sm * da;
      sw = sw + vs;
      spw = spw + vs * pen;
      mw = mw + vm;
      mpw = mpw + vm * pen;
    }
  }
  lanes_store(sw, load.slave_w.data());
  lanes_store(spw, load.slave_pw.data());
  lanes_store(mw, load.master_w.data());
  lanes_store(mpw, load.master_pw.data());
  return status;
}

KOR_LANE_KERNEL int point_load_triangle_lanes(const pair_projection& proj, const contact_point& p1,
                                              const contact_point& pk, const contact_point& pk1,
                                              double a, double closing_gap,
                                              contact_point_load& load,
                                              contact_point_shapes* qshape, int& ierr) {
  return point_load_triangle<lanes>(proj, p1, pk, pk1, a, closing_gap, load, qshape, ierr);
}
KOR_WIDE_KERNEL int point_load_triangle_wide(const pair_projection& proj, const contact_point& p1,
                                             const contact_point& pk, const contact_point& pk1,
                                             double a, double closing_gap,
                                             contact_point_load& load,
                                             contact_point_shapes* qshape, int& ierr) {
  return point_load_triangle<wide_lanes>(proj, p1, pk, pk1, a, closing_gap, load, qshape, ierr);
}

} // namespace

void contact_mortar_point_load(const contact_facet_set& set, int sf, int mf,
                               const contact_vector& nrm, double closing_gap,
                               contact_point_load& load, int& ierr, contact_point_shapes* qshape,
                               std::span<const contact_overlap_corner> kept,
                               const contact_projection_kept* projection) {
  load.overlap_area = 0.0;
  load.closed_area = 0.0;
  load.pen_area = 0.0;
  load.min_gap = 0.0;
  load.slave_w.fill(0.0);
  load.master_w.fill(0.0);
  load.slave_pw.fill(0.0);
  load.master_pw.fill(0.0);
  load.qcount = 0;
  pair_projection proj;
  project_and_clip(set, sf, mf, nrm, "contact mortar polygon buffer is too small", proj, ierr,
                   kept, projection);
  if (ierr != 0 || proj.overlap.n < 3) return;
  const int ns = set.fnnode(sf);
  const int nm = set.fnnode(mf);
  // The points of the closed part carry the pressure; the overlap is the
  // whole clipped polygon.
  contact_polygon part;
  closed_part(proj, ns, nm, closing_gap, part, load.min_gap, ierr, kept);
  if (ierr != 0) return;
  load.overlap_area = std::fabs(polygon_signed_area(proj.overlap));
  if (pair_in_lanes(proj)) {
    ierr = kor_success;
    for_each_fan_triangle(part, [&](const contact_point& p1, const contact_point& pk,
                                    const contact_point& pk1, double a) {
      return wide_lanes_native()
                 ? point_load_triangle_wide(proj, p1, pk, pk1, a, closing_gap, load, qshape, ierr)
                 : point_load_triangle_lanes(proj, p1, pk, pk1, a, closing_gap, load, qshape,
                                             ierr);
    });
    return;
  }
  contact_with_node_counts(ns, nm, [&](auto ns, auto nm) {
    for_each_point_gap(
        proj, part, ns, nm,
        [&](double da, const face_shape& shs, const face_shape& shm, double gap) {
          std::size_t q = 0;
          double pen = 0.0;
          if (!point_load_entry(load, da, gap, closing_gap, q, pen, ierr)) return ierr;
          if (qshape != nullptr) {
            contact_point_shapes& at = qshape[q];
            for (int i = 0; i < ns; ++i)
              at[static_cast<std::size_t>(i)] = shs[static_cast<std::size_t>(i)];
            for (int j = 0; j < nm; ++j)
              at[static_cast<std::size_t>(contact_max_face_nodes + j)] =
                  shm[static_cast<std::size_t>(j)];
          }
          if (!load.qclosed[q]) return 0;
          load.closed_area += da;
          load.pen_area += pen * da;
          for (int i = 0; i < ns; ++i) {
            const double v = shs[static_cast<std::size_t>(i)] * da;
            load.slave_w[static_cast<std::size_t>(i)] += v;
            load.slave_pw[static_cast<std::size_t>(i)] += v * pen;
          }
          for (int j = 0; j < nm; ++j) {
            const double v = shm[static_cast<std::size_t>(j)] * da;
            load.master_w[static_cast<std::size_t>(j)] += v;
            load.master_pw[static_cast<std::size_t>(j)] += v * pen;
          }
          return 0;
        },
        ierr);
  });
}

void contact_overlap_deepest_gap(const contact_facet_set& set, int sf, int mf,
                                 const contact_vector& nrm, double& overlap_area, double& min_gap,
                                 bool& has_points, int& ierr) {
  overlap_deepest_gap(set, sf, mf, nrm, overlap_area, min_gap, has_points, ierr, nullptr);
}

namespace {

// The projection of proj into keep, where its faces fit it.
void keep_projection(const pair_projection& proj, contact_overlap_kept& keep) {
  contact_projection_kept& to = keep.projection;
  const int ns = proj.slave_nodes.n, nm = proj.master_nodes.n;
  to.ns = to.nm = 0;
  if (keep.n <= 0 || ns > contact_kept_face_nodes || nm > contact_kept_face_nodes) return;
  for (int i = 0; i < ns; ++i) {
    const auto k = static_cast<std::size_t>(i);
    to.slave_nodes[k] = proj.slave_nodes.p[k];
    to.slave_h[k] = proj.slave_h[k];
  }
  for (int i = 0; i < nm; ++i) {
    const auto k = static_cast<std::size_t>(i);
    to.master_nodes[k] = proj.master_nodes.p[k];
    to.master_h[k] = proj.master_h[k];
  }
  to.slave_map = proj.slave_map;
  to.master_map = proj.master_map;
  to.ns = ns;
  to.nm = nm;
}

void overlap_deepest_gap(const contact_facet_set& set, int sf, int mf, const contact_vector& nrm,
                         double& overlap_area, double& min_gap, bool& has_points, int& ierr,
                         const double* closing, contact_overlap_kept* keep,
                         const contact_vector* slave_in_frame) {
  overlap_area = 0.0;
  min_gap = 0.0;
  has_points = false;
  pair_projection proj;
  project_and_clip(set, sf, mf, nrm, "contact clipping polygon buffer is too small", proj, ierr, {},
                   nullptr, slave_in_frame);
  if (ierr != 0) return;
  overlap_area = std::fabs(polygon_signed_area(proj.overlap));
  if (proj.overlap.n < 3) return;
  // The corners first: where the gap is affine the deepest point is one.
  contact_polygon part;
  closed_part(proj, set.fnnode(sf), set.fnnode(mf), 0.0, part, min_gap, ierr, {}, keep);
  if (ierr != 0) {
    if (keep != nullptr) keep->n = 0;
    return;
  }
  if (keep != nullptr) keep_projection(proj, *keep);
  has_points = true;
  if (closing != nullptr && point_closed(min_gap, *closing)) return;
  contact_with_node_counts(set.fnnode(sf), set.fnnode(mf), [&](auto ns, auto nm) {
    for_each_point_gap(
        proj, proj.overlap, ns, nm,
        [&](double, const face_shape&, const face_shape&, double gap) {
          if (!has_points || gap < min_gap) min_gap = gap;
          has_points = true;
          return 0;
        },
        ierr);
  });
  if (ierr != 0) has_points = false;
}

} // namespace

void contact_mortar_point_weights(const contact_facet_set& set, int sf, int mf,
                                  const contact_vector& nrm, int max_qp, int& qcount,
                                  std::span<double> qweight, int& ierr) {
  qcount = 0;
  const std::size_t capacity =
      max_qp > 0 ? std::min(static_cast<std::size_t>(max_qp), qweight.size()) : 0;
  for (std::size_t q = 0; q < capacity; ++q)
    qweight[q] = 0.0;
  pair_projection proj;
  project_and_clip(set, sf, mf, nrm, "contact mortar point buffer is too small", proj, ierr);
  if (ierr != 0 || proj.overlap.n < 3) return;
  const int status = for_each_fan_point(proj.overlap, [&](const contact_point&, double da) {
    if (static_cast<std::size_t>(qcount) >= capacity) {
      error_set(kor_err_coupling, "contact mortar qpoint overflow", ierr);
      return ierr;
    }
    qweight[static_cast<std::size_t>(qcount)] = da;
    ++qcount;
    return 0;
  });
  if (status != 0) return;
  ierr = kor_success;
}

void contact_triangle_quadrature_7(std::array<std::array<double, 3>, 7>& bary,
                                   std::array<double, 7>& qweight) {
  for (std::size_t q = 0; q < 7; ++q) {
    bary[q] = {rule_bary[q][0], rule_bary[q][1], rule_bary[q][2]};
    qweight[q] = rule_weight[q];
  }
}

void contact_face_shape(int nface, const contact_polygon& poly, const contact_point& point,
                        std::array<double, contact_max_face_nodes>& shape, int& ierr) {
  contact_face_shape(contact_face_map(nface, poly), poly, point, shape, ierr);
}

contact_face_map::contact_face_map(int nface_in, const contact_polygon& poly) : nface(nface_in) {
  if (nface != 4 && nface != 8) return;
  const contact_point& p1 = poly.p[0];
  const contact_point& p2 = poly.p[1];
  const contact_point& p3 = poly.p[2];
  const contact_point& p4 = poly.p[3];
  for (std::size_t d = 0; d < 2; ++d) {
    a[d] = (p1[d] + p2[d] + p3[d] + p4[d]) / 4.0;
    e[d] = (-p1[d] + p2[d] + p3[d] - p4[d]) / 4.0;
    f[d] = (-p1[d] - p2[d] + p3[d] + p4[d]) / 4.0;
    g[d] = (p1[d] - p2[d] + p3[d] - p4[d]) / 4.0;
  }
  det0 = e[0] * f[1] - f[0] * e[1];
  affine = g[0] == 0.0 && g[1] == 0.0;
  if (std::fabs(det0) <= contact_tiny) return;
  const double inv = 1.0 / det0;
  ir = {f[1] * inv, -f[0] * inv};
  is = {-e[1] * inv, e[0] * inv};
  if (!std::isfinite(ir[0] + ir[1] + is[0] + is[1])) {
    det0 = 0.0; // an outline of no area to working precision
    return;
  }
  // A step with the affine part's inverse leaves of the error at most the
  // inverse times the bilinear term's derivative, [g s, g r], |r|, |s| <= 1.
  const double qr = std::fabs(ir[0] * g[0] + ir[1] * g[1]);
  const double qs = std::fabs(is[0] * g[0] + is[1] * g[1]);
  rate = 2.0 * std::max(qr, qs);
  chord = rate <= 1e-3;
}

void contact_face_shape(const contact_face_map& map, const contact_polygon& poly,
                        const contact_point& point, std::array<double, contact_max_face_nodes>& shape,
                        int& ierr) {
  const int nface = map.nface;
  shape.fill(0.0);
  if (nface == 3 || nface == 6) {
    double l1 = 0.0, l2 = 0.0, l3 = 0.0;
    triangle_barycentric(poly.p[0], poly.p[1], poly.p[2], point, l1, l2, l3, ierr);
    if (ierr != 0) return;
    if (nface == 3) {
      shape[0] = l1;
      shape[1] = l2;
      shape[2] = l3;
    } else {
      shape[0] = l1 * (2.0 * l1 - 1.0);
      shape[1] = l2 * (2.0 * l2 - 1.0);
      shape[2] = l3 * (2.0 * l3 - 1.0);
      shape[3] = 4.0 * l1 * l2;
      shape[4] = 4.0 * l2 * l3;
      shape[5] = 4.0 * l3 * l1;
    }
  } else if (nface == 4 || nface == 8) {
    double r = 0.0, s = 0.0;
    map.invert(point, r, s);
    if (nface == 4) {
      bilinear_shapes(r, s, shape);
    } else {
      shape[0] = -(1.0 - r) * (1.0 - s) * (1.0 + r + s) / 4.0;
      shape[1] = -(1.0 + r) * (1.0 - s) * (1.0 - r + s) / 4.0;
      shape[2] = -(1.0 + r) * (1.0 + s) * (1.0 - r - s) / 4.0;
      shape[3] = -(1.0 - r) * (1.0 + s) * (1.0 + r - s) / 4.0;
      shape[4] = (1.0 - r * r) * (1.0 - s) / 2.0;
      shape[5] = (1.0 + r) * (1.0 - s * s) / 2.0;
      shape[6] = (1.0 - r * r) * (1.0 + s) / 2.0;
      shape[7] = (1.0 - r) * (1.0 - s * s) / 2.0;
    }
  } else {
    error_set(kor_err_coupling, "unsupported contact face node count", ierr);
    return;
  }
  ierr = kor_success;
}

void triangle_barycentric(const contact_point& a, const contact_point& b, const contact_point& c,
                          const contact_point& p, double& l1, double& l2, double& l3, int& ierr) {
  const double den = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
  if (std::fabs(den) <= contact_tiny) {
    l1 = l2 = l3 = 0.0;
    error_set(kor_err_coupling, "contact triangle mapping is singular", ierr);
    return;
  }
  l1 = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / den;
  l2 = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / den;
  l3 = 1.0 - l1 - l2;
  ierr = kor_success;
}

void quad_inverse_bilinear(const contact_polygon& poly, const contact_point& point, double& r,
                           double& s) {
  contact_face_map(4, poly).invert(point, r, s);
}

double triangle_area_2d(const contact_point& a, const contact_point& b, const contact_point& c) {
  return 0.5 * std::fabs((c[1] - a[1]) * (b[0] - a[0]) - (c[0] - a[0]) * (b[1] - a[1]));
}

} // namespace kor
