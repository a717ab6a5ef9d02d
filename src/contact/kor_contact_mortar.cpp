#include "contact/kor_contact_mortar.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>

#include "base/kor_error.hpp"
#include "base/kor_lanes.hpp"
#include "contact/kor_contact_pair_projection.hpp"

namespace kor {

namespace {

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

} // namespace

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
