// kor_contact_large_routes: the routes of contact pairs with a large master
// surface, written once for the force and the tangent twins: through the
// bounding-volume hierarchy over the pair's masters, or through the
// candidate lists that the cache kept from an earlier hierarchy search.
//
// Each route makes two loops over the slave facets. The weighing pass finds
// every active facet pair of a slave facet, sums their overlap weights into
// the facet's area scale and keeps the first 128 (master, gap, normal
// velocity) in the facet's active-candidate list; where the twin records
// (the force twin), the hierarchy route also keeps every master it tested (256
// per facet), hands those lists to the candidate cache and records search
// counts, search time and cache use. The applying pass hands every active
// pair, with the facet's one area scale, to the twin: from the active list,
// or, where that list overflowed, from a second search.
//
// Threads: the hierarchy route's weighing loop runs over the slave facets
// in parallel (OpenMP, dynamic schedule in chunks of one facet); an
// iteration writes only its own facet's entries. The cached route's
// weighing tests every listed master of every slave in parallel, pair by
// pair, each test into a slot of its own, and gathers each slave's tests in
// its list's order on the calling thread. The applying pass takes the
// slave facets in runs of at most a slot count of pairs: every pair of the
// run, whatever its slave, is prepared in parallel and kept as a compact
// record of its own, without a lock, and the run's records are committed
// on the calling thread in slave order, so contributions reach the model
// in slave order whatever the number of threads: the result is the serial
// twin's (route_mode::serial, the same loops on one thread, each pair
// prepared and committed at once without a record) bit for bit. Where the
// twin says a commit leaves alone what preparations read
// (commits_beside_preparing), the calling thread commits each record once
// it is kept while the other threads still prepare; else the commits follow
// the run's preparation. A twin may name a before_prepare() that runs on
// the calling thread ahead of each parallel preparation. A facet whose
// active list overflowed is searched, prepared and committed on the calling
// thread, once the run's other pairs are prepared (rare).
//
// Failures are the first in slave order: facets after the failing one are
// skipped, those before it are weighed and committed as a serial run would,
// the failing facet's pairs before the failure included. Each iteration
// captures its own error record; after the loop the failing facet's record
// is stored again, so the store holds the code and message of the failure
// the route returns, whichever thread wrote the store last.
//
// A twin supplies:
//   using prep = ...;          one facet pair's contribution
//   static constexpr bool records;            force: statistics, broad lists,
//                                             cache store and cache use
//   static constexpr const char* bvh_alloc_message, cached_alloc_message;
//   void prepare(const contact_pair_apply&, prep&, int& ierr) const;
//       any thread; reads shared data only and writes only prep, or what
//       only its own pair reads (the force twin: its points' history slots)
//   void before_prepare() const;              optional
//   std::size_t packed_bytes(const prep&) const;
//   std::size_t pack(const prep&, std::byte* to) const;
//   void unpack(const std::byte* from, prep&) const;
//       the compact record of a prepared pair (its bytes, written, read
//       back): what commit reads of it, and no more
//   void commit(const contact_pair_apply&, prep&, int& ierr);
//       one pair at a time, in slave order
//   bool commits_beside_preparing(const prep&) const;   optional
//       whether committing this pair writes nothing that a preparation
//       reads
//   void prefetch(const contact_pair_apply&) const;     optional
//       asks for the lines the pair's preparation reads first; called
//       for the next pair while one is prepared
#pragma once

#include <algorithm>
#include <array>
#include <omp.h>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_target.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// Active candidates kept per slave facet between the two passes: enough for
// a slave facet some 10 x 10 masters wide, whose pairs would otherwise be
// weighed a second time and applied on one thread (2.5 kB a slave facet).
inline constexpr int contact_bvh_cache_cap = 128;
// Masters tested per slave facet kept for the candidate cache.
inline constexpr int contact_bvh_broad_cap = contact_candidate_cache_cap;

enum class route_mode { parallel, serial };

// Fewest slave facets a pass shares among threads. A facet's weighing or
// preparation is some microseconds of work; waking a team that sleeps
// between regions (a busy machine, or a wait policy of passive threads)
// costs tens, so a handful of slaves is done on this thread. Only the
// speed depends on it: every pass gives the same bits on any thread count
// (16 slaves at the default loop length; tests that lower it split sooner).
inline std::ptrdiff_t route_parallel_min_slaves() {
  return std::max<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(parallel_min_length() / 2048));
}

// Whether a pass over slaves slave facets with pairs facet pairs among them
// is shared among threads: a few slaves over many masters each (some
// microseconds a pair) are worth a team too.
inline bool route_shares(std::ptrdiff_t slaves, std::int64_t pairs) {
  const std::ptrdiff_t least = route_parallel_min_slaves();
  return slaves >= least || (slaves >= 2 && pairs >= 4 * static_cast<std::int64_t>(least));
}

// One facet pair of the applying pass.
struct contact_pair_apply {
  int sf = 0;
  int mf = 0;
  double gap = 0.0;
  double vn = 0.0;
  double area_scale = 1.0;
  // The pair's overlap as its weighing clipped it (empty: clip it again),
  // and its projection (null: project it again).
  std::span<const contact_overlap_corner> kept;
  const contact_projection_kept* projection = nullptr;
};

namespace contact_large_routes {

inline double processor_seconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// One listed master's test in a cached route's weighing, gathered
// afterwards in its slave's list order. An active pair's overlap of up to
// weigh_kept_corners corners (two 4-node faces make at most 8) and its
// projection are kept apart (a larger overlap is clipped again by its
// preparation), so that the tests of pairs far apart stay small.
inline constexpr int weigh_kept_corners = 8;
struct weigh_test {
  int mf = 0;
  bool tested = false; // a master of the set: counted as a candidate
  bool failed = false; // its error is kept apart
  bool active = false;
  int kept_n = 0;
  double gap = 0.0, vn = 0.0, weight = 0.0;
};
struct weigh_kept {
  std::array<contact_overlap_corner, weigh_kept_corners> corner;
  contact_projection_kept projection;
};

// The per-slave arrays of one route call: filled by the weighing pass, read
// by the applying pass, every entry written only by its own slave's
// iteration. Entry k belongs to slaves[k - 1], the pair's k-th slave facet
// in ascending order: the arrays follow the pair's slaves, not the model's
// facets, so a large master costs them nothing.
struct route_work {
  int n = 0; // slaves the arrays hold
  array1<double> total_weight; // (n)
  array1<double> area_scale;   // (n)
  array1<int> cache_count;     // (n)
  array2<int> cache_master;    // (128, n)
  array2<double> cache_gap;    // (128, n)
  array2<double> cache_vn;     // (128, n)
  array1<unsigned char> cache_overflow;
  array1<int> broad_count;  // (n), recording twin's hierarchy route only
  array2<int> broad_master; // (256, n)
  array1<unsigned char> broad_overflow;
  array1<int> candidates;          // (n) masters tested without error
  array1<int> actives;             // (n) active among them
  array1<std::int64_t> slot_start; // (n) applying pass: first slot of the slave's run
  array1<int> prepared;            // (n) applying pass: pairs prepared before any failure
  array1<int> error_code;          // (n) the slave's first failure
  std::vector<std::string> error_message;
  // The pair's slave facets, ascending (the weighing pass's loop), and the
  // entries of one run with listed pairs (the applying pass's).
  std::vector<int> slaves;
  std::vector<int> fills;
  std::vector<int> slot_owner; // per slot of a run: its entry
  // The cached route's tests of one weighing, each slave's listed masters
  // in a row (entry k's first at test_start[k - 1]), and each test's entry.
  // They keep the overlaps and projections of the active pairs: per entry,
  // the test of each pair of its active list (an entry whose storage could
  // not be had keeps none).
  std::vector<weigh_test> tests;
  std::vector<weigh_kept> test_kept;          // per test, set where kept_n > 0
  std::vector<error_record> test_error;       // per test, set where it failed
  std::vector<std::vector<int>> kept_test;
  std::vector<int> test_start;
  std::vector<std::span<const int>> test_masters; // entry k's listed masters
  std::vector<int> test_owner;
  // Active pairs of the previous call, to judge the weighing's work.
  std::int64_t actives_before = 0;
  // Lowest failing entry, n + 1 while none has failed. Iterations above it
  // skip their work; it only ever moves down.
  std::atomic<int> first_failed{0};

  // Lists the pair's slaves of set and makes the arrays fresh for them.
  bool allocate(const contact_facet_set& set, const contact_pair_membership& members,
                bool broad) {
    if (!array_obtain([&] {
          slaves.clear();
          for (int sf = 1; sf <= set.nf; ++sf)
            if (members.slave(sf) != 0) slaves.push_back(sf);
        }))
      return false;
    const int count = static_cast<int>(slaves.size());
    if (count == n && total_weight.has_storage() && (!broad || broad_count.has_storage())) {
      renew(broad);
      return true;
    }
    n = count;
    actives_before = 0;
    const auto u = static_cast<std::size_t>(count);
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
      slot_start.allocate(u, 0);
      prepared.allocate(u, 0);
      error_code.allocate(u, 0);
      error_message.assign(u, std::string());
      kept_test.assign(u, {});
      // Room for every slave: the run lists never grow past it.
      fills.reserve(u);
      first_failed.store(count + 1);
    });
  }

  // The arrays of an earlier call of the same size, made fresh again. The
  // candidate lists are left as they are: an entry past a slave's count is
  // never read.
  void renew(bool broad) {
    actives_before = 0;
    for (int k = 1; k <= n; ++k)
      actives_before += actives(k);
    total_weight.fill(0.0);
    area_scale.fill(1.0);
    cache_count.fill(0);
    cache_overflow.fill(0);
    if (broad) {
      broad_count.fill(0);
      broad_overflow.fill(0);
    }
    candidates.fill(0);
    actives.fill(0);
    slot_start.fill(0);
    prepared.fill(0);
    for (int k = 1; k <= n; ++k)
      if (error_code(k) != 0) error_message[static_cast<std::size_t>(k - 1)].clear();
    error_code.fill(0);
    first_failed.store(n + 1);
  }

  int slave(int k) const { return slaves[static_cast<std::size_t>(k - 1)]; }

  contact_active_list active_list(int k) {
    constexpr auto cap = static_cast<std::size_t>(contact_bvh_cache_cap);
    return {contact_bvh_cache_cap,
            {cache_master.col(k), cap},
            {cache_gap.col(k), cap},
            {cache_vn.col(k), cap}};
  }

  bool skipped(int k) const { return first_failed.load(std::memory_order_relaxed) < k; }

  // Entry k keeps no overlaps (yet).
  void forget_overlaps(int k) { kept_test[static_cast<std::size_t>(k - 1)].clear(); }
  // The test of the pair just appended to entry k's active list, as the
  // i-th (count) of the list; where storage fails the entry keeps none.
  void keep_overlap(int k, int count, int test) {
    std::vector<int>& kept = kept_test[static_cast<std::size_t>(k - 1)];
    if (static_cast<int>(kept.size()) != count - 1) return; // an earlier one failed
    if (!array_obtain([&] { kept.push_back(test); })) forget_overlaps(k);
  }
  // The test kept for the i-th pair of entry k's active list, or -1.
  int kept_of(int k, int i) const {
    const std::vector<int>& kept = kept_test[static_cast<std::size_t>(k - 1)];
    if (i < 1 || static_cast<std::size_t>(i) > kept.size()) return -1;
    const int test = kept[static_cast<std::size_t>(i - 1)];
    return tests[static_cast<std::size_t>(test)].kept_n > 0 ? test : -1;
  }
  // Its overlap (empty: clipped again) and projection (null: projected again).
  std::span<const contact_overlap_corner> kept_overlap(int k, int i) const {
    const int test = kept_of(k, i);
    if (test < 0) return {};
    return {test_kept[static_cast<std::size_t>(test)].corner.data(),
            static_cast<std::size_t>(tests[static_cast<std::size_t>(test)].kept_n)};
  }
  const contact_projection_kept* kept_projection_of(int k, int i) const {
    const int test = kept_of(k, i);
    if (test < 0) return nullptr;
    const contact_projection_kept& p = test_kept[static_cast<std::size_t>(test)].projection;
    return p.ns > 0 ? &p : nullptr;
  }

  // Keeps the failure captured on this thread as entry k's own (its first),
  // and lowers the failing entry.
  void fail(int k, const error_record& own) {
    if (error_code(k) == 0) {
      error_code(k) = own.code != 0 ? own.code : kor_err_internal;
      error_message[static_cast<std::size_t>(k - 1)] = own.message;
    }
#pragma omp critical(korvane_contact_error)
    {
      if (k < first_failed.load(std::memory_order_relaxed)) first_failed.store(k);
    }
  }

  // A failure of the item-th pair of entry k on any thread: kept where it
  // comes before every failure of the entry so far, whose pairs before it
  // are then the prepared ones.
  void fail_at(int k, int item, const error_record& own) {
#pragma omp critical(korvane_contact_error)
    {
      if (item <= prepared(k)) {
        prepared(k) = item - 1;
        error_code(k) = own.code != 0 ? own.code : kor_err_internal;
        error_message[static_cast<std::size_t>(k - 1)] = own.message;
      }
      if (k < first_failed.load(std::memory_order_relaxed)) first_failed.store(k);
    }
  }

  // A failure on the calling thread that comes before any failure of the
  // entry recorded so far (in the slave's serial order); the entry's later
  // failures no longer count, though other threads may still prepare.
  void fail_first(int k, const error_record& own) {
#pragma omp critical(korvane_contact_error)
    {
      prepared(k) = 0;
      error_code(k) = own.code != 0 ? own.code : kor_err_internal;
      error_message[static_cast<std::size_t>(k - 1)] = own.message;
      if (k < first_failed.load(std::memory_order_relaxed)) first_failed.store(k);
    }
  }

  // After a loop: the reported failure stored again.
  int report() {
    const int k = first_failed.load();
    if (k > n) return kor_success;
    int ierr = 0;
    error_set(error_code(k), error_message[static_cast<std::size_t>(k - 1)], ierr);
    return ierr;
  }

  // Entries up to the failing one, or all.
  int last_reached() const {
    const int k = first_failed.load();
    return k <= n ? k : n;
  }

  bool weighted(int k) const { return total_weight(k) > contact_tiny; }
};

// Search counts (those of the slaves up to a failing one: the slaves above
// it were skipped or not, depending on the threads) and the pass's time.
inline void record_search(int pair, const route_work& w, double t0) {
  int candidates = 0, actives = 0;
  for (int k = 1; k <= w.last_reached(); ++k) {
    candidates += w.candidates(k);
    actives += w.actives(k);
  }
  contact_record_search_counts(candidates, actives);
  ct_pair_search_counts(pair, candidates, actives);
  const double elapsed = processor_seconds() - t0;
  contact_record_search_time(elapsed);
  ct_pair_search_time(pair, elapsed);
}

// Weighted slave facets: those whose active list overflowed and the others.
inline void record_cache_use(int pair, const route_work& w) {
  int used = 0, overflow = 0;
  for (int k = 1; k <= w.n; ++k) {
    if (!w.weighted(k)) continue;
    if (w.cache_overflow(k) != 0)
      ++overflow;
    else
      ++used;
  }
  contact_record_cache_counts(used, overflow);
  ct_pair_cache_counts(pair, used, overflow);
}

// The loop of a weighing pass: body(k, sf) for every slave not skipped,
// with the iteration's own error record open.
template <class Body>
void weigh_loop(route_work& w, route_mode mode, Body&& body) {
  const auto count = static_cast<std::ptrdiff_t>(w.n);
#pragma omp parallel if (mode == route_mode::parallel && route_shares(count, w.actives_before))
  {
#pragma omp for schedule(dynamic, 1) nowait
    for (std::ptrdiff_t item = 0; item < count; ++item) {
      const int k = static_cast<int>(item) + 1;
      w.forget_overlaps(k);
      if (w.skipped(k)) continue;
      error_record own;
      const error_capture capture(own);
      body(k, w.slave(k), own);
    }
  }
}

// Weighing of the hierarchy route; broad lists kept when w has them.
inline void bvh_weigh(int pair, const contact_facet_set& set,
                      const contact_pair_membership& members, const contact_bvh& tree,
                      route_work& w, route_mode mode) {
  const bool broad_kept = w.broad_count.has_storage();
  weigh_loop(w, mode, [&](int k, int sf, const error_record& own) {
    contact_active_list active = w.active_list(k);
    contact_broad_list broad;
    if (broad_kept)
      broad = {contact_bvh_broad_cap,
               {w.broad_master.col(k), static_cast<std::size_t>(contact_bvh_broad_cap)}};
    double weight = 0.0;
    int candidates = 0, actives = 0, ierr = 0;
    // Lists the cache keeps reach its whole reach (only wider without a
    // search distance); the actives are those of the search distance.
    const double extra =
        broad_kept ? std::max(0.0, members.cache_reach - contact_pair_search_value(pair)) : 0.0;
    contact_bvh_slave_weight(pair, set, members, tree, sf, weight, candidates, actives, ierr,
                             &active, broad_kept ? &broad : nullptr, extra);
    w.cache_count(k) = active.count;
    w.cache_overflow(k) = active.overflow ? 1 : 0;
    if (broad_kept) {
      w.broad_count(k) = broad.count;
      w.broad_overflow(k) = broad.overflow ? 1 : 0;
    }
    if (ierr != 0) {
      w.fail(k, own);
      return;
    }
    w.total_weight(k) = weight;
    w.area_scale(k) = contact_area_scale(set.area(sf), weight);
    w.candidates(k) = candidates > 0 ? candidates : 0;
    w.actives(k) = actives > 0 ? actives : 0;
  });
}

// Asks for facet f's geometry ahead of its candidate test: a listed master
// is seldom in cache after a step's element pass, and the test reads its
// nodes, velocities, normal and centre at once.
inline void prefetch_facet(const contact_facet_set& set, int f) {
  if (f < 1 || f > set.nf) return;
  const double* x = set.xrel.col(f);
  const double* v = set.vnod.col(f);
  __builtin_prefetch(x);
  __builtin_prefetch(x + 8);
  __builtin_prefetch(v);
  __builtin_prefetch(v + 8);
  __builtin_prefetch(set.normal.col(f));
  __builtin_prefetch(set.center.col(f));
  __builtin_prefetch(set.xref.col(f));
}

// A thread's mean node velocity of the slave whose masters it tests: a
// slave's listed masters run in a row, so it changes seldom.
struct weigh_slave {
  int sf = 0;
  contact_vector velocity{};
  const contact_vector& of(const contact_facet_set& set, int f) {
    if (f != sf) {
      contact_vector center{};
      facet_center_velocity(set, f, center, velocity);
      sf = f;
    }
    return velocity;
  }
};

// The cached route's test of listed master mf of slave sf into t.
inline void cache_test(int pair, const contact_facet_set& set,
                       const contact_pair_membership& members, int sf, int mf, weigh_test& t,
                       weigh_kept& kept_apart, error_record& error, contact_overlap_kept& kept,
                       weigh_slave& slave) {
  t.mf = mf;
  t.tested = mf > 0 && mf <= set.nf;
  t.failed = t.active = false;
  t.kept_n = 0;
  if (!t.tested) return;
  if (error.code != 0 || !error.message.empty()) error = {};
  int ierr = 0;
  {
    const error_capture capture(error);
    contact_pair_candidate(pair, set, members, sf, mf, t.gap, t.vn, t.weight, t.active, ierr,
                           contact_gap_need::decision, &kept, &slave.of(set, sf));
  }
  t.failed = ierr != 0;
  if (t.failed || !t.active || kept.n > weigh_kept_corners) return;
  t.kept_n = kept.n;
  std::copy_n(kept.corner.begin(), kept.n, kept_apart.corner.begin());
  if (kept.projection.ns > 0)
    kept_apart.projection = kept.projection;
  else
    kept_apart.projection.ns = kept_apart.projection.nm = 0;
}

// Weighing of the cached route: every listed master of every slave is
// tested, shared among threads pair by pair whatever its slave (so that a
// few slaves over many masters keep every thread busy), then each slave's
// tests are gathered on this thread in its list's order. An error on one
// listed master does not stop the facet's other masters; the facet keeps
// its first error. False where the tests' storage cannot be had (nothing
// is weighed).
inline bool cache_weigh(int pair, const contact_facet_set& set,
                        const contact_pair_membership& members, route_work& w, route_mode mode) {
  int total = 0;
  if (!array_obtain([&] {
        w.test_start.resize(static_cast<std::size_t>(w.n) + 1);
        w.test_masters.resize(static_cast<std::size_t>(w.n));
        for (int k = 1; k <= w.n; ++k) {
          w.test_start[static_cast<std::size_t>(k - 1)] = total;
          const std::span<const int> listed = contact_candidate_cache_masters(pair, w.slave(k));
          w.test_masters[static_cast<std::size_t>(k - 1)] = listed;
          total += static_cast<int>(listed.size());
        }
        w.test_start[static_cast<std::size_t>(w.n)] = total;
        if (w.tests.size() < static_cast<std::size_t>(total)) {
          w.tests.resize(static_cast<std::size_t>(total));
          w.test_kept.resize(static_cast<std::size_t>(total));
          w.test_error.resize(static_cast<std::size_t>(total));
        }
        w.test_owner.resize(static_cast<std::size_t>(total));
      }))
    return false;
  for (int k = 1; k <= w.n; ++k)
    std::fill(w.test_owner.begin() + w.test_start[static_cast<std::size_t>(k - 1)],
              w.test_owner.begin() + w.test_start[static_cast<std::size_t>(k)], k);
  const bool shared = mode == route_mode::parallel && route_shares(w.n, w.actives_before);
  // The threads take runs of consecutive tests, most often of one slave
  // over neighbouring masters, so that a thread finds in its cache what
  // its last tests measured; four runs a thread or more, that every
  // thread gets some.
  const int chunk = std::clamp(total / (4 * std::max(1, omp_get_max_threads())), 4, 64);
  // How far ahead a test asks for its master: the test four on, or half a
  // shorter run on, within the run a thread holds.
  const std::size_t ahead = shared ? std::min<std::size_t>(4, static_cast<std::size_t>(chunk) / 2)
                                   : 4;
#pragma omp parallel if (shared)
  {
    contact_overlap_kept kept;
    error_record error;
    weigh_slave slave;
#pragma omp for schedule(dynamic, chunk) nowait
    for (int slot = 0; slot < total; ++slot) {
      const int k = w.test_owner[static_cast<std::size_t>(slot)];
      const int sf = w.slave(k);
      const std::span<const int> listed = w.test_masters[static_cast<std::size_t>(k - 1)];
      const auto item = static_cast<std::size_t>(slot - w.test_start[static_cast<std::size_t>(k - 1)]);
      const auto at = static_cast<std::size_t>(slot);
      if (item + ahead < listed.size()) prefetch_facet(set, listed[item + ahead]);
      cache_test(pair, set, members, sf, listed[item], w.tests[at], w.test_kept[at], error, kept,
                 slave);
      if (w.tests[at].failed) w.test_error[at] = error;
    }
  }
  for (int k = 1; k <= w.n; ++k) {
    w.forget_overlaps(k);
    contact_active_list active = w.active_list(k);
    contact_list_open(active);
    double weight = 0.0;
    int candidates = 0, actives = 0;
    const int from = w.test_start[static_cast<std::size_t>(k - 1)];
    const int to = w.test_start[static_cast<std::size_t>(k)];
    for (int slot = from; slot < to; ++slot) {
      const weigh_test& t = w.tests[static_cast<std::size_t>(slot)];
      if (!t.tested) continue;
      if (t.failed) {
        w.fail(k, w.test_error[static_cast<std::size_t>(slot)]);
        continue;
      }
      ++candidates;
      if (!t.active) continue;
      ++actives;
      weight += t.weight;
      const int listed = active.count;
      contact_list_append(active, t.mf, t.gap, t.vn);
      if (active.count > listed) w.keep_overlap(k, active.count, slot);
    }
    w.cache_count(k) = active.count;
    w.cache_overflow(k) = active.overflow ? 1 : 0;
    w.total_weight(k) = weight;
    w.area_scale(k) = contact_area_scale(set.area(w.slave(k)), weight);
    w.candidates(k) = candidates;
    w.actives(k) = actives;
  }
  return true;
}

// Calls visit(mf) for every master of the second search of slave sf (tree
// traversal, or the cached list when tree is null) until it returns false.
template <class Visit>
void research(int pair, const contact_facet_set& set, const contact_bvh* tree, int sf,
              Visit&& visit) {
  if (tree == nullptr) {
    for (const int mf : contact_candidate_cache_masters(pair, sf))
      if (mf > 0 && mf <= set.nf && !visit(mf)) return;
    return;
  }
  contact_bvh_visit(pair, set, *tree, sf, visit);
}

// Pairs of one run of an applying pass: as many as 16 MB of records of
// 8 kB would hold (a record keeps what its pair uses: a 4-node pair's some
// 2 kB), so that a run's parallel region has work enough.
inline constexpr std::size_t contact_apply_slot_bytes = std::size_t{16} << 20;
inline constexpr std::size_t contact_apply_record_bytes = std::size_t{8} << 10;

// Bytes appended to and read back from a compact record.
inline std::byte* record_put(std::byte* to, const void* from, std::size_t bytes) {
  std::memcpy(to, from, bytes);
  return to + bytes;
}
inline const std::byte* record_get(const std::byte* from, void* to, std::size_t bytes) {
  std::memcpy(to, from, bytes);
  return from + bytes;
}

// The prepared pairs of the runs of one twin. A preparation is sized for the
// largest pair (448 mortar points), but a pair uses a few of them: each
// thread prepares into a whole preparation of its own and copies only what
// the pair uses, the twin's compact record, into the run's record buffer at
// a place it takes from a shared count; the commit unpacks each record into
// one more whole preparation, in slave order. Nothing is cleared: a record
// holds what its pair wrote, and a commit reads no more than that. A record
// that finds the buffer full gets storage of its own until its commit, and
// the buffer grows for the next runs to what the run asked. Kept between
// assemblies.
template <class prep> struct run_records {
  static constexpr std::size_t apart = ~std::size_t{0}; // a record in storage of its own
  std::vector<std::unique_ptr<prep>> scratch;           // one per thread
  std::unique_ptr<prep> unpacked;
  std::unique_ptr<std::byte[]> bytes;
  std::size_t room = 0;
  // Bytes the run's records took or asked for. Every preparing thread adds
  // to it, so it has a cache line of its own: beside the members above it
  // would take their line from every thread that reads them.
  alignas(64) std::atomic<std::size_t> asked{0};
  alignas(64) std::vector<std::size_t> at; // per slot of the run: where its record starts, or apart
  std::vector<std::size_t> length;   // per slot: its record's bytes
  std::vector<std::unique_ptr<std::byte[]>> own; // per slot: the record kept apart
  // Per slot, where the run commits while it prepares: slot_open while it
  // is prepared, then slot_kept (its record), slot_failed (its preparation
  // failed or was skipped) or, once committed, slot_taken.
  static constexpr unsigned char slot_open = 0, slot_kept = 1, slot_failed = 2, slot_taken = 3;
  std::unique_ptr<std::atomic<unsigned char>[]> state;
  std::size_t state_room = 0;

  // Room for slots pairs a run and for threads threads.
  bool obtain(std::int64_t slots, int threads) {
    return array_obtain([&] {
      if (at.size() < static_cast<std::size_t>(slots)) {
        at.resize(static_cast<std::size_t>(slots));
        length.resize(static_cast<std::size_t>(slots));
        own.resize(static_cast<std::size_t>(slots));
      }
      if (state_room < static_cast<std::size_t>(slots)) {
        state.reset(new std::atomic<unsigned char>[static_cast<std::size_t>(slots)]);
        state_room = static_cast<std::size_t>(slots);
      }
      while (scratch.size() < static_cast<std::size_t>(threads))
        scratch.emplace_back(new prep); // left unset: each prepare writes its own
      if (!unpacked) unpacked.reset(new prep);
    });
  }

  // Keeps the record of the pair prepared in p at slot; false where its
  // storage cannot be had.
  template <class Twin> bool keep(const Twin& twin, const prep& p, std::size_t slot) {
    const std::size_t n = twin.packed_bytes(p);
    length[slot] = n;
    const std::size_t from = asked.fetch_add(n, std::memory_order_relaxed);
    if (from + n <= room) {
      at[slot] = from;
      twin.pack(p, bytes.get() + from);
      return true;
    }
    at[slot] = apart;
    if (!array_obtain([&] { own[slot].reset(new std::byte[n]); })) return false;
    twin.pack(p, own[slot].get());
    return true;
  }

  // The record of slot into p (its own storage given back).
  template <class Twin> void take(const Twin& twin, std::size_t slot, prep& p) {
    if (at[slot] != apart) {
      twin.unpack(bytes.get() + at[slot], p);
      return;
    }
    twin.unpack(own[slot].get(), p);
    own[slot].reset();
  }

  // Asks for the kept record of slot, which another thread wrote, ahead of
  // its take: its lines come over while the record before it commits.
  void prefetch(std::size_t slot) const {
    prefetch_lines(at[slot] != apart ? bytes.get() + at[slot] : own[slot].get(), length[slot]);
  }

  // A record that is not taken: its own storage given back.
  void drop(std::size_t slot) {
    if (at[slot] == apart) own[slot].reset();
  }

  // After a run: room for what it asked, where it can be had.
  void fit() {
    const std::size_t need = asked.load();
    asked.store(0);
    if (need <= room) return;
    const std::size_t more = need + need / 4;
    bytes.reset();
    room = 0;
    if (array_obtain([&] { bytes.reset(new std::byte[more]); })) room = more;
  }
};

// The share of a run's first pairs that the committing thread prepares and
// commits itself, as a single thread would, beside workers threads that
// prepare the others. A worker's preparation, made for another thread and
// kept as a record, costs about 1.5 times what a pair costs this thread
// inline, and committing a record about a quarter: this thread is done
// with its share when the workers are done with theirs. Six workers or
// more outrun its commits, and it prepares none.
inline double inline_share(int workers) {
  if (workers < 1) return 1.0;
  const double worker = 1.5 / workers, commit = 0.25;
  return std::max(0.0, (worker - commit) / (1.0 - commit + worker));
}

// Whether a twin says of a prepared pair that its commit leaves alone what
// other pairs' preparations read, so that it may commit while they prepare.
template <class Twin>
concept commits_beside = requires(const Twin& t, const typename Twin::prep& p) {
  { t.commits_beside_preparing(p) } -> std::convertible_to<bool>;
};

// Applying pass, the same in both routes (tree null on the cached route).
// The slave facets go in runs of at most as many listed pairs as the slot
// count: the run's pairs are prepared in parallel, each kept as its own
// compact record, then committed on this thread in slave order. A facet
// whose list overflowed is searched again, prepared and committed there too.
template <class Twin>
int apply_pass(Twin& twin, int pair, const contact_facet_set& set,
               const contact_pair_membership& members, const contact_bvh* tree, route_work& w,
               const char* alloc_message, route_mode mode) {
  using prep = typename Twin::prep;
  const int nslave = w.n;
  std::int64_t listed = 0;
  for (int k = 1; k <= nslave; ++k)
    if (w.weighted(k) && w.cache_overflow(k) == 0) listed += w.cache_count(k);
  std::int64_t capacity =
      static_cast<std::int64_t>(contact_apply_slot_bytes / contact_apply_record_bytes);
  if (capacity < contact_bvh_cache_cap) capacity = contact_bvh_cache_cap;
  if (capacity > listed) capacity = listed;
  static run_records<prep> records;
  int ierr = 0;
  const int threads = mode == route_mode::parallel ? std::max(1, omp_get_max_threads()) : 1;
  if (!records.obtain(capacity, threads)) {
    error_set(kor_err_internal, alloc_message, ierr);
    return ierr;
  }
  auto entry = [&](int k, int item) {
    return contact_pair_apply{w.slave(k),           w.cache_master(item, k),
                              w.cache_gap(item, k), w.cache_vn(item, k),
                              w.area_scale(k),      w.kept_overlap(k, item),
                              w.kept_projection_of(k, item)};
  };
  // What the next pair's preparation reads first, asked for while this one
  // is prepared (a twin may name what).
  const auto prefetch_next = [&](const contact_pair_apply& next) {
    if constexpr (requires { twin.prefetch(next); }) twin.prefetch(next);
  };
  // Pair i of entry k prepared in p and committed at once, as one thread
  // does them, the next pair's first reads asked for; ready(p) runs
  // between the two where the preparation succeeded. Its status.
  const auto prepare_and_commit = [&](int k, int i, prep& p, auto&& ready) {
    if (i < w.cache_count(k)) prefetch_next(entry(k, i + 1));
    int e = 0;
    twin.prepare(entry(k, i), p, e);
    if (e != 0) return e;
    ready(p);
    twin.commit(entry(k, i), p, e);
    return e;
  };
  // A facet whose list overflowed: searched again, each active pair
  // prepared and committed at once in p.
  const auto research_commit = [&](int k, prep& p) {
    const int sf = w.slave(k);
    bool failed = false;
    research(pair, set, tree, sf, [&](int mf) {
      double gap = 0.0, vn = 0.0, pair_weight = 0.0;
      bool is_active = false;
      int e = 0;
      contact_pair_candidate(pair, set, members, sf, mf, gap, vn, pair_weight, is_active, e,
                             contact_gap_need::decision);
      if (e == 0 && is_active) {
        const contact_pair_apply a{sf, mf, gap, vn, w.area_scale(k), {}};
        twin.prepare(a, p, e);
        if (e == 0) twin.commit(a, p, e);
      }
      failed = e != 0;
      return !failed;
    });
    return failed;
  };
  int first = 1;
  while (first <= nslave && w.first_failed.load() > nslave) {
    // The run of entries first .. last - 1 and the first slot of each.
    int last = first;
    std::int64_t used = 0;
    w.fills.clear();
    while (last <= nslave) {
      const bool fills = w.weighted(last) && w.cache_overflow(last) == 0;
      const int need = fills ? w.cache_count(last) : 0;
      if (last > first && used + need > capacity) break;
      w.slot_start(last) = used;
      w.prepared(last) = need;
      used += need;
      if (fills) w.fills.push_back(last);
      ++last;
    }
    const auto count = static_cast<std::ptrdiff_t>(w.fills.size());
    prep& p = *records.unpacked;
    // On one thread each pair is prepared and committed at once, in slave
    // order, without a record: the same sums, the same first failure.
    const bool shared = threads > 1 && route_shares(count, used);
    bool committed = false; // by the calling thread while the others prepared
    if (shared) {
      // Every pair of the run is a slot of its own, shared among the threads
      // whatever its slave, so that a few slaves over many masters keep every
      // thread busy.
      if (!array_obtain([&] { w.slot_owner.resize(static_cast<std::size_t>(used)); })) {
        error_set(kor_err_internal, alloc_message, ierr);
        return ierr;
      }
      for (const int k : w.fills)
        for (int i = 1; i <= w.cache_count(k); ++i)
          w.slot_owner[static_cast<std::size_t>(w.slot_start(k) + i - 1)] = k;
      if constexpr (requires { twin.before_prepare(); }) twin.before_prepare();
      const auto slots = static_cast<std::ptrdiff_t>(used);
      std::atomic<unsigned char>* state = records.state.get();
      for (std::ptrdiff_t slot = 0; slot < slots; ++slot)
        state[slot].store(run_records<prep>::slot_open, std::memory_order_relaxed);
      const auto prepare_slot = [&](std::ptrdiff_t slot) {
        const int k = w.slot_owner[static_cast<std::size_t>(slot)];
        unsigned char done = run_records<prep>::slot_failed;
        if (!w.skipped(k)) {
          const int i = static_cast<int>(slot - w.slot_start(k)) + 1;
          // The slot a thread's run takes next is most often the next one.
          if (slot + 1 < slots && i < w.cache_count(k)) prefetch_next(entry(k, i + 1));
          error_record own;
          const error_capture capture(own);
          prep& scratch = *records.scratch[static_cast<std::size_t>(omp_get_thread_num())];
          int e = 0;
          twin.prepare(entry(k, i), scratch, e);
          if (e == 0 && !records.keep(twin, scratch, static_cast<std::size_t>(slot)))
            error_set(kor_err_internal, alloc_message, e);
          if (e != 0)
            w.fail_at(k, i, own);
          else
            done = run_records<prep>::slot_kept;
        }
        state[slot].store(done, std::memory_order_release);
      };
      if constexpr (commits_beside<Twin>) {
        // This thread commits in slave order while the others prepare: a
        // pair's record is committed once it is kept. A commit that would
        // touch what preparations read, or a facet searched again, waits
        // until every pair of the run is prepared. Waiting, this thread
        // prepares pairs that no thread has taken yet.
        // This thread's own first slots (inline_share), which it prepares
        // in order without records; the others start after them.
        const auto own_to = static_cast<std::ptrdiff_t>(
            inline_share(threads - 1) * static_cast<double>(slots));
        // On a line of its own, away from what the threads read here.
        alignas(64) std::atomic<std::ptrdiff_t> next{own_to};
        // The other threads take runs of consecutive slots: neighbouring
        // pairs keep their friction history side by side, and one thread
        // writing a run of them shares none of those cache lines with
        // another. Short enough that every thread gets some.
        const std::ptrdiff_t chunk =
            std::clamp<std::ptrdiff_t>(slots / (4 * std::ptrdiff_t{threads}), 1, 8);
        const auto await = [&](std::ptrdiff_t slot) {
          // Reads before it takes: once every slot is taken, the wait adds
          // nothing to the count the other threads take their runs from.
          while (state[slot].load(std::memory_order_acquire) == run_records<prep>::slot_open) {
            if (next.load(std::memory_order_relaxed) >= slots) continue;
            const std::ptrdiff_t s = next.fetch_add(1, std::memory_order_relaxed);
            if (s < slots) prepare_slot(s);
          }
        };
        bool alone = false; // every pair of the run is prepared
        const auto await_all = [&] {
          for (std::ptrdiff_t slot = own_to; slot < slots && !alone; ++slot)
            await(slot);
          alone = true;
        };
#pragma omp parallel num_threads(threads)
        {
          if (omp_get_thread_num() != 0) {
            for (std::ptrdiff_t s = next.fetch_add(chunk, std::memory_order_relaxed); s < slots;
                 s = next.fetch_add(chunk, std::memory_order_relaxed))
              for (const std::ptrdiff_t end = std::min(s + chunk, slots); s < end; ++s)
                prepare_slot(s);
          } else {
            for (int k = first; k < last && !w.skipped(k); ++k) {
              if (!w.weighted(k)) continue;
              error_record own;
              bool failed = false;
              if (w.cache_overflow(k) != 0) {
                await_all();
                const error_capture capture(own);
                failed = research_commit(k, p);
              } else {
                for (int i = 1; i <= w.cache_count(k) && !failed; ++i) {
                  const std::ptrdiff_t slot = w.slot_start(k) + i - 1;
                  if (slot < own_to) {
                    // Its own, as on one thread; a commit that touches what
                    // the others' preparations read waits for them all.
                    const error_capture capture(own);
                    failed = prepare_and_commit(k, i, p, [&](const prep& q) {
                               if (!twin.commits_beside_preparing(q)) await_all();
                             }) != 0;
                    continue;
                  }
                  await(slot);
                  if (state[slot].load(std::memory_order_acquire) != run_records<prep>::slot_kept)
                    break; // its preparation failed, and says so
                  records.take(twin, static_cast<std::size_t>(slot), p);
                  state[slot].store(run_records<prep>::slot_taken, std::memory_order_relaxed);
                  // The next record on its way while this one commits.
                  if (slot + 1 < slots && state[slot + 1].load(std::memory_order_acquire) ==
                                              run_records<prep>::slot_kept)
                    records.prefetch(static_cast<std::size_t>(slot + 1));
                  if (!twin.commits_beside_preparing(p)) await_all();
                  int e = 0;
                  const error_capture capture(own);
                  twin.commit(entry(k, i), p, e);
                  failed = e != 0;
                }
              }
              if (failed) w.fail_first(k, own);
            }
          }
        }
        // Records not committed give their storage back.
        for (std::ptrdiff_t slot = 0; slot < slots; ++slot)
          if (state[slot].load(std::memory_order_relaxed) == run_records<prep>::slot_kept)
            records.drop(static_cast<std::size_t>(slot));
        committed = true;
      } else {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (std::ptrdiff_t slot = 0; slot < slots; ++slot)
          prepare_slot(slot);
      }
    }
    for (int k = first; k < last && !committed && !w.skipped(k); ++k) {
      if (!w.weighted(k)) continue;
      error_record own;
      const error_capture capture(own);
      bool failed = false;
      if (w.cache_overflow(k) != 0) {
        failed = research_commit(k, p);
      } else if (!shared) {
        for (int i = 1; i <= w.cache_count(k) && !failed; ++i)
          failed = prepare_and_commit(k, i, p, [](const prep&) {}) != 0;
      } else {
        // The pairs prepared before a failing prepare are committed, as a
        // serial run would have; a failing commit comes before it.
        int taken = 0;
        for (int i = 1; i <= w.prepared(k) && !failed; ++i) {
          records.take(twin, static_cast<std::size_t>(w.slot_start(k) + i - 1), p);
          taken = i;
          int e = 0;
          twin.commit(entry(k, i), p, e);
          failed = e != 0;
        }
        // Records past a failure give their storage back.
        for (int i = taken + 1; i <= w.cache_count(k); ++i)
          records.drop(static_cast<std::size_t>(w.slot_start(k) + i - 1));
      }
      if (failed) w.fail_first(k, own);
    }
    records.fit();
    first = last;
  }
  return w.report();
}

// The hierarchy route of pair over the tree built for its masters.
template <class Twin>
void bvh_route(Twin& twin, int pair, const contact_facet_set& set,
               const contact_pair_membership& members, const contact_bvh& tree, route_mode mode,
               int& ierr) {
  // Kept between assemblies (the routes run on the thread of control): made
  // anew only when the pair's slave count changes.
  static route_work w;
  if (!w.allocate(set, members, Twin::records)) {
    error_set(kor_err_internal, Twin::bvh_alloc_message, ierr);
    return;
  }
  const double t0 = processor_seconds();
  bvh_weigh(pair, set, members, tree, w, mode);
  if constexpr (Twin::records) record_search(pair, w, t0);
  ierr = w.report();
  if (ierr != 0) return;
  if constexpr (Twin::records) {
    std::string_view slave_name, master_name;
    contact_pair_targets(pair, slave_name, master_name);
    contact_candidate_cache_store(pair, db.ncontact_pair, set.nf, set.elem_id, set.face_id,
                                  set.center, set.radius, slave_name, master_name,
                                  members.cache_reach, w.slaves, w.broad_count, w.broad_master,
                                  w.broad_overflow);
    record_cache_use(pair, w);
  }
  ierr = apply_pass(twin, pair, set, members, &tree, w, Twin::bvh_alloc_message, mode);
}

// The cached route: the masters of each slave facet are those the candidate
// cache lists for it, each tested again on the current geometry. Reads the
// cache only.
template <class Twin>
void cached_route(Twin& twin, int pair, const contact_facet_set& set,
                  const contact_pair_membership& members, route_mode mode, int& ierr) {
  static route_work w; // kept as in bvh_route
  if (!w.allocate(set, members, false)) {
    error_set(kor_err_internal, Twin::cached_alloc_message, ierr);
    return;
  }
  const double t0 = processor_seconds();
  if (!cache_weigh(pair, set, members, w, mode)) {
    error_set(kor_err_internal, Twin::cached_alloc_message, ierr);
    return;
  }
  if constexpr (Twin::records) record_search(pair, w, t0);
  ierr = w.report();
  if (ierr != 0) return;
  if constexpr (Twin::records) record_cache_use(pair, w);
  ierr = apply_pass(twin, pair, set, members, nullptr, w, Twin::cached_alloc_message, mode);
}

} // namespace contact_large_routes
} // namespace kor
