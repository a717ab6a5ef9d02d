// The hierarchy and cached force routes driven with a force law that only
// records what it is handed: the same facet pairs as the plain search over
// every master, the same order on any number of threads, overflowed active
// lists searched again, and failures reported as the first in slave order.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/contact_plates_fixture.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_large_routes.hpp"
#include "contact/kor_contact_state.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "support/last_error.hpp"

namespace {

using applied = std::tuple<int, int, double, double, double>; // sf, mf, gap, vn, scale

// A twin that only records: commits append the prepared pairs; prepare
// fails for the facets in fail.
struct recording_twin {
  using prep = applied;
  static constexpr bool records = true;
  static constexpr const char* bvh_alloc_message = "no bvh weights";
  static constexpr const char* cached_alloc_message = "no cached weights";
  void prepare(const kor::contact_pair_apply& a, prep& p, int& ierr) const {
    for (const auto& [sf, code] : fail)
      if (a.sf == sf) {
        kor::error_set(code, "failure of facet " + std::to_string(sf), ierr);
        return;
      }
    for (const auto& [sf, mf, code] : fail_pairs)
      if (a.sf == sf && a.mf == mf) {
        kor::error_set(code, "failure of pair " + std::to_string(sf) + " " + std::to_string(mf),
                       ierr);
        return;
      }
    p = {a.sf, a.mf, a.gap, a.vn, a.area_scale};
    ierr = 0;
  }
  // The record: the five values.
  std::size_t packed_bytes(const prep&) const { return 2 * sizeof(int) + 3 * sizeof(double); }
  std::size_t pack(const prep& p, std::byte* to) const {
    using kor::contact_large_routes::record_put;
    std::byte* end = record_put(to, &std::get<0>(p), sizeof(int));
    end = record_put(end, &std::get<1>(p), sizeof(int));
    end = record_put(end, &std::get<2>(p), sizeof(double));
    end = record_put(end, &std::get<3>(p), sizeof(double));
    end = record_put(end, &std::get<4>(p), sizeof(double));
    return static_cast<std::size_t>(end - to);
  }
  void unpack(const std::byte* from, prep& p) const {
    using kor::contact_large_routes::record_get;
    from = record_get(from, &std::get<0>(p), sizeof(int));
    from = record_get(from, &std::get<1>(p), sizeof(int));
    from = record_get(from, &std::get<2>(p), sizeof(double));
    from = record_get(from, &std::get<3>(p), sizeof(double));
    record_get(from, &std::get<4>(p), sizeof(double));
  }
  void commit(const kor::contact_pair_apply&, const prep& p, int& ierr) {
    for (const auto& [sf, mf, code] : fail_commits)
      if (std::get<0>(p) == sf && std::get<1>(p) == mf) {
        kor::error_set(code, "commit of pair " + std::to_string(sf) + " " + std::to_string(mf),
                       ierr);
        return;
      }
    committed.push_back(p);
    ierr = 0;
  }
  std::vector<std::pair<int, int>> fail;
  std::vector<std::tuple<int, int, int>> fail_pairs;   // slave, master, code
  std::vector<std::tuple<int, int, int>> fail_commits; // the same, for the commit
  std::vector<applied> committed;
};

// The same law, whose commits touch nothing its preparations read: the
// route commits on the calling thread while the others still prepare.
struct beside_twin : recording_twin {
  bool commits_beside_preparing(const prep&) const { return true; }
};
static_assert(kor::contact_large_routes::commits_beside<beside_twin>);
static_assert(!kor::contact_large_routes::commits_beside<recording_twin>);

class contact_force_bvh : public kor_test::plate_pair_test {
protected:
  // The route's pairs, committed in slave order.
  template <class Twin = recording_twin>
  std::vector<applied> run(bool cached, kor::route_mode mode, int nthreads, int& ierr,
                           Twin twin = Twin()) {
    omp_set_num_threads(nthreads);
    if (cached)
      kor::contact_large_routes::cached_route(twin, 1, set, members, mode, ierr);
    else
      kor::contact_large_routes::bvh_route(twin, 1, set, members, tree, mode, ierr);
    return twin.committed;
  }
  // 4 slave facets over some 6 x 6 masters each: too few slaves for a team
  // by their count, enough pairs by theirs. The pairs of a serial run.
  std::vector<applied> four_slaves(int& ierr) {
    kor_test::plate_pair p;
    p.master = {12, 12, 6.0, 6.0, 0.0, 0.0, 0.0};
    p.slave = {2, 2, 5.4, 5.4, 0.3, 0.3, -0.01};
    build(p);
    if (HasFatalFailure()) {
      ierr = -1;
      return {};
    }
    return run(false, kor::route_mode::serial, 1, ierr);
  }
  bool cache_try() {
    std::string_view s, m;
    kor::contact_pair_targets(1, s, m);
    return kor::contact_candidate_cache_try(1, 1, set.nf, set.elem_id, set.face_id, set.center,
                                            set.radius, s, m, kor::contact_pair_search_value(1));
  }
};

TEST_F(contact_force_bvh, both_routes_hand_over_the_pairs_of_the_plain_search_on_any_threads) {
  kor_test::plate_pair p;
  p.master = {8, 8, 4.0, 4.0, 0.0, 0.0, 0.0};
  p.slave = {3, 3, 3.4, 3.4, 0.3, 0.3, -0.01};
  p.search = 0.1;
  ASSERT_NO_FATAL_FAILURE(build(p));

  // Second method: every slave facet against every facet, in slave order.
  std::vector<applied> plain;
  for (int sf = 1; sf <= set.nf; ++sf) {
    std::vector<applied> mine;
    double total = 0.0;
    for (int mf = 1; mf <= set.nf; ++mf) {
      double gap, vn, w;
      bool active;
      int ierr = 0;
      kor::contact_pair_candidate(1, set, sf, mf, gap, vn, w, active, ierr);
      ASSERT_EQ(ierr, 0);
      if (!active) continue;
      total += w;
      mine.emplace_back(sf, mf, gap, vn, 0.0);
    }
    for (applied& a : mine)
      std::get<4>(a) = kor::contact_area_scale(set.area(sf), total);
    plain.insert(plain.end(), mine.begin(), mine.end());
  }
  ASSERT_GT(plain.size(), 9u);

  int ierr = -1;
  const std::vector<applied> bvh = run(false, kor::route_mode::serial, 1, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  int hit, miss, invalid, store, overflow;
  kor::contact_candidate_cache_stats(hit, miss, invalid, store, overflow);
  EXPECT_EQ(store, 1);
  ASSERT_TRUE(cache_try()); // unchanged geometry: the cached route serves next
  const std::vector<applied> cached = run(true, kor::route_mode::serial, 1, ierr);
  ASSERT_EQ(ierr, 0);

  // Same pairs as the plain search; the order within a facet is the route's.
  auto sorted = [](std::vector<applied> v) {
    std::sort(v.begin(), v.end(), [](const applied& a, const applied& b) {
      return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                              : std::get<1>(a) < std::get<1>(b);
    });
    return v;
  };
  const std::vector<applied> plain_sorted = sorted(plain);
  ASSERT_EQ(sorted(bvh).size(), plain_sorted.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(std::get<1>(sorted(bvh)[i]), std::get<1>(plain_sorted[i]));
    EXPECT_NEAR(std::get<4>(sorted(bvh)[i]), std::get<4>(plain_sorted[i]), 1e-14);
  }
  EXPECT_EQ(sorted(cached), sorted(bvh));
  // Slave order of the commits, and bit-for-bit the same on 1, 2 and 8
  // threads and in the parallel form.
  for (std::size_t i = 1; i < bvh.size(); ++i)
    EXPECT_LE(std::get<0>(bvh[i - 1]), std::get<0>(bvh[i]));
  for (int n : {1, 2, 8}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(run(false, kor::route_mode::parallel, n, ierr), bvh);
    EXPECT_EQ(run(true, kor::route_mode::parallel, n, ierr), cached);
  }
}

TEST_F(contact_force_bvh, four_slaves_over_many_masters_each_share_threads_with_the_same_pairs) {
  int ierr = -1;
  const std::vector<applied> serial = four_slaves(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  ASSERT_LT(4, kor::route_parallel_min_slaves());
  ASSERT_TRUE(kor::route_shares(4, static_cast<std::int64_t>(serial.size())));
  for (int n : {1, 2, 8}) {
    SCOPED_TRACE(n);
    // The second call weighs in parallel too: it knows the pairs of the first.
    for (int repeat = 0; repeat < 2; ++repeat) {
      EXPECT_EQ(run(false, kor::route_mode::parallel, n, ierr), serial);
      EXPECT_EQ(ierr, 0);
    }
  }
}

TEST_F(contact_force_bvh, a_cached_weighing_failing_on_listed_masters_stops_as_a_serial_run_would) {
  // The cached route's tests are shared among threads pair by pair: a
  // master of the second slave and one of the third (each listed by its
  // slave alone) that fail their test (a normal lost) fail the route before
  // anything is applied, and the search counts take the slaves up to the
  // second, whose other masters are still tested.
  int ierr = -1;
  const std::vector<applied> all = four_slaves(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  // A master listed by one slave alone, active for it.
  const auto listed = [&](int sf, int mf) {
    for (int item = 1; item <= kor::contact_candidate_cache_count(1, sf); ++item)
      if (kor::contact_candidate_cache_master(1, sf, item) == mf) return true;
    return false;
  };
  const auto own_master = [&](std::size_t k) {
    for (const applied& a : all) {
      if (std::get<0>(a) != slaves[k]) continue;
      int listers = 0;
      for (const int sf : slaves)
        listers += listed(sf, std::get<1>(a)) ? 1 : 0;
      if (listers == 1) return std::get<1>(a);
    }
    return 0;
  };
  const std::vector<int> lost = {own_master(1), own_master(2)};
  ASSERT_GT(lost[0], 0);
  ASSERT_GT(lost[1], 0);
  for (const int mf : lost)
    for (int d = 1; d <= 3; ++d)
      set.normal(d, mf) = 0.0;
  std::string_view slave_name, master_name;
  kor::contact_pair_targets(1, slave_name, master_name);
  const auto weigh = [&](kor::route_mode mode, int n, int& candidates, int& actives) {
    ASSERT_TRUE(kor::contact_candidate_cache_try(1, 1, set.nf, set.elem_id, set.face_id, set.center,
                                                 set.radius, slave_name, master_name,
                                                 members.cache_reach));
    kor::contact_reset_search_stats();
    int facets = 0, masters = 0, nodes = 0;
    EXPECT_TRUE(run(true, mode, n, ierr).empty());
    kor::contact_get_search_stats(facets, masters, candidates, actives, nodes);
  };
  int candidates = 0, actives = 0;
  weigh(kor::route_mode::serial, 1, candidates, actives);
  ASSERT_EQ(ierr, kor::kor_err_coupling);
  EXPECT_EQ(kor_test::last_error_message(), "contact pair master facet normal is zero");
  // The first two slaves' listed masters and active pairs, less the lost
  // master of the second.
  const auto first_two = [&](auto count) { return count(slaves[0]) + count(slaves[1]) - 1; };
  EXPECT_EQ(candidates,
            first_two([](int sf) { return kor::contact_candidate_cache_count(1, sf); }));
  EXPECT_EQ(actives, first_two([&](int sf) {
              return static_cast<int>(std::count_if(
                  all.begin(), all.end(), [&](const applied& a) { return std::get<0>(a) == sf; }));
            }));
  EXPECT_GT(candidates, actives);
  for (int n : {1, 2, 8}) {
    SCOPED_TRACE(n);
    int c = 0, a = 0;
    weigh(kor::route_mode::parallel, n, c, a);
    EXPECT_EQ(ierr, kor::kor_err_coupling);
    EXPECT_EQ(c, candidates);
    EXPECT_EQ(a, actives);
  }
}

TEST_F(contact_force_bvh,
       a_failing_pair_amid_its_slaves_pairs_ends_the_route_as_a_serial_run_would) {
  // The four slaves' pairs are prepared in parallel pair by pair: a slave
  // whose third and fifth pairs fail commits its first two, reports the
  // third's failure, and nothing of a later slave is committed.
  int ierr = -1;
  const std::vector<applied> all = four_slaves(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const int sf = slaves[1];
  std::vector<applied> before, of_sf;
  for (const applied& a : all) {
    if (std::get<0>(a) == sf) of_sf.push_back(a);
    if (std::get<0>(a) < sf) before.push_back(a);
  }
  ASSERT_GE(of_sf.size(), 5u);
  std::vector<applied> expected = before;
  expected.insert(expected.end(), of_sf.begin(), of_sf.begin() + 2);
  recording_twin law;
  law.fail_pairs = {{sf, std::get<1>(of_sf[4]), 3000}, {sf, std::get<1>(of_sf[2]), 5000}};
  const std::string message =
      "failure of pair " + std::to_string(sf) + " " + std::to_string(std::get<1>(of_sf[2]));
  EXPECT_EQ(run(false, kor::route_mode::serial, 1, ierr, law), expected);
  EXPECT_EQ(ierr, 5000);
  for (int n : {1, 2, 8})
    for (int i = 0; i < 50; ++i) {
      SCOPED_TRACE(n);
      ASSERT_EQ(run(false, kor::route_mode::parallel, n, ierr, law), expected);
      ASSERT_EQ(ierr, 5000);
      ASSERT_EQ(kor_test::last_error_message(), message);
    }
}

TEST_F(contact_force_bvh, pairs_committed_while_others_prepare_keep_the_serial_order_and_failure) {
  // The four slaves' pairs committed on the calling thread while the other
  // threads prepare: the serial run's pairs in its order; with failing
  // preparations (the third and fifth pairs of the second slave) its first
  // two pairs and the third's failure; with a failing commit (its second
  // pair) before failing preparations (its fourth, and one of the third
  // slave), its first pair and the commit's failure.
  int ierr = -1;
  const std::vector<applied> all = four_slaves(ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const int sf = slaves[1];
  std::vector<applied> before, of_sf, of_next;
  for (const applied& a : all) {
    if (std::get<0>(a) == sf) of_sf.push_back(a);
    if (std::get<0>(a) == slaves[2]) of_next.push_back(a);
    if (std::get<0>(a) < sf) before.push_back(a);
  }
  ASSERT_GE(of_sf.size(), 5u);
  ASSERT_FALSE(of_next.empty());
  const auto master = [](const applied& a) { return std::get<1>(a); };
  struct failing_case {
    const char* name;
    std::vector<std::tuple<int, int, int>> prepares, commits;
    std::size_t kept; // pairs of the second slave committed
    int code;
    std::string message;
  };
  const std::vector<failing_case> cases = {
      {"none", {}, {}, of_sf.size(), 0, ""},
      {"preparations",
       {{sf, master(of_sf[4]), 3000}, {sf, master(of_sf[2]), 5000}},
       {},
       2,
       5000,
       "failure of pair " + std::to_string(sf) + " " + std::to_string(master(of_sf[2]))},
      {"commit",
       {{sf, master(of_sf[3]), 3000}, {slaves[2], master(of_next[0]), 4000}},
       {{sf, master(of_sf[1]), 2000}},
       1,
       2000,
       "commit of pair " + std::to_string(sf) + " " + std::to_string(master(of_sf[1]))}};
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<applied> expected = before;
    expected.insert(expected.end(), of_sf.begin(),
                    of_sf.begin() + static_cast<std::ptrdiff_t>(c.kept));
    if (c.code == 0) expected = all;
    beside_twin law;
    law.fail_pairs = c.prepares;
    law.fail_commits = c.commits;
    // On few threads the calling thread prepares and commits the first
    // pairs itself, the fewer the more threads: 2, 3 and 4 end its share
    // at other places.
    for (int n : {1, 2, 3, 4, 8})
      for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(n);
        ASSERT_EQ(run(false, kor::route_mode::parallel, n, ierr, law), expected);
        ASSERT_EQ(ierr, c.code);
        if (c.code != 0) {
          ASSERT_EQ(kor_test::last_error_message(), c.message);
        }
      }
  }
}

TEST_F(contact_force_bvh,
       a_facet_with_one_active_master_past_its_list_is_searched_again_and_gets_all) {
  // 3 rows of masters, one column more than the list holds.
  constexpr int columns = kor::contact_bvh_cache_cap / 3 + 1;
  constexpr int actives = 3 * columns;
  static_assert(actives == kor::contact_bvh_cache_cap + 1);
  kor_test::plate_pair p;
  p.master = {columns, 3, 0.25 * columns, 0.75, 0.0, 0.0, 0.0};
  p.slave = {1, 1, 0.25 * columns - 0.05, 0.7, 0.025, 0.025, -0.01};
  ASSERT_NO_FATAL_FAILURE(build(p));
  int ierr = -1;
  for (int n : {1, 8}) {
    const std::vector<applied> got = run(false, kor::route_mode::parallel, n, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(actives));
    std::vector<int> masters;
    for (const applied& a : got)
      masters.push_back(std::get<1>(a));
    std::sort(masters.begin(), masters.end());
    EXPECT_EQ(std::unique(masters.begin(), masters.end()), masters.end());
  }
  int used, overflow;
  kor::contact_get_cache_stats(used, overflow);
  EXPECT_GE(overflow, 1);
}

TEST_F(contact_force_bvh, two_failing_facets_report_the_first_in_slave_order_with_its_message) {
  kor_test::plate_pair p;
  p.master = {8, 8, 4.0, 4.0, 0.0, 0.0, 0.0};
  p.slave = {3, 3, 3.4, 3.4, 0.3, 0.3, -0.01};
  ASSERT_NO_FATAL_FAILURE(build(p));
  recording_twin law;
  law.fail = {{slaves[6], 3000}, {slaves[2], 5000}};
  int ierr = -1;
  const std::vector<applied> serial = run(false, kor::route_mode::serial, 1, ierr, law);
  EXPECT_EQ(ierr, 5000);
  for (const applied& a : serial)
    EXPECT_LT(std::get<0>(a), slaves[2]);
  for (int i = 0; i < 200; ++i) {
    const std::vector<applied> got = run(false, kor::route_mode::parallel, 8, ierr, law);
    ASSERT_EQ(ierr, kor::error_last_code());
    ASSERT_EQ(ierr, 5000);
    ASSERT_EQ(kor_test::last_error_message(), "failure of facet " + std::to_string(slaves[2]));
    ASSERT_EQ(got, serial);
  }
}

} // namespace
