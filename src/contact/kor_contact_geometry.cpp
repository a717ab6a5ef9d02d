#include "contact/kor_contact_geometry.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_vector3.hpp"
#include "contact/kor_contact_depth.hpp"
#include "contact/kor_contact_mortar.hpp"
#include "contact/kor_contact_pair_projection.hpp"
#include "contact/kor_contact_status.hpp"
#include "coupling/kor_coupling.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// Whether a gap of exactly 0 is weighed as closed (the tangent assembly).
bool touching_closes = false;

namespace {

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

// Where two facets' edges lie on one another, as a block meshed onto its
// plate, a strain of round-off tilts one edge against the other, and their
// crossing runs along the edge at the slightest move; a slave corner on a
// master edge goes from one side of it to the other. The overlap's mortar
// points, and the friction stored at them by their order, would move with
// that from one Newton iteration to the next. So a corner within
// straight_corner_tolerance x size of the line through its neighbours is
// dropped (while three stay: the area changes by at most the tolerance times
// the size squared), and the overlap starts at its corner nearest to the
// slave's first.
constexpr double straight_corner_tolerance = 1.0e-6;

void drop_straight_corners(contact_polygon& poly, double size) {
  const double tol = straight_corner_tolerance * size;
  bool dropped = true;
  while (dropped && poly.n > 3) {
    dropped = false;
    for (int i = 0; i < poly.n && poly.n > 3; ++i) {
      const contact_point& a = poly.p[static_cast<std::size_t>(i > 0 ? i - 1 : poly.n - 1)];
      const contact_point& c = poly.p[static_cast<std::size_t>(i)];
      const contact_point& b = poly.p[static_cast<std::size_t>(i + 1 < poly.n ? i + 1 : 0)];
      const double eu = b[0] - a[0], ev = b[1] - a[1];
      const double chord = std::sqrt(eu * eu + ev * ev);
      const double twice_area = std::fabs(eu * (c[1] - a[1]) - ev * (c[0] - a[0]));
      if (!(twice_area <= tol * chord)) continue;
      for (int j = i; j + 1 < poly.n; ++j)
        poly.p[static_cast<std::size_t>(j)] = poly.p[static_cast<std::size_t>(j + 1)];
      --poly.n;
      dropped = true;
      --i;
    }
  }
}

void start_at_nearest(contact_polygon& poly, const contact_point& start) {
  int first = 0;
  double best = 0.0;
  for (int i = 0; i < poly.n; ++i) {
    const contact_point& c = poly.p[static_cast<std::size_t>(i)];
    const double du = c[0] - start[0], dv = c[1] - start[1];
    const double d = du * du + dv * dv;
    if (i == 0 || d < best) {
      best = d;
      first = i;
    }
  }
  if (first > 0) std::rotate(poly.p.begin(), poly.p.begin() + first, poly.p.begin() + poly.n);
}

// The clipped overlap's corners made stable (see drop_straight_corners),
// size taken from the master outline of m points.
void settle_overlap_corners(contact_polygon& overlap, const contact_polygon& master, int m,
                            const contact_point& slave_first) {
  double lo[2] = {master.p[0][0], master.p[0][1]};
  double hi[2] = {lo[0], lo[1]};
  for (int i = 1; i < m; ++i)
    for (int d = 0; d < 2; ++d) {
      lo[d] = std::fmin(lo[d], master.p[static_cast<std::size_t>(i)][d]);
      hi[d] = std::fmax(hi[d], master.p[static_cast<std::size_t>(i)][d]);
    }
  drop_straight_corners(overlap, std::fmax(hi[0] - lo[0], hi[1] - lo[1]));
  start_at_nearest(overlap, slave_first);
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

} // namespace

void project_and_clip(const contact_facet_set& set, int sf, int mf, const contact_vector& nrm,
                      std::string_view buffer_message, pair_projection& out, int& ierr,
                      std::span<const contact_overlap_corner> kept,
                      const contact_projection_kept* projection,
                      const contact_vector* slave_in_frame) {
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
  settle_overlap_corners(clipped, out.master_nodes, m, out.slave_nodes.p[0]);
}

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
  const bool starting = contact_start_overlaps_counting();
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

} // namespace kor
