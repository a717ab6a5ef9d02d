/*
 * Bounds how far one contact facet may get behind another, using a limit taken from the smaller
 * facet's area. For the start of an explicit run, one process-wide record is opened, filled by
 * noted overlaps and closed to give a count; separate functions test for the inside of a solid
 * element and word the refusal. During explicit steps, a slave that crosses the limit while
 * closing becomes an error suggesting a sufficient penalty. For a Newton correction, every slave
 * node is followed against the master facets, and the smallest admissible share over all pairs is
 * returned.
 */
#include "contact/kor_contact_depth.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_text.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_model_facets.hpp"
#include "contact/kor_contact_pair_projection.hpp"
#include "contact/kor_contact_target.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

double contact_pair_depth_limit(const contact_facet_set& set, int sf, int mf) {
  // Areas 4 and 9 give 0.5 * sqrt(4) = 1. A smaller area of zero or less gives a limit of 0.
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
  // Atomic because contact_start_overlaps_counting reads it without the lock; the other members
  // are touched only under it.
  std::atomic<bool> open{false};
  std::set<std::array<int, 3>> seen;
  double deepest = 0.0;
  int deepest_pair = 0;
};
start_overlaps& overlaps() {
  static start_overlaps o;
  return o;
}

} // namespace

void note_start_overlap(int pair, int sf, int mf, double depth) {
  start_overlaps& o = overlaps();
  const std::lock_guard<std::mutex> hold(o.lock);
  try {
    // The set drops a triple it already holds, so a pair measured by two passes counts once.
    o.seen.insert({pair, sf, mf});
  } catch (const std::bad_alloc&) {
    return; // the count is a report only
  }
  // The strict comparison keeps the first pair noted at a given depth, and a depth of 0 never
  // names a pair.
  if (depth > o.deepest) {
    o.deepest = depth;
    o.deepest_pair = pair;
  }
}

bool inside_master_element(const contact_facet_set& set, int mf, const contact_vector& n,
                           double depth) {
  const int e = database_find_elem(set.elem_id(mf));
  // An element that is not found counts as having no inside, just as a shell does.
  if (e < 1 || element_code_is_shell(database_element_type(e))) return false;
  const double* c = set.center.col(mf);
  const array2<int>& conn = db.element_table.elem_conn;
  const array2<int>& dof = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  double reach = 0.0;
  for (int k = 1; k <= static_cast<int>(conn.nrow()); ++k) {
    const int node = conn(k, e);
    // Entries of zero or less in the element's column name no node.
    if (node <= 0) continue;
    double h = 0.0;
    for (int d = 1; d <= 3; ++d) {
      const int eq = dof(d, node);
      // Current position: the initial coordinate plus the displacement, which is taken as 0 for a
      // dof without an equation.
      const double x = db.node_table.coord0(d, node) + (eq > 0 && u.in_range(eq) ? u(eq) : 0.0);
      // Builds the node's distance behind the facet's plane, positive against the outward normal;
      // the largest over the nodes is the element's reach.
      h += (c[d - 1] - x) * n[static_cast<std::size_t>(d - 1)];
    }
    reach = std::fmax(reach, h);
  }
  // The small margin puts a slave lying on the far face outside: with a reach of 1, a depth of 0.4
  // is inside and a depth of 1 is not.
  return depth < reach * (1.0 - 1e-6);
}

void refuse_deep_start(int pair, const contact_facet_set& set, int sf, int mf, double depth,
                       double limit, int& ierr) {
  // Only reports: the depth, the limit and being inside the body are for the caller to have
  // tested.
  error_set(kor_err_input,
            "explicit contact pair " + std::to_string(pair) + ": slave facet " +
                std::to_string(set.face_id(sf)) + " of element " + std::to_string(set.elem_id(sf)) +
                " starts " + es_text(depth) + " deep in master facet " +
                std::to_string(set.face_id(mf)) + " of element " + std::to_string(set.elem_id(mf)) +
                ", deeper than its depth limit " + es_text(limit),
            ierr);
}

namespace {

// The projected overlap of slave sf with every master facet of pair it
// meets (spheres touching, no shared node, normals opposed), in all, and
// the master that carries most of it (mf, whose overlap is area, while no
// other carries more). Read only on the way to a failure: it walks the set.
void slave_overlap_with_masters(int pair, const contact_facet_set& set, int sf, int& mf,
                                double& area) {
  std::string_view slave_target, master_target;
  // Without targets, the caller's mf and area stand unchanged.
  if (!contact_pair_targets(pair, slave_target, master_target)) return;
  const double* ns = set.normal.col(sf);
  const std::span<const int> slave_conn(set.fconn.col(sf), static_cast<std::size_t>(set.fnnode(sf)));
  // Starting from the caller's area lets another master take over only with a strictly larger
  // overlap.
  double total = 0.0, most = area;
  int most_mf = mf;
  for (int f = 1; f <= set.nf; ++f) {
    if (f == sf || !facet_surface_matches(set.elem_id(f), set.face_id(f), master_target)) continue;
    if (!contact_spatial_candidate(pair, sf, f, set.center, set.radius)) continue;
    if (facet_nodes_share(slave_conn, std::span<const int>(set.fconn.col(f),
                                                           static_cast<std::size_t>(set.fnnode(f)))))
      continue;
    // Errors stay local and only skip the facet, so they cannot replace the failure about to be
    // reported.
    int ierr = 0;
    const contact_vector n = pair_oriented_master_normal(pair, set, f, ierr);
    // Written as a negation so that a NaN product is skipped too.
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
  // The area never shrinks. If the caller's master overlaps by 0.3 and the walk finds it again
  // plus another at 0.5, area becomes 0.8 and mf the other one.
  if (total > area) area = total;
  mf = most_mf;
}

} // namespace

bool explicit_pair_driven_through(int pair, const contact_facet_set& set, int sf, int mf,
                                  double gap, double vn, double area, double limit, int& ierr) {
  const double dt = contact_depth_watch_step();
  // With vn negative while closing, gap - vn * dt is the gap one step earlier. A gap of -0.6, vn
  // of -100 and dt of 0.002 give -0.4, which was within a limit of 0.5, so the check goes on. That
  // the present depth exceeds the limit is not tested here; the caller must know it.
  if (!(dt > 0.0) || !(vn < 0.0) || -(gap - vn * dt) > limit) return false;
  // mf and area are this function's own copies, so the message and the penalty below use the
  // updated values while the caller's stay as they were.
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
  // Equates the stored energy 0.5 * k * area * limit^2 with the kinetic energy of twice the mass,
  // 0.5 * (2 * mass) * vn^2, and solves for k. Mass 1, speed 10, area 4 and limit 1 add 50 to the
  // pair's penalty.
  const double hold = penalty + 2.0 * mass * vn * vn / (area * limit * limit);
  error_set(kor_err_solver,
            std::string(contact_depth_watch_analysis()) + " contact pair " + std::to_string(pair) +
                ": slave facet " + std::to_string(set.face_id(sf)) + " of element " +
                std::to_string(set.elem_id(sf)) + " passed the depth limit " + es_text(limit) +
                " of master facet " +
                std::to_string(set.face_id(mf)) + " of element " + std::to_string(set.elem_id(mf)) +
                " at depth " + es_text(-gap) + " while closing, at step " +
                std::to_string(control.current_step + 1) + "; a penalty of about " +
                es_text(hold) + " or more would hold it",
            ierr);
  return true;
}

void contact_start_overlaps_open() {
  start_overlaps& o = overlaps();
  const std::lock_guard<std::mutex> hold(o.lock);
  // Set under the lock, so a thread that sees the flag early and notes an overlap waits until the
  // old record is cleared.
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
  // Must be read before the clear below. With nothing noted, the count, deepest and pair are all
  // 0.
  const int count = static_cast<int>(o.seen.size());
  o.seen.clear();
  return count;
}

bool contact_start_overlaps_counting() {
  return overlaps().open;
}

namespace {

// The correction of facet node k of f (0 where it has no row or dof).
contact_vector facet_node_correction(const contact_facet_set& set, int f, int k,
                                     const array1<double>& du) {
  contact_vector d{0.0, 0.0, 0.0};
  const int* dofs = contact_facet_node_dofs(set, f, k);
  if (dofs == nullptr) return d;
  for (std::size_t j = 0; j < 3; ++j) {
    const int eq = dofs[j];
    if (eq > 0 && du.in_range(eq)) d[j] = du(eq);
  }
  return d;
}

double vector_length(const contact_vector& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The share of the correction for one pair's facets (share as it stands);
// mean the facets' mean node corrections, reach their largest.
void pair_correction_share(const contact_facet_set& set, const contact_pair_membership& m,
                           const array1<double>& du, const std::vector<contact_vector>& mean,
                           const std::vector<double>& reach, double& share) {
  // A negative smallest marks that no facet of the pair has been met yet.
  double slave_move = 0.0, master_move = 0.0, smallest = -1.0;
  for (int f = 1; f <= set.nf; ++f) {
    const bool slave = m.slave(f) != 0, master = m.master(f) != 0;
    if (!slave && !master) continue;
    if (smallest < 0.0 || set.area(f) < smallest) smallest = set.area(f);
    if (slave) slave_move = std::fmax(slave_move, reach[static_cast<std::size_t>(f)]);
    if (master) master_move = std::fmax(master_move, reach[static_cast<std::size_t>(f)]);
  }
  // No node can get past half the smallest depth limit from in front of it.
  const double least = 0.25 * std::sqrt(smallest > 0.0 ? smallest : 0.0);
  // A node moves relative to a master by at most the sum of both largest corrections, so a sum
  // within this bound needs no search. The same test is repeated below, tighter, for each slave
  // facet and each node.
  if (!(least > 0.0) || slave_move + master_move <= least) return;
  for (int sf = 1; sf <= set.nf; ++sf) {
    if (m.slave(sf) == 0 || reach[static_cast<std::size_t>(sf)] + master_move <= least) continue;
    for (int k = 1; k <= set.fnnode(sf); ++k) {
      const contact_vector ds = facet_node_correction(set, sf, k, du);
      if (vector_length(ds) + master_move <= least) continue;
      const double* x = set.node_x(sf, k);
      const int id = set.fconn(k, sf);
      for (int mf = 1; mf <= set.nf; ++mf) {
        if (m.master(mf) == 0 || mf == sf) continue;
        // A node that belongs to the master facet itself cannot pass through it.
        bool own = false;
        for (int j = 1; j <= set.fnnode(mf); ++j)
          own = own || set.fconn(j, mf) == id;
        if (own) continue;
        const double* c = set.center.col(mf);
        const contact_vector& dm = mean[static_cast<std::size_t>(mf)];
        contact_vector n{set.normal(1, mf), set.normal(2, mf), set.normal(3, mf)};
        contact_vector rel{}, move{};
        double ahead = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
          rel[i] = x[i] - c[i];
          // The master is taken to shift as a whole by the mean correction of its nodes.
          move[i] = ds[i] - dm[i];
          ahead += rel[i] * n[i];
        }
        // A shell facet named without a side faces the node.
        const int sign = m.master_sign.in_range(mf) ? m.master_sign(mf) : 1;
        const double side = sign != 0 ? sign : (ahead < 0.0 ? -1.0 : 1.0);
        double g0 = 0.0, dg = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
          n[i] *= side;
          g0 += rel[i] * n[i];
          dg += move[i] * n[i];
        }
        const double bound = 0.5 * contact_pair_depth_limit(set, sf, mf);
        const double g1 = g0 + dg;
        // Skips a node already deeper than the bound and one that ends within it. What remains has
        // g0 >= -bound > g1, so g0 - g1 is positive in the divisions below.
        if (g0 < -bound || g1 >= -bound) continue;
        // Where the node's path crosses the master's plane (or where it
        // starts, behind it) must lie within the facet's reach.
        const double t = g0 > 0.0 ? g0 / (g0 - g1) : 0.0;
        contact_vector p{};
        double along = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
          p[i] = rel[i] + t * move[i];
          along += p[i] * n[i];
        }
        // Removes the part along the normal, leaving the in-plane distance from the facet's centre
        // to compare with its radius.
        for (std::size_t i = 0; i < 3; ++i)
          p[i] -= along * n[i];
        if (vector_length(p) > set.radius(mf)) continue;
        // Solves g0 + s * dg = -bound for s. With g0 = 0.2, g1 = -1.8 and bound = 0.5, s = 0.7 / 2
        // = 0.35, and the node stops at -0.5.
        share = std::fmin(share, (g0 + bound) / (g0 - g1));
      }
    }
  }
}

} // namespace

double contact_correction_share(const array1<double>& du, int& ierr) {
  ierr = 0;
  double share = 1.0;
  if (db.ncontact_pair <= 0) return share;
  const contact_facet_set& set =
      contact_model_facet_set("failed to allocate contact pair facets", ierr);
  if (ierr != 0 || set.nf <= 0) return share;
  std::vector<contact_vector> mean;
  std::vector<double> reach;
  if (!array_obtain([&] {
        // One slot more than there are facets, so that the facet numbers from 1 index directly.
        mean.assign(static_cast<std::size_t>(set.nf) + 1, contact_vector{0.0, 0.0, 0.0});
        reach.assign(static_cast<std::size_t>(set.nf) + 1, 0.0);
      })) {
    error_set(kor_err_internal, "failed to allocate contact pair facets", ierr);
    return share;
  }
  // Worked out once per facet here, since every pair's search reads the same means and reaches.
  for (int f = 1; f <= set.nf; ++f) {
    const int nn = set.fnnode(f);
    contact_vector& dm = mean[static_cast<std::size_t>(f)];
    for (int k = 1; k <= nn; ++k) {
      const contact_vector d = facet_node_correction(set, f, k, du);
      reach[static_cast<std::size_t>(f)] =
          std::fmax(reach[static_cast<std::size_t>(f)], vector_length(d));
      for (std::size_t i = 0; i < 3; ++i)
        dm[i] += d[i] / nn;
    }
  }
  for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
    if (pair_has_analytic_master(pair)) continue;
    contact_pair_membership members;
    if (!contact_pair_membership_of(pair, set, members)) continue;
    // share is carried from pair to pair and only lowered, so the strictest pair decides.
    pair_correction_share(set, members, du, mean, reach, share);
  }
  return share;
}

} // namespace kor
