/*
 * Turns one contact pair with many master facets into forces by two passes over the slave facets,
 * each parallel when the mode asks for it. A weighing pass gathers the active masters, their
 * summed overlap weight and the area scale of a slave; an applying pass hands those masters to an
 * applier, which prepares them in parallel and commits them one after another. Both passes share a
 * route_work, whose error state must be opened before each. The two entry functions differ in
 * where candidates come from, the hierarchy or the candidate cache, and the first also stores its
 * broad lists in that cache.
 */
#include "contact/kor_contact_force_bvh.hpp"

#include <omp.h>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_target.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// std::clock is a running count, so only the difference of two calls is a duration. Where the
// platform counts the time of all threads, a parallel pass can report more than its wall time.
double processor_seconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The per-facet arrays of one route call: filled by the weighing pass, read
// by the applying pass, every entry written only by its own facet's
// iteration.
struct route_work {
  int nf = 0;
  // Stays 0 for a facet that is skipped or is no slave, which keeps it out of the applying pass.
  array1<double> total_weight;   // (nf)
  array1<double> area_scale;     // (nf)
  array1<int> cache_count;       // (nf)
  // Column sf holds the active masters of facet sf, with gap and vn at the same row in the next
  // two arrays, so the applying pass need not test them again.
  array2<int> cache_master;      // (32, nf)
  array2<double> cache_gap;      // (32, nf)
  array2<double> cache_vn;       // (32, nf)
  array1<unsigned char> cache_overflow;
  // The broad arrays are allocated on the hierarchy route alone; the cached route must not touch
  // them.
  array1<int> broad_count;       // (nf), hierarchy route only
  array2<int> broad_master;      // (64, nf)
  array1<unsigned char> broad_overflow;
  array1<int> candidates;        // (nf) masters tested without error
  array1<int> actives;           // (nf) active among them
  // Slots of one facet are contiguous, from first_slot(sf) up to first_slot(sf) + prepared(sf) -
  // 1.
  array1<std::int64_t> first_slot; // (nf) first applying slot of the facet
  array1<int> prepared;          // (nf) slots the facet prepared
  array1<int> error_code;        // (nf) the facet's first failure
  // Indexed from 0, unlike the arrays above: facet sf has its message at sf - 1.
  std::vector<std::string> error_message;
  // Lowest failing facet, nf + 1 while none has failed. Iterations above it
  // skip their work; it only ever moves down.
  std::atomic<int> first_failed{0};

  // The start values matter, because a pass leaves the entries of facets it passes over untouched.
  // A false result means the arrays cannot be used.
  bool allocate(int n, bool broad) {
    nf = n;
    const auto u = static_cast<std::size_t>(n);
    return array_obtain([&] {
      total_weight.allocate(u, 0.0);
      area_scale.allocate(u, 1.0);
      cache_count.allocate(u, 0);
      cache_master.allocate(contact_bvh_cache_cap, u, 0);
      cache_gap.allocate(contact_bvh_cache_cap, u, 0.0);
      cache_vn.allocate(contact_bvh_cache_cap, u, 0.0);
      cache_overflow.allocate(u, 0);
      if (broad) {
        broad_count.allocate(u, 0);
        broad_master.allocate(contact_bvh_broad_cap, u, 0);
        broad_overflow.allocate(u, 0);
      }
      candidates.allocate(u, 0);
      actives.allocate(u, 0);
      first_slot.allocate(u, 0);
      prepared.allocate(u, 0);
      error_code.allocate(u, 0);
      error_message.assign(u, std::string());
    });
  }

  // The returned list writes straight into column sf, but its count and overflow flag live in the
  // returned object: the caller must copy them back into cache_count and cache_overflow.
  contact_active_list active_list(int sf) {
    return {contact_bvh_cache_cap,
            {cache_master.col(sf), static_cast<std::size_t>(contact_bvh_cache_cap)},
            {cache_gap.col(sf), static_cast<std::size_t>(contact_bvh_cache_cap)},
            {cache_vn.col(sf), static_cast<std::size_t>(contact_bvh_cache_cap)}};
  }

  // Must run before a pass: with first_failed still at its initial 0, every facet would count as
  // skipped. With nf = 5 it becomes 6, so none of facets 1 to 5 is skipped.
  void open_errors() {
    first_failed.store(nf + 1);
    for (int sf = 1; sf <= nf; ++sf) error_code(sf) = 0;
  }

  // A stale value costs needless work and nothing else. Facets below the lowest failure always
  // run, so the reported facet does not depend on threads: if 7 fails first, 3 still runs and
  // lowers the mark to 3; if 3 fails first, 7 may be skipped.
  bool skipped(int sf) const { return first_failed.load(std::memory_order_relaxed) < sf; }

  // Keeps the failure captured on this thread as facet sf's own (its
  // first), and lowers the failing facet.
  void fail(int sf, const error_record& own) {
    // Needs no lock, since only the iteration of facet sf writes these entries. A captured code of
    // 0 becomes kor_err_internal, so a failed facet cannot be reported as success.
    if (error_code(sf) == 0) {
      error_code(sf) = own.code != 0 ? own.code : kor_err_internal;
      error_message[static_cast<std::size_t>(sf - 1)] = own.message;
    }
#pragma omp critical(korvane_contact_error)
    {
      // Comparison and store belong in one critical section: otherwise two threads could both pass
      // the test and the higher facet overwrite the lower one.
      if (sf < first_failed.load(std::memory_order_relaxed)) first_failed.store(sf);
    }
  }

  // After the loop: the reported failure stored again, so the store holds
  // the failure the route returns, whichever thread stored last.
  int report() {
    const int sf = first_failed.load();
    if (sf > nf) return kor_success;
    int ierr = 0;
    error_set(error_code(sf), error_message[static_cast<std::size_t>(sf - 1)], ierr);
    return ierr;
  }

  // Slot counting and the applying loop both use this test, so the facets that fill slots are
  // those that were given some.
  bool weighted(const contact_pair_membership& members, int sf) const {
    return members.slave(sf) != 0 && total_weight(sf) > contact_tiny;
  }
};

void record_search(int pair, route_work& w, double t0) {
  // Facets above the failing one were skipped (or not, depending on the
  // threads): the counts are those of the facets up to it.
  const int last = w.first_failed.load() <= w.nf ? w.first_failed.load() : w.nf;
  // With nf = 10 and facet 4 failing, facets 1 to 4 are summed, even if another thread had already
  // weighed facet 7.
  int candidates = 0, actives = 0;
  for (int sf = 1; sf <= last; ++sf) {
    candidates += w.candidates(sf);
    actives += w.actives(sf);
  }
  contact_record_search_counts(candidates, actives);
  ct_pair_search_counts(pair, candidates, actives);
  const double elapsed = processor_seconds() - t0;
  contact_record_search_time(elapsed);
  ct_pair_search_time(pair, elapsed);
}

// Counts weighted slave facets, not masters: a facet is used when its active list held all its
// masters, overflow when the applying pass must search again. Valid only after a weighing pass
// without failure.
void record_cache_use(int pair, const contact_pair_membership& members, const route_work& w) {
  int used = 0, overflow = 0;
  for (int sf = 1; sf <= w.nf; ++sf) {
    if (!w.weighted(members, sf)) continue;
    if (w.cache_overflow(sf) != 0)
      ++overflow;
    else
      ++used;
  }
  contact_record_cache_counts(used, overflow);
  ct_pair_cache_counts(pair, used, overflow);
}

// Weighing of the hierarchy route.
void bvh_weigh(int pair, const contact_facet_set& set, const contact_pair_membership& members,
               const contact_bvh& tree, route_work& w, route_mode mode) {
  const int nf = set.nf;
#pragma omp parallel if (mode == route_mode::parallel)
  {
#pragma omp for schedule(dynamic, 1) nowait
    // Facets are dealt out one at a time because their search cost varies. nowait drops no needed
    // wait, as the parallel region ends right after the loop with its own barrier.
    for (int sf = 1; sf <= nf; ++sf) {
      if (w.skipped(sf) || members.slave(sf) == 0) continue;
      // Declared inside the iteration, so a captured failure belongs to this facet alone.
      error_record own;
      const error_capture capture(own);
      contact_active_list active = w.active_list(sf);
      contact_broad_list broad{contact_bvh_broad_cap,
                               {w.broad_master.col(sf),
                                static_cast<std::size_t>(contact_bvh_broad_cap)}};
      double weight = 0.0;
      int candidates = 0, actives = 0, ierr = 0;
      contact_bvh_slave_weight(pair, set, members, tree, sf, weight, candidates, actives, ierr,
                               &active, &broad);
      w.cache_count(sf) = active.count;
      w.cache_overflow(sf) = active.overflow ? 1 : 0;
      w.broad_count(sf) = broad.count;
      w.broad_overflow(sf) = broad.overflow ? 1 : 0;
      if (ierr != 0) {
        w.fail(sf, own);
        continue;
      }
      w.total_weight(sf) = weight;
      // A slave area of 2.0 with weights summing to 2.5 gives 0.8; a sum of 1.5 gives 1, so
      // partial cover is not scaled up.
      w.area_scale(sf) = contact_area_scale(set.area(sf), weight);
      // A negative count is stored as 0, since these numbers are summed for the statistics and
      // actives also sizes the slot range.
      w.candidates(sf) = candidates > 0 ? candidates : 0;
      w.actives(sf) = actives > 0 ? actives : 0;
    }
  }
}

// Weighing of the cached route: an error on one cached master does not
// stop the facet's other masters; the facet keeps its first error.
void cache_weigh(int pair, const contact_facet_set& set, const contact_pair_membership& members,
                 route_work& w, route_mode mode) {
  const int nf = set.nf;
#pragma omp parallel if (mode == route_mode::parallel)
  {
#pragma omp for schedule(dynamic, 1) nowait
    for (int sf = 1; sf <= nf; ++sf) {
      if (w.skipped(sf) || members.slave(sf) == 0) continue;
      error_record own;
      const error_capture capture(own);
      contact_active_list active = w.active_list(sf);
      // The list must be opened before the first append.
      contact_list_open(active);
      double weight = 0.0;
      int candidates = 0, actives = 0;
      const int n = contact_candidate_cache_count(pair, sf);
      for (int item = 1; item <= n; ++item) {
        const int mf = contact_candidate_cache_master(pair, sf, item);
        // Master numbers index the facet set, so an entry outside 1 to nf is passed over without
        // being counted as a candidate.
        if (mf <= 0 || mf > set.nf) continue;
        double gap = 0.0, vn = 0.0, pair_weight = 0.0;
        bool is_active = false;
        int ierr = 0;
        contact_pair_candidate(pair, set, members, sf, mf, gap, vn, pair_weight, is_active, ierr);
        if (ierr != 0) {
          w.fail(sf, own);
          continue;
        }
        ++candidates;
        if (!is_active) continue;
        ++actives;
        // The weight grows for every active master, also for one the full list cannot keep. The
        // area scale thus covers them all, and the applying pass finds the rest by searching
        // again.
        weight += pair_weight;
        contact_list_append(active, mf, gap, vn);
      }
      w.cache_count(sf) = active.count;
      w.cache_overflow(sf) = active.overflow ? 1 : 0;
      // Stored even when a master failed, which does no harm: the route returns on the failure
      // before the weight is used.
      w.total_weight(sf) = weight;
      w.area_scale(sf) = contact_area_scale(set.area(sf), weight);
      w.candidates(sf) = candidates;
      w.actives(sf) = actives;
    }
  }
}

// Applying pass, the same in both routes: prepare in parallel into slots,
// commit in slave order. tree is null on the cached route.
int apply_pass(int pair, const contact_facet_set& set, const contact_pair_membership& members,
               const contact_bvh* tree, route_work& w, contact_pair_applier& applier,
               route_mode mode) {
  const int nf = set.nf;
  std::int64_t slots = 0;
  for (int sf = 1; sf <= nf; ++sf) {
    // Running sum of the slots before this facet. If facets 1 and 3 are weighted with 2 and 3
    // active masters and facet 2 is not, the first slots are 0, 2 and 2 and the total is 5.
    w.first_slot(sf) = slots;
    w.prepared(sf) = 0;
    if (w.weighted(members, sf)) slots += w.actives(sf);
  }
  int ierr = 0;
  // Room for all slots is made before the threads start, so each preparation works on a slot of
  // its own.
  applier.reserve(slots, ierr);
  if (ierr != 0) return ierr;
  w.open_errors();
#pragma omp parallel if (mode == route_mode::parallel)
  {
#pragma omp for schedule(dynamic, 1) nowait
    for (int sf = 1; sf <= nf; ++sf) {
      if (w.skipped(sf) || !w.weighted(members, sf)) continue;
      error_record own;
      const error_capture capture(own);
      const double scale = w.area_scale(sf);
      const int room = w.actives(sf);
      int done = 0;
      // Hands one active pair to the force law; false ends the facet.
      auto hand = [&](int mf, double gap, double vn) {
        // Keeps a facet inside its own range: one pair too many would land in the first slot of
        // the next weighted facet.
        if (done >= room) {
          int e = 0;
          error_set(kor_err_internal, "contact applying pass found more pairs than weighed", e);
          w.fail(sf, own);
          return false;
        }
        int e = 0;
        applier.prepare(w.first_slot(sf) + done, {sf, mf, gap, vn, scale}, e);
        if (e != 0) {
          w.fail(sf, own);
          return false;
        }
        // Counted only after a successful preparation, so done is also the number of slots ready
        // to commit when a later pair fails.
        ++done;
        return true;
      };
      if (w.cache_overflow(sf) == 0) {
        for (int k = 1; k <= w.cache_count(sf); ++k)
          if (!hand(w.cache_master(k, sf), w.cache_gap(k, sf), w.cache_vn(k, sf))) break;
      } else {
        // The list kept only the first 32: search the facet again.
        auto test = [&](int mf) {
          // Tests under the same conditions as the weighing pass, because no force is committed
          // until the parallel loop has ended.
          double gap = 0.0, vn = 0.0, pair_weight = 0.0;
          bool is_active = false;
          int e = 0;
          contact_pair_candidate(pair, set, members, sf, mf, gap, vn, pair_weight, is_active, e);
          if (e != 0) {
            w.fail(sf, own);
            return false;
          }
          // An inactive master lets the search go on; false comes only from a failure and ends the
          // facet.
          return !is_active || hand(mf, gap, vn);
        };
        if (tree != nullptr) {
          double qmin[3], qmax[3];
          contact_bvh_query_box(pair, set, sf, qmin, qmax);
          int stack[contact_max_stack];
          int top = 0;
          // The walk starts at node 1, the root; child indices of 0 or less mean no child.
          stack[top++] = 1;
          bool go = true;
          while (go && top > 0) {
            const int n = stack[--top];
            // A box that misses the query box drops its whole subtree.
            if (!contact_aabb_overlap(qmin, qmax, tree->box_min.col(n), tree->box_max.col(n)))
              continue;
            if (tree->leaf(n)) {
              for (int p = tree->start(n); go && p < tree->start(n) + tree->count(n); ++p)
                go = test(tree->item(p));
              continue;
            }
            if (tree->left(n) > 0 && top < contact_max_stack) stack[top++] = tree->left(n);
            if (tree->right(n) > 0 && top < contact_max_stack) stack[top++] = tree->right(n);
          }
        } else {
          const int n = contact_candidate_cache_count(pair, sf);
          for (int item = 1; item <= n; ++item) {
            const int mf = contact_candidate_cache_master(pair, sf, item);
            if (mf > 0 && mf <= set.nf && !test(mf)) break;
          }
        }
      }
      // Reached after a failure too, so the commits below still include the pairs prepared before
      // it.
      w.prepared(sf) = done;
    }
  }
  // Commits in slave order up to the failing facet, its pairs before the
  // failing one included: what a serial run would have added.
  const int last = w.first_failed.load() <= nf ? w.first_failed.load() : nf;
  for (int sf = 1; sf <= last; ++sf) {
    for (int k = 0; k < w.prepared(sf); ++k) {
      // Serial, so forces are summed in the same order for any number of threads. A failed commit
      // returns at once and takes precedence over a preparation failure, which can only come later
      // in slave order.
      applier.commit(w.first_slot(sf) + k, ierr);
      if (ierr != 0) return ierr;
    }
  }
  return w.report();
}

} // namespace

void contact_bvh_apply_pair_forces(int pair, const contact_facet_set& set,
                                   const contact_pair_membership& members,
                                   const contact_bvh& tree, contact_pair_applier& applier,
                                   route_mode mode, int& ierr) {
  route_work w;
  if (!w.allocate(set.nf, true)) {
    error_set(kor_err_internal, "failed to allocate contact bvh weights", ierr);
    return;
  }
  w.open_errors();
  const double t0 = processor_seconds();
  bvh_weigh(pair, set, members, tree, w, mode);
  record_search(pair, w, t0);
  // A failed weighing ends the route here, before its incomplete broad lists could enter the
  // candidate cache.
  ierr = w.report();
  if (ierr != 0) return;
  std::string_view slave_name, master_name;
  contact_pair_targets(pair, slave_name, master_name);
  contact_candidate_cache_store(pair, db.ncontact_pair, set.nf, set.elem_id, set.face_id,
                                set.center, set.radius, slave_name, master_name,
                                contact_pair_search_value(pair), w.broad_count, w.broad_master,
                                w.broad_overflow);
  record_cache_use(pair, members, w);
  // The tree is passed on for facets whose active list overflowed.
  ierr = apply_pass(pair, set, members, &tree, w, applier, mode);
}

void contact_cache_apply_forces(int pair, const contact_facet_set& set,
                                const contact_pair_membership& members,
                                contact_pair_applier& applier, route_mode mode, int& ierr) {
  route_work w;
  // false leaves out the broad lists: this route reads the candidate cache and stores nothing in
  // it.
  if (!w.allocate(set.nf, false)) {
    error_set(kor_err_internal, "failed to allocate cached contact weights", ierr);
    return;
  }
  w.open_errors();
  const double t0 = processor_seconds();
  cache_weigh(pair, set, members, w, mode);
  record_search(pair, w, t0);
  ierr = w.report();
  if (ierr != 0) return;
  record_cache_use(pair, members, w);
  // The null tree makes overflowed facets go through their cached masters again.
  ierr = apply_pass(pair, set, members, nullptr, w, applier, mode);
}

} // namespace kor
