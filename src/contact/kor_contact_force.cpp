#include "contact/kor_contact_force.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_lanes.hpp"
#include "base/kor_parallel.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_large_routes.hpp"
#include "contact/kor_contact_model_facets.hpp"
#include "contact/kor_contact_routes.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_status.hpp"
#include "contact/kor_contact_target.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

double pair_damping(int pair) {
  const array1<double>& d = db.contact_pair_table.contact_pair_damping;
  if (pair < 1 || !d.has_storage() || pair > static_cast<int>(d.size())) return 0.0;
  return d(pair);
}

std::span<const int> facet_conn(const contact_facet_set& set, int f) {
  return {set.fconn.col(f), static_cast<std::size_t>(set.max_nodes)};
}

std::span<const int> facet_rows(const contact_facet_set& set, int f) {
  if (!set.frow.has_storage()) return {};
  return {set.frow.col(f), static_cast<std::size_t>(set.max_nodes)};
}

// The row of node id, from rows(k - 1) (a row resolved with the facet set)
// while that row still names the node, else by the id search.
int facet_node_row(std::span<const int> rows, int k, int id) {
  const auto i = static_cast<std::size_t>(k - 1);
  const int row = i < rows.size() ? rows[i] : 0;
  if (row >= 1 && row <= db.nnode && db.node_table.node_id_ext(row) == id) return row;
  return database_find_node(id);
}

// The translations of facet node k (id, its row from rows as in
// facet_node_row): its three dofs in a row, or null where it has no row.
const int* node_translation_dofs(std::span<const int> rows, int k, int id) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  const int node = facet_node_row(rows, k, id);
  if (node == 0 || !dof_id.has_storage() || node > static_cast<int>(dof_id.ncol())) return nullptr;
  return dof_id.col(node);
}

// fcontact += value(k, idir) at translation idir of nodes k = 1..n, whose
// dofs dofs_of(k) gives; a node without them (null) fails, after the forces
// of the nodes before it.
template <class Dofs, class Value>
void add_at_translations(int n, Dofs dofs_of, array1<double>& fcontact,
                         const char* unknown_message, int& ierr, Value value) {
  const int ndof = static_cast<int>(fcontact.size());
  for (int k = 1; k <= n; ++k) {
    const int* dofs = dofs_of(k);
    if (dofs == nullptr) {
      error_set(kor_err_input, unknown_message, ierr);
      return;
    }
    for (int idir = 1; idir <= 3; ++idir) {
      const int dof = dofs[idir - 1];
      if (dof >= 1 && dof <= ndof) fcontact(dof) += value(k, idir);
    }
  }
  ierr = kor_success;
}

// The translation dofs of nodes conn(1..n) into dofs (three a node); the
// count of nodes found before the first without a row.
int resolve_facet_translations(int n, std::span<const int> conn, std::span<const int> rows,
                               int* dofs) {
  for (int k = 1; k <= n; ++k) {
    const int* node = node_translation_dofs(rows, k, conn[static_cast<std::size_t>(k - 1)]);
    if (node == nullptr) return k - 1;
    for (int d = 0; d < 3; ++d)
      dofs[3 * (k - 1) + d] = node[d];
  }
  return n;
}

// Where a facet's forces go: its nodes' rows looked up, or the dofs its
// preparation resolved.
struct facet_translations {
  int n;
  std::span<const int> conn, rows;
  const int* dofs = nullptr; // resolved, of the first known nodes
  int known = 0;
  template <class Value>
  void add(array1<double>& fcontact, const char* unknown_message, int& ierr, Value value) const {
    if (dofs != nullptr)
      add_at_translations(
          n, [this](int k) { return k <= known ? dofs + 3 * (k - 1) : nullptr; }, fcontact,
          unknown_message, ierr, value);
    else
      add_at_translations(
          n,
          [this](int k) {
            return node_translation_dofs(rows, k, conn[static_cast<std::size_t>(k - 1)]);
          },
          fcontact, unknown_message, ierr, value);
  }
};

// Adds sign x traction x scale x w(k) at the translations of nodes conn(1..n).
void add_facet_nodal_forces(const facet_translations& at, const contact_vector& traction,
                            std::span<const double> w, double scale, double sign,
                            array1<double>& fcontact, const char* unknown_message, int& ierr) {
  at.add(fcontact, unknown_message, ierr, [&](int k, int idir) {
    const double wk = scale * w[static_cast<std::size_t>(k - 1)];
    return sign * (traction[idir - 1] * wk);
  });
}

void add_pair_force_mortar(const facet_translations& slave, const facet_translations& master,
                           const contact_vector& traction, std::span<const double> slave_w,
                           std::span<const double> master_w, double scale, int& ierr) {
  const int nslave = slave.n, nmaster = master.n;
  const std::span<const int> slave_conn = slave.conn, master_conn = master.conn;
  array1<double>& fcontact = db.global_vectors.fcontact;
  if (!fcontact.has_storage()) {
    error_set(kor_err_internal, "contact force vector is not allocated", ierr);
    return;
  }
  const auto fits = [](int n, std::size_t a, std::size_t b) {
    return n <= static_cast<int>(a) && n <= static_cast<int>(b);
  };
  if (!fits(nslave, slave_conn.size(), slave_w.size()) ||
      !fits(nmaster, master_conn.size(), master_w.size())) {
    error_set(kor_err_coupling, "unsupported contact face node count", ierr);
    return;
  }
  add_facet_nodal_forces(slave, traction, slave_w, scale, 1.0, fcontact,
                         "contact mortar slave facet has unknown node", ierr);
  if (ierr != 0) return;
  add_facet_nodal_forces(master, traction, master_w, scale, -1.0, fcontact,
                         "contact mortar master facet has unknown node", ierr);
}

// The force twin of the small-master routes.
struct force_twin {
  int pair;
  const contact_facet_set& set;
  contact_vector& new_tangent;
  const contact_pair_membership* members = nullptr;
  void apply(int sf, int mf, double gap, double vn, double area_scale, int& ierr) {
    if (members == nullptr) {
      add_pair_force_state(pair, set, sf, mf, gap, vn, area_scale, new_tangent, ierr);
      return;
    }
    contact_force_prep prep;
    contact_prepare_force_state(pair, set, sf, mf,
                                contact_pair_master_sign(pair, set, *members, sf, mf), gap, vn,
                                area_scale, prep, ierr);
    if (ierr != 0 || !prep.do_add) return;
    contact_commit_force_state(pair, set, sf, mf, gap, area_scale, prep, new_tangent, ierr);
  }
  void record_test(bool active) {
    contact_record_search_test(active);
    ct_pair_search_test(pair, active);
  }
  void record_tests(int count) {
    contact_record_search_counts(count, 0);
    ct_pair_search_counts(pair, count, 0);
  }
  void record_time(double seconds) {
    contact_record_search_time(seconds);
    ct_pair_search_time(pair, seconds);
  }
};

// The force twin of the large-master routes: prepares from any thread,
// commits in slave order.
struct force_large_twin {
  using prep = contact_force_prep;
  // The per-point arrays come last, nothing after them.
  static_assert(std::is_trivially_copyable_v<prep> && std::is_standard_layout_v<prep>);
  static_assert(sizeof(prep) - offsetof(prep, qweight) ==
                sizeof(prep::qweight) + sizeof(prep::qarea) + sizeof(prep::qnormal) +
                    sizeof(prep::qslip) + sizeof(prep::qshape) + sizeof(prep::qforce) +
                    sizeof(prep::qslid) + sizeof(prep::qwork) + sizeof(prep::qsliding) +
                    sizeof(prep::qslot));
  static constexpr bool records = true;
  static constexpr const char* bvh_alloc_message = "failed to allocate contact bvh weights";
  static constexpr const char* cached_alloc_message = "failed to allocate cached contact weights";
  int pair;
  const contact_facet_set& set;
  const contact_pair_membership& members;
  contact_vector& new_tangent;
  // The preparations read the friction history through its index, which
  // a lookup would otherwise bring up to date itself.
  void before_prepare() const { contact_history_index_current(); }
  // The pair's friction history and what its weighing kept, the first
  // reads of its preparation.
  void prefetch(const contact_pair_apply& a) const {
    prefetch_lines(a.kept.data(), a.kept.size_bytes());
    if (a.projection != nullptr) prefetch_lines(a.projection, sizeof(*a.projection));
    contact_history_prefetch_points(pair, set.elem_id(a.sf), set.face_id(a.sf),
                                    set.elem_id(a.mf), set.face_id(a.mf));
  }
  // The whole law but the booking: the normal force and each point's
  // friction, so that a run's pairs are measured in parallel.
  void prepare(const contact_pair_apply& a, prep& p, int& ierr) const {
    contact_prepare_force_state(pair, set, a.sf, a.mf,
                                contact_pair_master_sign(pair, set, members, a.sf, a.mf), a.gap,
                                a.vn, a.area_scale, p, ierr, a.kept, a.projection);
    if (ierr != 0 || !p.do_add) return;
    contact_prepare_point_friction(pair, set, a.sf, a.mf, p);
    // The points' own slots, which no other pair of the pass reads or
    // writes: stored here, on this thread, and not by the commit.
    contact_store_known_point_history(p);
    // The commits, in slave order on one thread, look no node up.
    contact_prepare_force_dofs(set, a.sf, a.mf, p);
  }
  // The record: the members before the per-point arrays, then what the
  // commit stores of each point, where the pair adds anything: the points'
  // slots where they are known, their friction where the pair has any (a
  // frictionless pair's points store nothing but zeros).
  static constexpr std::size_t head = offsetof(prep, qweight);
  static std::size_t points(const prep& p) {
    return p.do_add && !p.history_stored ? static_cast<std::size_t>(p.qcount) : 0;
  }
  static std::size_t point_bytes(const prep& p) {
    return (p.slots_known ? sizeof(int) : 0) +
           (p.friction ? sizeof(contact_vector) + 2 * sizeof(double) + sizeof(bool) : 0);
  }
  std::size_t packed_bytes(const prep& p) const { return head + points(p) * point_bytes(p); }
  std::size_t pack(const prep& p, std::byte* to) const {
    using contact_large_routes::record_put;
    const std::size_t n = points(p);
    std::byte* end = record_put(to, &p, head);
    if (p.slots_known) end = record_put(end, p.qslot.data(), n * sizeof(int));
    if (p.friction) {
      end = record_put(end, p.qforce.data(), n * sizeof(contact_vector));
      end = record_put(end, p.qslid.data(), n * sizeof(double));
      end = record_put(end, p.qwork.data(), n * sizeof(double));
      end = record_put(end, p.qsliding.data(), n * sizeof(bool));
    }
    return static_cast<std::size_t>(end - to);
  }
  void unpack(const std::byte* from, prep& p) const {
    using contact_large_routes::record_get;
    from = record_get(from, &p, head);
    const std::size_t n = points(p);
    if (p.slots_known) from = record_get(from, p.qslot.data(), n * sizeof(int));
    if (p.friction) {
      from = record_get(from, p.qforce.data(), n * sizeof(contact_vector));
      from = record_get(from, p.qslid.data(), n * sizeof(double));
      from = record_get(from, p.qwork.data(), n * sizeof(double));
      record_get(from, p.qsliding.data(), n * sizeof(bool));
    }
  }
  void commit(const contact_pair_apply& a, prep& p, int& ierr) {
    ierr = kor_success;
    if (!p.do_add) return;
    contact_commit_force_state(pair, set, a.sf, a.mf, a.gap, a.area_scale, p, new_tangent, ierr);
  }
  // A commit books forces and records, which no preparation reads; only
  // one that stores its points' history (new slots, or none known) touches
  // the store that the preparations read.
  bool commits_beside_preparing(const prep& p) const { return !p.do_add || p.history_stored; }
};

} // namespace

const int* contact_facet_node_dofs(const contact_facet_set& set, int f, int k) {
  return node_translation_dofs(facet_rows(set, f), k, set.fconn(k, f));
}

double contact_area_scale(double slave_area, double total_weight) {
  if (total_weight > slave_area && slave_area > contact_tiny) return slave_area / total_weight;
  return 1.0;
}

// ---- Facet pair force law -------------------------------------------------------------

void contact_prepare_force_state(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                                 double vn, double area_scale, contact_force_prep& prep,
                                 int& ierr) {
  contact_prepare_force_state(pair, set, sf, mf, contact_pair_master_sign(pair, set, sf, mf), gap,
                              vn, area_scale, prep, ierr);
}

void contact_prepare_force_state(int pair, const contact_facet_set& set, int sf, int mf,
                                 int master_sign, double gap, double vn, double area_scale,
                                 contact_force_prep& prep, int& ierr,
                                 std::span<const contact_overlap_corner> kept,
                                 const contact_projection_kept* projection) {
  (void)gap; // the points' own gaps set the pressure
  prep.do_add = false;
  prep.friction = false;
  prep.friction_ready = false;
  prep.dofs_known = false;
  prep.mortar_area = prep.contact_area = prep.normal_mag = 0.0;
  prep.deepest = prep.depth = prep.load_total = prep.damping_mag = prep.damping_power = 0.0;
  prep.slave_w.fill(0.0);
  prep.master_w.fill(0.0);
  prep.qcount = 0;
  if (projection != nullptr && projection->ns > 0 && projection->master_sign == master_sign) {
    // The weighing's normal of the same facet and orientation, this step.
    prep.nrm = projection->nrm;
    ierr = kor_success;
  } else {
    const double* raw = set.normal.col(mf);
    prep.nrm = sign_oriented_contact_normal({raw[0], raw[1], raw[2]}, master_sign, ierr);
    if (ierr != 0) {
      prep.nrm = {0.0, 0.0, 0.0};
      return;
    }
  }
  // The law is affine in the penetration, pressure = penalty x pen +
  // multiplier, at every closed point; the multiplier moves the closing gap
  // above the surface (to multiplier / penalty), so that a point's pressure
  // falls continuously to 0 there, and damping adds its pressure while the
  // facets approach.
  const array1<double>& penalty_of = db.contact_pair_table.contact_pair_penalty;
  const double penalty = penalty_of.in_range(pair) ? penalty_of(pair) : 0.0;
  double offset = 0.0;
  const double closing = contact_pair_closing_gap(pair, offset);
  const double damping = vn < 0.0 ? pair_damping(pair) * (-vn) : 0.0;
  offset += damping;
  contact_point_load load;
  contact_mortar_point_load(set, sf, mf, prep.nrm, closing, load, ierr, prep.qshape.data(), kept,
                            projection);
  if (ierr != 0) return;
  prep.mortar_area = load.overlap_area;
  prep.contact_area = area_scale * load.closed_area;
  if (prep.contact_area <= contact_tiny) return;
  const int ns = set.fnnode(sf), nm = set.fnnode(mf);
  for (int i = 0; i < ns; ++i) {
    const auto k = static_cast<std::size_t>(i);
    prep.slave_w[k] = penalty * load.slave_pw[k] + offset * load.slave_w[k];
  }
  for (int i = 0; i < nm; ++i) {
    const auto k = static_cast<std::size_t>(i);
    prep.master_w[k] = penalty * load.master_pw[k] + offset * load.master_w[k];
  }
  prep.load_total = penalty * load.pen_area + offset * load.closed_area;
  prep.normal_mag = area_scale * prep.load_total;
  prep.qcount = load.qcount;
  for (int q = 0; q < load.qcount; ++q) {
    const auto k = static_cast<std::size_t>(q);
    const bool closed = load.qclosed[k];
    prep.qweight[k] = closed ? (penalty * load.qpen[k] + offset) * load.qweight[k] : 0.0;
    prep.qarea[k] = closed ? area_scale * load.qweight[k] : 0.0;
    prep.qnormal[k] = area_scale * prep.qweight[k];
  }
  prep.deepest = load.min_gap < 0.0 ? -load.min_gap : 0.0;
  prep.depth = -load.min_gap;
  prep.damping_mag = damping * prep.contact_area;
  prep.damping_power = prep.damping_mag * (-vn);
  if (!(prep.load_total > contact_tiny)) {
    // A law without pressure: the closed area spreads what force there is.
    prep.slave_w = load.slave_w;
    prep.master_w = load.master_w;
    prep.load_total = load.closed_area;
    for (int q = 0; q < load.qcount; ++q) {
      const auto k = static_cast<std::size_t>(q);
      prep.qweight[k] = load.qclosed[k] ? load.qweight[k] : 0.0;
    }
  }
  prep.do_add = true;
  ierr = kor_success;
  if (contact_pair_friction_value(pair) > 0.0) contact_prepare_point_slips(set, sf, mf, prep);
}

namespace {

using point_motion = std::array<contact_vector, 2 * contact_max_face_nodes>;

// The slips of points 0..n-1 of a pair of 4-node faces, as the loop of
// contact_prepare_point_slips makes them, four points at a time (the last
// group filled up with the last point). Eight at a time measured no faster.
KOR_LANE_KERNEL void point_slips_lanes(const contact_point_shapes* shape, int n,
                                       const point_motion& motion, const contact_vector& nrm,
                                       contact_vector* slip) {
  constexpr int count = static_cast<int>(lane_count);
  const lanes zero = {};
  for (int q0 = 0; q0 < n; q0 += count) {
    // The points' shapes, then w[i]: the shape of slave node i + 1 (i < 4),
    // else of master node i - 3, at every point of the group.
    lanes w[8];
    for (int l = 0; l < count; ++l) {
      const contact_point_shapes& sh = shape[q0 + l < n ? q0 + l : n - 1];
      lanes ss, sm;
      lanes_load(ss, sh.data());
      lanes_load(sm, sh.data() + contact_max_face_nodes);
      lanes_point_set(w, static_cast<std::size_t>(l), ss, sm);
    }
    lanes_turn(w);
    lanes d[3] = {zero, zero, zero};
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t c = 0; c < 3; ++c)
        d[c] = d[c] + w[i] * motion[i][c];
    for (std::size_t j = 0; j < 4; ++j)
      for (std::size_t c = 0; c < 3; ++c)
        d[c] = d[c] - w[4 + j] * motion[contact_max_face_nodes + j][c];
    const lanes dn = nrm[0] * d[0] + nrm[1] * d[1] + nrm[2] * d[2];
    for (std::size_t c = 0; c < 3; ++c)
      d[c] = d[c] - nrm[c] * dn;
    for (int l = 0; l < count && q0 + l < n; ++l) {
      const auto k = static_cast<std::size_t>(l);
      slip[q0 + l] = {d[0][k], d[1][k], d[2][k]};
    }
  }
}

} // namespace

void contact_prepare_point_slips(const contact_facet_set& set, int sf, int mf,
                                 contact_force_prep& prep) {
  // The slip of each point: the relative motion of the two surfaces there,
  // each interpolated by its shapes from its nodes' motion in the step (the
  // implicit increment's, or the velocities times the explicit step), less
  // its normal part.
  prep.friction = true;
  const int ns = set.fnnode(sf), nm = set.fnnode(mf);
  const double dt = contact_friction_step();
  // Only the entries of the facets' nodes are read, and take writes each.
  point_motion motion;
  const auto take = [&](int f, int n, std::size_t at) {
    for (int i = 1; i <= n; ++i) {
      const double* d = set.has_motion ? set.node_d(f, i) : set.node_v(f, i);
      const double scale = set.has_motion ? 1.0 : dt;
      contact_vector& m = motion[at + static_cast<std::size_t>(i - 1)];
      for (int c = 0; c < 3; ++c)
        m[static_cast<std::size_t>(c)] = d[c] * scale;
    }
  };
  take(sf, ns, 0);
  take(mf, nm, contact_max_face_nodes);
  const contact_vector& n = prep.nrm;
  if (ns == 4 && nm == 4) {
    point_slips_lanes(prep.qshape.data(), prep.qcount, motion, n, prep.qslip.data());
    return;
  }
  contact_with_node_counts(ns, nm, [&](auto ns, auto nm) {
    for (int q = 0; q < prep.qcount; ++q) {
      const auto k = static_cast<std::size_t>(q);
      const contact_point_shapes& sh = prep.qshape[k];
      contact_vector d{0.0, 0.0, 0.0};
      for (int i = 0; i < ns; ++i) {
        const double w = sh[static_cast<std::size_t>(i)];
        const contact_vector& m = motion[static_cast<std::size_t>(i)];
        for (std::size_t c = 0; c < 3; ++c)
          d[c] += w * m[c];
      }
      for (int j = 0; j < nm; ++j) {
        const auto at = static_cast<std::size_t>(contact_max_face_nodes + j);
        const double w = sh[at];
        const contact_vector& m = motion[at];
        for (std::size_t c = 0; c < 3; ++c)
          d[c] -= w * m[c];
      }
      const double dn = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
      prep.qslip[k] = {d[0] - n[0] * dn, d[1] - n[1] * dn, d[2] - n[2] * dn};
    }
  });
}

namespace {

// Where the facet pair's last store had other points, its stored sum spread
// over the points by their shares of the normal force.
void spread_point_history(const contact_force_prep& prep, int n, const double sum[3],
                          std::span<contact_vector> old) {
  double total = 0.0;
  for (int q = 0; q < n; ++q)
    total += prep.qweight[static_cast<std::size_t>(q)];
  for (int q = 0; q < n; ++q) {
    const auto k = static_cast<std::size_t>(q);
    const double share = total > contact_tiny ? prep.qweight[k] / total : 0.0;
    old[k] = {sum[0] * share, sum[1] * share, sum[2] * share};
  }
}

} // namespace

void contact_point_history(int pair, const contact_facet_set& set, int sf, int mf,
                           const contact_force_prep& prep, bool at_start,
                           std::span<contact_vector> old) {
  const int n = std::min(prep.qcount, static_cast<int>(old.size()));
  double sum[3];
  const bool same = contact_history_points(pair, set.elem_id(sf), set.face_id(sf), set.elem_id(mf),
                                           set.face_id(mf), n, at_start, old.data()->data(), sum);
  if (!same) spread_point_history(prep, n, sum, old);
}

namespace {

// The length of a point's slip and its direction (0 for a slip within
// contact_tiny), as the friction law takes them.
double slip_direction(const contact_vector& slip, double dir[3]) {
  const double len = std::sqrt(slip[0] * slip[0] + slip[1] * slip[1] + slip[2] * slip[2]);
  dir[0] = dir[1] = dir[2] = 0.0;
  if (!(len > contact_tiny)) return 0.0;
  const double inv = 1.0 / len;
  for (int d = 0; d < 3; ++d)
    dir[d] = slip[static_cast<std::size_t>(d)] * inv;
  return len;
}

} // namespace

void contact_point_friction(int pair, double mu, const contact_force_prep& prep, int q,
                            const contact_vector& old, const contact_vector& slip,
                            contact_friction_state& st) {
  const auto k = static_cast<std::size_t>(q);
  double dir[3];
  const double len = slip_direction(slip, dir);
  contact_friction_evaluate(pair, mu, prep.qnormal[k], prep.qarea[k], old.data(), dir, len, st);
}

namespace {

// fcontact += sign x force(k) at the translations of the facet's nodes.
void add_facet_node_vectors(const facet_translations& at, const contact_vector* force, double sign,
                            array1<double>& fcontact, const char* unknown_message, int& ierr) {
  at.add(fcontact, unknown_message, ierr, [&](int k, int idir) {
    return sign * force[k - 1][static_cast<std::size_t>(idir - 1)];
  });
}

// Where a prepared pair's forces go on facet f (the slave, or the master
// with its dofs from 3 x contact_max_face_nodes).
facet_translations prepared_translations(const contact_facet_set& set, int f,
                                         const contact_force_prep& prep, bool master) {
  facet_translations at{set.fnnode(f), facet_conn(set, f), facet_rows(set, f)};
  if (prep.dofs_known) {
    at.dofs = prep.dofs.data() + (master ? 3 * contact_max_face_nodes : 0);
    at.known = master ? prep.master_rows : prep.slave_rows;
  }
  return at;
}

// The points' history a frictionless pair stores: no force, slip or work.
struct no_friction_points {
  std::array<contact_vector, contact_max_mortar_qp> force{};
  std::array<double, contact_max_mortar_qp> zero{};
  std::array<bool, contact_max_mortar_qp> sliding{};
};
const no_friction_points& no_friction() {
  static const no_friction_points none;
  return none;
}

} // namespace

namespace {

// Friction at points 0..nq-1 of a prepared pair from their stored forces
// old: each point's force, slide and work, the pair's sums, and add(shapes,
// force) for the nodal shares of every point with friction, in point order.
// Plain: the law has no regularization (law.reg <= 0), and the loop calls
// nothing (a regularization's tanh would keep its sums out of registers).
template <bool Plain, class Add>
[[gnu::always_inline]] inline void friction_points(contact_force_prep& prep,
                                                   const contact_friction_law& law,
                                                   const contact_vector* old, int nq, Add&& add) {
  contact_vector total{0.0, 0.0, 0.0};
  for (int q = 0; q < nq; ++q) {
    const auto k = static_cast<std::size_t>(q);
    double force[3];
    bool slides = false;
    const contact_vector& slip = prep.qslip[k];
    const double slip_sq = slip[0] * slip[0] + slip[1] * slip[1] + slip[2] * slip[2];
    double len = 0.0; // the slip's length, wherever the point slides
    // Every point writes its entries here, whatever its law gives: a point
    // that does not slide has no slide or work.
    prep.qsliding[k] = false;
    prep.qslid[k] = 0.0;
    prep.qwork[k] = 0.0;
    bool on = false;
    if constexpr (Plain) {
      on = contact_friction_force_plain(law, prep.qnormal[k], prep.qarea[k], old[k].data(),
                                        slip.data(), slip_sq, force, slides, len);
    } else {
      len = std::sqrt(slip_sq);
      on = contact_friction_force(law, prep.qnormal[k], prep.qarea[k], old[k].data(), slip.data(),
                                  len > contact_tiny ? len : 0.0, force, slides);
    }
    if (!on) {
      prep.qforce[k] = {0.0, 0.0, 0.0};
      continue;
    }
    prep.friction_active = true;
    prep.friction_area += prep.qarea[k];
    const contact_vector f = {force[0], force[1], force[2]};
    prep.qforce[k] = f;
    add(prep.qshape[k], f.data());
    for (std::size_t d = 0; d < 3; ++d)
      total[d] += f[d];
    if (!slides) {
      prep.any_sticking = true;
      continue;
    }
    const double w = -(slip[0] * f[0] + slip[1] * f[1] + slip[2] * f[2]);
    prep.qsliding[k] = prep.any_sliding = true;
    prep.qslid[k] = len;
    prep.qwork[k] = w > 0.0 ? w : 0.0;
    prep.friction_work += prep.qwork[k];
    prep.slid += len * prep.qarea[k];
  }
  prep.friction_force = total;
}

// friction_points of a pair of 4-node faces, the nodal shares summed for
// the four nodes of a face at once (each still in point order).
template <bool Plain>
[[gnu::always_inline]] inline void friction_points_face4(contact_force_prep& prep,
                                                         const contact_friction_law& law,
                                                         const contact_vector* old, int nq) {
  constexpr std::size_t m = contact_max_face_nodes; // the master's first
  // One named sum per direction and face: as arrays they lived in memory.
  lanes sx = {}, sy = {}, sz = {}, mx = {}, my = {}, mz = {};
  friction_points<Plain>(prep, law, old, nq, [&](const contact_point_shapes& sh, const double* f) {
    const lanes ws = {sh[0], sh[1], sh[2], sh[3]};
    const lanes wm = {sh[m], sh[m + 1], sh[m + 2], sh[m + 3]};
    sx = sx + ws * f[0];
    mx = mx + wm * f[0];
    sy = sy + ws * f[1];
    my = my + wm * f[1];
    sz = sz + ws * f[2];
    mz = mz + wm * f[2];
  });
  for (std::size_t i = 0; i < 4; ++i) {
    prep.nodal_friction[i] = {sx[i], sy[i], sz[i]};
    prep.nodal_friction[m + i] = {mx[i], my[i], mz[i]};
  }
}
KOR_LANE_KERNEL void friction_points_lanes_plain(contact_force_prep& prep,
                                                 const contact_friction_law& law,
                                                 const contact_vector* old, int nq) {
  friction_points_face4<true>(prep, law, old, nq);
}
KOR_LANE_KERNEL void friction_points_lanes_regularized(contact_force_prep& prep,
                                                       const contact_friction_law& law,
                                                       const contact_vector* old, int nq) {
  friction_points_face4<false>(prep, law, old, nq);
}

} // namespace

void contact_prepare_point_friction(int pair, const contact_facet_set& set, int sf, int mf,
                                    contact_force_prep& prep) {
  prep.friction_ready = true;
  prep.slots_known = false;
  prep.history_stored = false;
  prep.friction_active = prep.any_sliding = prep.any_sticking = false;
  prep.friction_force = {0.0, 0.0, 0.0};
  prep.friction_work = prep.friction_area = prep.slid = 0.0;
  prep.nodal_friction.fill(contact_vector{0.0, 0.0, 0.0});
  const int nq = prep.qcount;
  if (!prep.do_add || nq <= 0) return;
  const int selem = set.elem_id(sf), sface = set.face_id(sf);
  const int melem = set.elem_id(mf), mface = set.face_id(mf);
  if (!prep.friction) {
    prep.slots_known =
        contact_history_point_slots(pair, selem, sface, melem, mface, nq, prep.qslot.data());
    return;
  }
  const auto nqs = static_cast<std::size_t>(nq);
  // Friction at every point from its own stored force and slip; the pair
  // counts one stick event where some point sticks and one slip event where
  // some point slides (a pair partly slipping has both), adds the slid
  // points' slip averaged over its closed area and the points' work.
  const int ns = set.fnnode(sf), nm = set.fnnode(mf);
  const contact_friction_law law =
      contact_pair_friction_law(pair, contact_pair_friction_value(pair));
  // The points' stored forces and their slots in one walk.
  std::array<contact_vector, contact_max_mortar_qp> old;
  double sum[3];
  if (!contact_history_points_slots(pair, selem, sface, melem, mface, nq, old.data()->data(), sum,
                                    prep.qslot.data(), prep.slots_known))
    spread_point_history(prep, nq, sum, {old.data(), nqs});
  const bool plain = law.reg <= 0.0;
  if (ns == 4 && nm == 4) {
    (plain ? friction_points_lanes_plain : friction_points_lanes_regularized)(prep, law,
                                                                              old.data(), nq);
    return;
  }
  // The sums in locals (the same order of additions), clear of the stores.
  std::array<contact_vector, 2 * contact_max_face_nodes> nodal{};
  contact_with_node_counts(ns, nm, [&](auto ns, auto nm) {
    const auto add = [&](const contact_point_shapes& sh, const double* f) {
      for (int i = 0; i < ns; ++i)
        for (std::size_t d = 0; d < 3; ++d)
          nodal[static_cast<std::size_t>(i)][d] += sh[static_cast<std::size_t>(i)] * f[d];
      for (int j = 0; j < nm; ++j) {
        const auto at = static_cast<std::size_t>(contact_max_face_nodes + j);
        for (std::size_t d = 0; d < 3; ++d)
          nodal[at][d] += sh[at] * f[d];
      }
    };
    if (plain)
      friction_points<true>(prep, law, old.data(), nq, add);
    else
      friction_points<false>(prep, law, old.data(), nq, add);
  });
  prep.nodal_friction = nodal;
}

namespace {

// What a pair's points store: a frictionless pair's no force, slip or work.
struct point_history_arrays {
  const double* tangents;
  const double* slips;
  const double* works;
  const bool* sliding;
  explicit point_history_arrays(const contact_force_prep& prep) {
    const bool points = prep.friction;
    const no_friction_points& none = no_friction();
    tangents = (points ? prep.qforce : none.force).data()->data();
    slips = (points ? prep.qslid : none.zero).data();
    works = (points ? prep.qwork : none.zero).data();
    sliding = (points ? prep.qsliding : none.sliding).data();
  }
};

} // namespace

void contact_prepare_force_dofs(const contact_facet_set& set, int sf, int mf,
                                contact_force_prep& prep) {
  const auto fits = [&](int f) { return set.fnnode(f) <= contact_max_face_nodes; };
  prep.dofs_known = fits(sf) && fits(mf);
  if (!prep.dofs_known) return;
  prep.slave_rows =
      resolve_facet_translations(set.fnnode(sf), facet_conn(set, sf), facet_rows(set, sf),
                                 prep.dofs.data());
  prep.master_rows =
      resolve_facet_translations(set.fnnode(mf), facet_conn(set, mf), facet_rows(set, mf),
                                 prep.dofs.data() + 3 * contact_max_face_nodes);
}

namespace {

array1<double>& force_floor() {
  static array1<double> floor;
  return floor;
}

} // namespace

const array1<double>& contact_force_floor() { return force_floor(); }

void contact_force_floor_reset(std::size_t n) {
  array1<double>& floor = force_floor();
  if (floor.size() == n && floor.has_storage()) {
    floor.fill(0.0);
    return;
  }
  if (!array_obtain([&] {
        floor.release();
        floor.allocate(n, 0.0);
      }))
    floor.release();
}

void contact_store_known_point_history(contact_force_prep& prep) {
  if (!prep.slots_known || prep.qcount <= 0 || prep.history_stored) return;
  const point_history_arrays a(prep);
  contact_history_store_slots(prep.qcount, prep.qslot.data(), a.tangents, a.slips, a.works,
                              a.sliding);
  prep.history_stored = true;
}

void contact_commit_force_state(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                                double area_scale, contact_force_prep& prep,
                                contact_vector& new_tangent, int& ierr) {
  (void)gap; // the deepest mortar point's, prep.deepest, is recorded
  if (!prep.friction_ready) contact_prepare_point_friction(pair, set, sf, mf, prep);
  const int selem = set.elem_id(sf), sface = set.face_id(sf);
  const int melem = set.elem_id(mf), mface = set.face_id(mf);
  const int nq = prep.qcount;
  if (prep.history_stored) {
    ierr = kor_success;
  } else if (nq > 0) {
    if (prep.slots_known) {
      contact_store_known_point_history(prep);
      ierr = kor_success;
    } else {
      const point_history_arrays a(prep);
      contact_history_store_points(pair, selem, sface, melem, mface, nq, a.tangents, a.slips,
                                   a.works, a.sliding, ierr);
    }
  } else {
    contact_history_store(pair, selem, sface, melem, mface, 1, prep.friction_force.data(), 0.0, 0.0,
                          false, ierr);
  }
  if (ierr != 0) return;
  const bool active = prep.friction_active;
  if (active) {
    contact_pair_state& ps = db.contact_pair_state;
    const auto count = [&](array1<int>& c) {
      if (c.in_range(pair)) c(pair) += 1;
    };
    if (prep.any_sliding) count(ps.contact_pair_slip_count);
    if (prep.any_sticking) count(ps.contact_pair_stick_count);
    if (prep.any_sliding && prep.friction_area > contact_tiny &&
        ps.contact_pair_slip.in_range(pair))
      ps.contact_pair_slip(pair) += prep.slid / prep.friction_area;
    record_friction_work(pair, prep.friction_work);
  }
  // The nodal normal shares sum to load_total at the slave and at the
  // master, so the slave nodes take the normal force and the master nodes
  // its opposite; the friction of each point goes to both facets' nodes by
  // its shapes there.
  contact_vector force_vec{}, traction{};
  const double spread = area_scale * prep.load_total;
  for (int d = 0; d < 3; ++d) {
    new_tangent[d] += prep.friction_force[d];
    force_vec[d] = prep.friction_force[d] + prep.normal_mag * prep.nrm[d];
    traction[d] = prep.normal_mag * prep.nrm[d] / spread;
  }
  const facet_translations slave_at = prepared_translations(set, sf, prep, false);
  const facet_translations master_at = prepared_translations(set, mf, prep, true);
  add_pair_force_mortar(slave_at, master_at, traction, prep.slave_w, prep.master_w, area_scale,
                        ierr);
  if (ierr != 0) return;
  array1<double>& floor = force_floor();
  if (floor.size() == db.global_vectors.fcontact.size() && floor.has_storage()) {
    // The gap's round-off, 2.2e-16 of the facets' size, times the penalty
    // over the closed area, shared by each facet's nodes.
    const array1<double>& penalty_of = db.contact_pair_table.contact_pair_penalty;
    const double penalty = penalty_of.in_range(pair) ? penalty_of(pair) : 0.0;
    const double size = std::sqrt(std::fmax(set.area(sf), set.area(mf)));
    const double bound = penalty * prep.contact_area * 2.220446049250313e-16 * size;
    const int ns = set.fnnode(sf), nm = set.fnnode(mf);
    slave_at.add(floor, "contact mortar slave facet has unknown node", ierr,
                 [&](int, int) { return bound / ns; });
    if (ierr != 0) return;
    master_at.add(floor, "contact mortar master facet has unknown node", ierr,
                  [&](int, int) { return bound / nm; });
    if (ierr != 0) return;
  }
  if (active) {
    array1<double>& fcontact = db.global_vectors.fcontact;
    add_facet_node_vectors(slave_at, prep.nodal_friction.data(), 1.0, fcontact,
                           "contact mortar slave facet has unknown node", ierr);
    if (ierr != 0) return;
    add_facet_node_vectors(master_at, prep.nodal_friction.data() + contact_max_face_nodes, -1.0,
                           fcontact, "contact mortar master facet has unknown node", ierr);
    if (ierr != 0) return;
  }
  // A pair its multiplier holds at no penetration is in contact all the same.
  contact_record_status(pair, prep.deepest > 0.0 ? prep.deepest : contact_tiny, force_vec.data());
  contact_record_closed_share(pair, prep.depth, prep.contact_area,
                              prep.normal_mag - prep.damping_mag, prep.damping_power);
  ierr = kor_success;
}

void add_pair_force_state(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                          double vn, double area_scale, contact_vector& new_tangent, int& ierr) {
  contact_force_prep prep;
  contact_prepare_force_state(pair, set, sf, mf, gap, vn, area_scale, prep, ierr);
  if (ierr != 0 || !prep.do_add) return;
  contact_commit_force_state(pair, set, sf, mf, gap, area_scale, prep, new_tangent, ierr);
}

void add_pair_force_state_omp(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                              double vn, double area_scale, contact_vector& new_tangent,
                              std::atomic<int>& parallel_ierr) {
  if (parallel_ierr.load() != 0) return;
  contact_force_prep prep; // this call's own: threads share nothing prepared
  int local_ierr = 0;
  contact_prepare_force_state(pair, set, sf, mf, gap, vn, area_scale, prep, local_ierr);
  if (local_ierr != 0) {
    contact_keep_first_error(parallel_ierr, local_ierr);
    return;
  }
  if (!prep.do_add) return;
#pragma omp critical(korvane_contact_force)
  {
    if (parallel_ierr.load() == 0) {
      contact_commit_force_state(pair, set, sf, mf, gap, area_scale, prep, new_tangent, local_ierr);
      if (local_ierr != 0) contact_keep_first_error(parallel_ierr, local_ierr);
    }
  }
}

void contact_keep_first_error(std::atomic<int>& parallel_ierr, int code) {
#pragma omp critical(korvane_contact_error)
  {
    int expected = 0;
    parallel_ierr.compare_exchange_strong(expected, code);
  }
}

void add_contact_pair_force_mortar(int nslave, std::span<const int> slave_conn, int nmaster,
                                   std::span<const int> master_conn, const contact_vector& traction,
                                   std::span<const double> slave_w,
                                   std::span<const double> master_w, double scale, int& ierr) {
  add_pair_force_mortar({nslave, slave_conn, {}}, {nmaster, master_conn, {}}, traction, slave_w,
                        master_w, scale, ierr);
}

// ---- Small-master force routes ----------------------------------------------------------

void apply_pair_force_slaves_all(int pair, const contact_facet_set& set,
                                 contact_vector& new_tangent, int& ierr,
                                 const contact_pair_membership* members) {
  contact_routes::slaves(
      pair, set,
      [&](int sf, int& status) {
        apply_pair_force_slave_all(pair, sf, set, new_tangent, status, members);
      },
      ierr, members);
}

void apply_pair_force_slave_all(int pair, int sf, const contact_facet_set& set,
                                contact_vector& new_tangent, int& ierr,
                                const contact_pair_membership* members) {
  force_twin twin{pair, set, new_tangent, members};
  contact_routes::slave_all(twin, pair, sf, set, ierr, members);
}

void apply_pair_force_slaves_grid(int pair, const contact_facet_set& set, const contact_grid& grid,
                                  contact_vector& new_tangent, int& ierr,
                                  const contact_pair_membership* members) {
  contact_routes::slaves(
      pair, set,
      [&](int sf, int& status) {
        apply_pair_force_slave_grid(pair, sf, set, grid, new_tangent, status, members);
      },
      ierr, members);
}

void apply_pair_force_slave_grid(int pair, int sf, const contact_facet_set& set,
                                 const contact_grid& grid, contact_vector& new_tangent, int& ierr,
                                 const contact_pair_membership* members) {
  force_twin twin{pair, set, new_tangent, members};
  contact_routes::slave_grid(twin, pair, sf, set, grid, ierr, members);
}

void pair_force_grid_pass(int pair, int sf, const contact_facet_set& set, const contact_grid& grid,
                          int ix0, int ix1, int iy0, int iy1, int iz0, int iz1, double area_scale,
                          contact_vector& new_tangent, double& total_weight, bool apply_force,
                          int& ierr) {
  force_twin twin{pair, set, new_tangent};
  contact_routes::grid_pass(twin, pair, sf, set, grid, ix0, ix1, iy0, iy1, iz0, iz1, area_scale,
                            total_weight, apply_force, ierr);
}

// ---- Large-master force routes ----------------------------------------------------------

void contact_bvh_apply_pair_forces(int pair, const contact_facet_set& set,
                                   const contact_pair_membership& members, const contact_bvh& tree,
                                   contact_vector& new_tangent, int& ierr, route_mode mode) {
  force_large_twin twin{pair, set, members, new_tangent};
  contact_large_routes::bvh_route(twin, pair, set, members, tree, mode, ierr);
}

void contact_cache_apply_forces(int pair, const contact_facet_set& set,
                                const contact_pair_membership& members, contact_vector& new_tangent,
                                int& ierr, route_mode mode) {
  force_large_twin twin{pair, set, members, new_tangent};
  contact_large_routes::cached_route(twin, pair, set, members, mode, ierr);
}

// ---- Facet pair force driver --------------------------------------------------------

void pair_force_clear_tangent(int pair) {
  pair_force_store_tangent(pair, {0.0, 0.0, 0.0});
}

void pair_force_store_tangent(int pair, const contact_vector& new_tangent) {
  array2<double>& t = db.contact_pair_state.contact_pair_tangent_force;
  if (!t.has_storage() || pair < 1 || pair > static_cast<int>(t.ncol()) || t.nrow() < 3) return;
  for (int d = 1; d <= 3; ++d)
    t(d, pair) = new_tangent[d - 1];
}

void contact_pair_route_choose(int pair, const contact_facet_set& set,
                               const contact_route_messages& messages, contact_pair_route& route,
                               int& ierr) {
  ierr = kor_success;
  if (!contact_pair_membership_of(pair, set, route.members)) {
    error_set(kor_err_internal, messages.facets, ierr);
    return;
  }
  route.nmaster = contact_master_count(route.members);
  route.use_bvh = route.nmaster > contact_small_master_limit;
  route.use_cached = false;
  if (!route.use_bvh) {
    contact_measure_stale_facets(set, ierr);
    if (ierr != 0) return;
    contact_grid_dimensions(pair, set, route.grid, &route.members);
    return;
  }
  std::string_view slave_target, master_target;
  contact_pair_targets(pair, slave_target, master_target);
  // Of a kept set whose moved facets wait to be measured, no facet's motion
  // is weighed while the nodes prove it small; else every facet is measured
  // and weighed.
  const std::span<const unsigned char> moving =
      contact_cache_facet_motion(pair, set, route.members.cache_reach, ierr);
  if (ierr != 0) return;
  route.use_cached = contact_candidate_cache_try(pair, db.ncontact_pair, set.nf, set.elem_id,
                                                 set.face_id, set.center, set.radius, slave_target,
                                                 master_target, route.members.cache_reach, moving);
  if (route.use_cached) {
    contact_measure_cached_candidates(pair, set, route.members, ierr);
    return;
  }
  contact_measure_stale_facets(set, ierr);
  if (ierr != 0) return;
  if (!contact_bvh_allocate(route.tree, route.nmaster)) {
    error_set(kor_err_internal, messages.bvh, ierr);
    return;
  }
  contact_bvh_build(set, route.members, route.tree, ierr);
}

void contact_pair_route_grid(int pair, const contact_facet_set& set,
                             const contact_route_messages& messages, contact_pair_route& route,
                             int& ierr) {
  ierr = kor_success;
  if (route.use_bvh || !route.grid.use_grid) return;
  if (!contact_grid_allocate(route.grid, set.nf)) {
    error_set(kor_err_internal, messages.grid, ierr);
    return;
  }
  contact_grid_fill(pair, set, route.grid, &route.members);
}

void apply_pair_force_facets(int pair, const contact_facet_set& set, contact_vector& new_tangent,
                             int& ierr) {
  const double setup_start = contact_routes::processor_seconds();
  contact_pair_route route;
  contact_pair_route_choose(pair, set, contact_force_route_messages, route, ierr);
  if (ierr != 0) return;
  contact_record_search_setup(set.boundary_nf, route.nmaster, route.tree.nodes);
  ct_pair_search_setup(pair, set.boundary_nf, route.nmaster, route.tree.nodes);
  contact_pair_route_grid(pair, set, contact_force_route_messages, route, ierr);
  if (ierr != 0) return;
  const double setup_time = contact_routes::processor_seconds() - setup_start;
  contact_record_search_time(setup_time);
  ct_pair_search_time(pair, setup_time);
  const contact_pair_membership& members = route.members;
  if (route.use_bvh && route.use_cached)
    contact_cache_apply_forces(pair, set, members, new_tangent, ierr, route_mode::parallel);
  else if (route.use_bvh) {
    contact_bvh_apply_pair_forces(pair, set, members, route.tree, new_tangent, ierr,
                                  route_mode::parallel);
    if (ierr == 0) contact_keep_cache_reference(pair, set);
  } else if (route.grid.use_grid)
    apply_pair_force_slaves_grid(pair, set, route.grid, new_tangent, ierr, &members);
  else
    apply_pair_force_slaves_all(pair, set, new_tangent, ierr, &members);
}

void apply_contact_pair_force_one(int pair, int& ierr) {
  // The route measures the facets it reads: a few slaves on a large master
  // surface cost what their candidates cost.
  const contact_facet_set& set =
      contact_model_facet_set_stale("failed to allocate contact pair facets", ierr);
  if (ierr != 0 || set.boundary_nf <= 0) return;
  contact_vector new_tangent{0.0, 0.0, 0.0};
  pair_force_clear_tangent(pair);
  apply_pair_force_facets(pair, set, new_tangent, ierr);
  if (ierr == 0) pair_force_store_tangent(pair, new_tangent);
}

void apply_contact_pair_forces(int& ierr) {
  ierr = kor_success;
  contact_kept_sides_next_assembly();
  for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
    if (pair_has_analytic_master(pair)) continue;
    const double start = contact_routes::processor_seconds();
    apply_contact_pair_force_one(pair, ierr);
    ct_pair_force_time(pair, contact_routes::processor_seconds() - start);
    if (ierr != 0) return;
  }
}

} // namespace kor
