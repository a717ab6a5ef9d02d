/*
 * Checks the contact search counters and timers, which are kept twice: as global totals and per
 * contact pair. Each test sets a pair count through the fixture, feeds the recorders, and reads
 * the values back into arrays whose slots have the same order for both kinds, so one expected
 * array can serve the global and the pair values. A reset clears both and fits the per-pair
 * storage to the current number of pairs, so a pair created later records only after the next
 * reset.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "contact/kor_contact_status.hpp"
#include "contact_pair_fixture.hpp"

namespace {

class contact_search_stats : public contact_fixture::contact_pairs {};

struct pair_stats {
  std::array<int, 7> counts;
  std::array<double, 3> times;
};

pair_stats read_pair(int pair) {
  pair_stats s{};
  kor::contact_get_pair_stats(pair, s.counts[0], s.counts[1], s.counts[2], s.counts[3], s.counts[4],
                              s.counts[5], s.counts[6], s.times[0], s.times[1], s.times[2]);
  return s;
}

struct global_stats {
  std::array<int, 7> counts;
  std::array<double, 3> times;
};

// Three getters fill one layout that must match read_pair slot for slot: search counts in 0 to 4,
// cache counts in 5 and 6, then search, force and tangent times.
global_stats read_global() {
  global_stats s{};
  kor::contact_get_search_stats(s.counts[0], s.counts[1], s.counts[2], s.counts[3], s.counts[4]);
  kor::contact_get_cache_stats(s.counts[5], s.counts[6]);
  kor::contact_get_perf_stats(s.times[0], s.times[1], s.times[2]);
  return s;
}

// Every recorder once, globally and for pair p.
void record_all(int p) {
  kor::contact_record_search_setup(10, 4, 7);
  kor::ct_pair_search_setup(p, 10, 4, 7);
  kor::contact_record_search_test(true);
  kor::contact_record_search_test(false);
  kor::ct_pair_search_test(p, true);
  kor::ct_pair_search_test(p, false);
  kor::contact_record_search_counts(5, 2);
  kor::ct_pair_search_counts(p, 5, 2);
  kor::contact_record_cache_counts(3, 1);
  kor::ct_pair_cache_counts(p, 3, 1);
  kor::contact_record_search_time(0.5);
  kor::ct_pair_search_time(p, 0.5);
  kor::contact_record_force_time(0.25);
  kor::ct_pair_force_time(p, 0.25);
  kor::contact_record_tangent_time(0.125);
  kor::ct_pair_tangent_time(p, 0.125);
}

TEST_F(contact_search_stats, recorders_add_into_the_global_and_the_pair_values) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(2));
  record_all(2);
  // Slots 2 and 3 mix two recorders: 5 counted plus 2 single tests gives 7, and 2 plus the one
  // test passed as true gives 3. Slot 4 is the setup's third argument, 7.
  const std::array<int, 7> counts{10, 4, 7, 3, 7, 3, 1};
  const std::array<double, 3> times{0.5, 0.25, 0.125};
  const global_stats g = read_global();
  EXPECT_EQ(g.counts, counts);
  EXPECT_EQ(g.times, times);
  const pair_stats p2 = read_pair(2);
  EXPECT_EQ(p2.counts, counts);
  EXPECT_EQ(p2.times, times);
  EXPECT_EQ(read_pair(1).counts, (std::array<int, 7>{}));
  // Pairs outside the arrays neither record nor read.
  for (const int bad : {0, -1, 3}) {
    // With two pairs the valid numbers are 1 and 2. The global recorders still run here and their
    // totals grow, so only pair 2 is compared again afterwards.
    record_all(bad);
    const pair_stats s = read_pair(bad);
    EXPECT_EQ(s.counts, (std::array<int, 7>{}));
    EXPECT_EQ(s.times, (std::array<double, 3>{}));
  }
  EXPECT_EQ(read_pair(2).counts, counts);
}

TEST_F(contact_search_stats, negative_counts_and_times_that_are_not_positive_add_nothing) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  // Each argument is judged on its own: -5 is dropped while the 3 beside it still counts.
  kor::contact_record_search_counts(-5, 3);
  kor::ct_pair_search_counts(1, -5, 3);
  kor::contact_record_search_setup(-1, 2, -3);
  kor::contact_record_cache_counts(-2, 4);
  // NaN compares false with everything, so a guard that only rejects t <= 0 would let it into the
  // sum.
  for (const double t : {-0.25, 0.0, std::nan("")}) {
    kor::contact_record_force_time(t);
    kor::contact_record_search_time(t);
    kor::ct_pair_tangent_time(1, t);
  }
  const global_stats g = read_global();
  EXPECT_EQ(g.counts, (std::array<int, 7>{0, 2, 0, 3, 0, 0, 4}));
  EXPECT_EQ(g.times, (std::array<double, 3>{}));
  const pair_stats p = read_pair(1);
  EXPECT_EQ(p.counts[2], 0);
  EXPECT_EQ(p.counts[3], 3);
  EXPECT_EQ(p.times[2], 0.0);
}

TEST_F(contact_search_stats, a_force_assembly_starts_them_again_and_tangent_times_add_up) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  record_all(1);
  kor::contact_reset_status(); // the start of a force assembly
  EXPECT_EQ(read_global().counts, (std::array<int, 7>{}));
  EXPECT_EQ(read_global().times, (std::array<double, 3>{}));
  EXPECT_EQ(read_pair(1).counts, (std::array<int, 7>{}));
  EXPECT_EQ(read_pair(1).times, (std::array<double, 3>{}));
  kor::contact_record_force_time(0.5);
  kor::contact_record_tangent_time(0.25);
  kor::contact_record_tangent_time(0.125);
  EXPECT_EQ(read_global().times, (std::array<double, 3>{0.0, 0.5, 0.375}));
}

TEST_F(contact_search_stats, per_pair_values_follow_the_pair_count_of_the_latest_reset) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(0));
  kor::contact_record_search_counts(4, 1);
  kor::ct_pair_search_counts(1, 4, 1);
  EXPECT_EQ(read_global().counts[2], 4);
  EXPECT_EQ(read_pair(1).counts, (std::array<int, 7>{}));
  // Pairs created after the reset have no statistics until the next one.
  int ierr = -1;
  kor::database_allocate_contact_pair(3, ierr);
  ASSERT_EQ(ierr, 0);
  kor::ct_pair_search_counts(3, 4, 1);
  EXPECT_EQ(read_pair(3).counts[2], 0);
  kor::contact_reset_search_stats();
  kor::ct_pair_search_counts(3, 4, 1);
  // 4 and not 8: the record made before the reset was dropped, not held back.
  EXPECT_EQ(read_pair(3).counts[2], 4);
}

} // namespace
