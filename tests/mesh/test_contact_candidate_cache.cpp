// The candidate cache of the facet-pair search: reuse, invalidation by
// signature and by motion, overflowed stores and the readers' bounds.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "mesh/kor_contact_candidate_cache.hpp"

namespace {

struct cache_stats {
  int hit = 0, miss = 0, invalid = 0, store = 0, overflow = 0;
  bool operator==(const cache_stats&) const = default;
};

cache_stats stats() {
  cache_stats s;
  kor::contact_candidate_cache_stats(s.hit, s.miss, s.invalid, s.store, s.overflow);
  return s;
}

// Three facets of pair 1 (of 2): facet 1 lists masters 2 and 3, facet 2
// lists 3, facet 3 nothing.
class contact_candidate_cache : public ::testing::Test {
protected:
  void SetUp() override {
    kor::contact_candidate_cache_reset();
    elem.allocate(nf);
    face.allocate(nf, 1);
    center.allocate(3, nf, 0.0);
    radius.allocate(nf, 0.5);
    for (int f = 1; f <= nf; ++f) {
      elem(f) = 10 + f;
      center(1, f) = f;
    }
    count.allocate(nf, 0);
    masters.allocate(kor::contact_candidate_cache_cap, nf, 0);
    overflow.allocate(nf, 0);
    count(1) = 2;
    masters(1, 1) = 2;
    masters(2, 1) = 3;
    count(2) = 1;
    masters(1, 2) = 3;
  }
  void TearDown() override { kor::contact_candidate_cache_reset(); }

  bool lookup(double search = 4.0, const char* slave = "SLAVE", const char* master = "MASTER",
              int pair = 1, int npair = 2) {
    return kor::contact_candidate_cache_try(pair, npair, nf, elem, face, center, radius, slave,
                                            master, search);
  }
  void store(double search = 4.0, int pair = 1, const char* slave = "SLAVE") {
    const std::vector<int> every{1, 2, 3}; // a list for each of the nf facets
    kor::contact_candidate_cache_store(pair, 2, nf, elem, face, center, radius, slave, "MASTER",
                                       search, every, count, masters, overflow);
  }

  int nf = 3;
  kor::array1<int> elem, face, count;
  kor::array2<double> center;
  kor::array1<double> radius;
  kor::array2<int> masters;
  kor::array1<unsigned char> overflow;
};

TEST_F(contact_candidate_cache, a_store_is_reused_until_signature_or_size_change) {
  EXPECT_FALSE(lookup()); // first lookup allocates and misses
  EXPECT_EQ(stats(), (cache_stats{0, 1, 0, 0, 0}));
  store();
  EXPECT_EQ(stats().store, 1);
  EXPECT_TRUE(lookup());
  EXPECT_TRUE(lookup(4.0, "SLAVE   ", "MASTER ")); // trailing blanks match
  EXPECT_EQ(stats(), (cache_stats{2, 1, 0, 1, 0}));
  EXPECT_EQ(kor::contact_candidate_cache_count(1, 1), 2);
  EXPECT_EQ(kor::contact_candidate_cache_master(1, 1, 2), 3);
  EXPECT_EQ(kor::contact_candidate_cache_count(1, 3), 0);
  EXPECT_FALSE(lookup(4.0, "SLAVE", "MASTER", 2)); // pair 2 never stored
  EXPECT_EQ(stats().miss, 2);

  struct change {
    const char* name;
    double search;
    const char* slave;
    int elem1;
  };
  const change changes[] = {
      {"search value", 4.0 + 1e-12, "SLAVE", 11},
      {"slave name", 4.0, " SLAVE", 11},
      {"slave name case", 4.0, "slave", 11},
      {"element id", 4.0, "SLAVE", 99},
  };
  int invalid = 0;
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    store();
    elem(1) = c.elem1;
    EXPECT_FALSE(lookup(c.search, c.slave));
    EXPECT_EQ(stats().invalid, ++invalid);
    EXPECT_EQ(kor::contact_candidate_cache_count(1, 1), 0); // pair now invalid
    EXPECT_FALSE(lookup()); // and stays so: a miss
    elem(1) = 11;
  }
  // Another facet count drops every pair.
  store();
  nf = 2;
  EXPECT_FALSE(lookup());
  nf = 3;
  EXPECT_FALSE(lookup());
  EXPECT_EQ(kor::contact_candidate_cache_count(1, 1), 0);
}

TEST_F(contact_candidate_cache, motion_since_the_store_is_limited_by_a_quarter_of_the_search) {
  // Search 4: limit 1. Centre 0.5 plus radius 0.5 is exactly 1 and passes;
  // a radius change of 0.625 does not.
  store(4.0);
  center(2, 2) += 0.5;
  radius(2) += 0.5;
  EXPECT_TRUE(lookup(4.0));
  radius(2) = 0.5 + 0.625;
  EXPECT_FALSE(lookup(4.0));
  EXPECT_EQ(stats(), (cache_stats{1, 0, 1, 1, 0}));

  // A facet outside the moving mask does not count, however far it went;
  // one inside it still does. A short mask counts every facet.
  radius(2) = 0.5;
  store(4.0);
  radius(2) = 0.5 + 1.5;
  const unsigned char moving[] = {1, 0, 1};
  EXPECT_TRUE(kor::contact_candidate_cache_try(1, 2, nf, elem, face, center, radius, "SLAVE",
                                               "MASTER", 4.0, moving));
  EXPECT_FALSE(kor::contact_candidate_cache_try(1, 2, nf, elem, face, center, radius, "SLAVE",
                                                "MASTER", 4.0, std::span(moving, 2)));
  store(4.0);
  center(1, 3) += 1.5;
  EXPECT_FALSE(kor::contact_candidate_cache_try(1, 2, nf, elem, face, center, radius, "SLAVE",
                                                "MASTER", 4.0, moving));
  center(1, 3) -= 1.5;
  radius(2) = 0.5;

  // Small moves each below the limit add up from the store: hits do not
  // move the reference.
  center(2, 2) = 0.0;
  radius(2) = 0.5;
  store(4.0);
  int hits = 0;
  for (int step = 1; step <= 5; ++step) {
    center(3, 1) = 0.3 * step;
    if (lookup(4.0)) {
      ++hits;
    } else {
      EXPECT_EQ(step, 4); // 1.2 > 1
      break;
    }
  }
  EXPECT_EQ(hits, 3);

  // Search 0: the floor of the limit, so any real move invalidates.
  center(3, 1) = 0.0;
  store(0.0);
  EXPECT_TRUE(lookup(0.0));
  center(1, 3) += 1e-9;
  EXPECT_FALSE(lookup(0.0));
}

TEST_F(contact_candidate_cache, an_overflowed_store_invalidates_and_counts_an_overflow) {
  store();
  ASSERT_TRUE(lookup());
  overflow(3) = 1;
  store();
  EXPECT_EQ(stats(), (cache_stats{1, 0, 0, 1, 1}));
  EXPECT_EQ(kor::contact_candidate_cache_count(1, 1), 0);
  EXPECT_EQ(kor::contact_candidate_cache_master(1, 1, 1), 0);
  EXPECT_FALSE(lookup());
  EXPECT_EQ(stats().miss, 1);
}

TEST_F(contact_candidate_cache, lists_of_every_length_up_to_the_cap_are_kept_apart_per_pair) {
  // A few slaves over a large surface meet some hundred masters each.
  const int lengths[] = {200, 3, 150};
  for (int f = 1; f <= nf; ++f) {
    count(f) = lengths[f - 1];
    for (int item = 1; item <= count(f); ++item)
      masters(item, f) = 1000 * f + item;
  }
  store(4.0, 1);
  // Pair 2 lists something else for facet 1; storing it keeps pair 1's.
  count(1) = 5;
  store(4.0, 2);
  ASSERT_TRUE(lookup(4.0, "SLAVE", "MASTER", 1));
  ASSERT_TRUE(lookup(4.0, "SLAVE", "MASTER", 2));
  for (int f = 1; f <= nf; ++f) {
    ASSERT_EQ(kor::contact_candidate_cache_count(1, f), lengths[f - 1]) << f;
    for (int item = 1; item <= lengths[f - 1]; ++item)
      ASSERT_EQ(kor::contact_candidate_cache_master(1, f, item), 1000 * f + item) << f;
    EXPECT_EQ(kor::contact_candidate_cache_master(1, f, lengths[f - 1] + 1), 0) << f;
    // The whole list at once holds the same masters.
    const std::span<const int> listed = kor::contact_candidate_cache_masters(1, f);
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(lengths[f - 1])) << f;
    for (int item = 1; item <= lengths[f - 1]; ++item)
      ASSERT_EQ(listed[static_cast<std::size_t>(item - 1)], 1000 * f + item) << f;
  }
  EXPECT_EQ(kor::contact_candidate_cache_count(2, 1), 5);
  EXPECT_EQ(kor::contact_candidate_cache_master(2, 1, 5), 1005);
  EXPECT_EQ(kor::contact_candidate_cache_master(2, 3, 150), 3150);
}

TEST_F(contact_candidate_cache, counts_are_cut_to_the_list_and_readers_stay_in_bounds) {
  constexpr int cap = kor::contact_candidate_cache_cap;
  masters.allocate(cap + 6, nf, 7);
  masters(cap, 1) = 9;
  count(1) = cap + 6;
  count(2) = 0;
  count(3) = -4;
  store();
  EXPECT_EQ(kor::contact_candidate_cache_count(1, 1), cap);
  EXPECT_EQ(kor::contact_candidate_cache_master(1, 1, cap), 9);
  EXPECT_EQ(kor::contact_candidate_cache_count(1, 2), 0);
  EXPECT_EQ(kor::contact_candidate_cache_count(1, 3), 0);
  const int out_of_bounds[][3] = {{1, 1, 0}, {1, 1, cap + 1}, {0, 1, 1},
                                  {3, 1, 1}, {1, 0, 1},       {1, 4, 1}};
  for (const auto& q : out_of_bounds)
    EXPECT_EQ(kor::contact_candidate_cache_master(q[0], q[1], q[2]), 0);
  EXPECT_EQ(kor::contact_candidate_cache_masters(1, 1).size(), static_cast<std::size_t>(cap));
  for (const auto& q : out_of_bounds)
    if (q[2] == 1) {
      EXPECT_TRUE(kor::contact_candidate_cache_masters(q[0], q[1]).empty());
    }
  EXPECT_TRUE(kor::contact_candidate_cache_masters(1, 2).empty());
  EXPECT_TRUE(kor::contact_candidate_cache_masters(1, 3).empty());
  // Stores for pairs outside 1..npair store and count nothing.
  const cache_stats before = stats();
  store(4.0, 0);
  store(4.0, 3);
  EXPECT_EQ(stats(), before);
  kor::contact_candidate_cache_reset();
  EXPECT_EQ(stats(), cache_stats{});
  EXPECT_EQ(kor::contact_candidate_cache_count(1, 1), 0);
}

} // namespace
