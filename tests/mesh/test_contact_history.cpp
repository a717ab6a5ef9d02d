/*
 * Checks the global friction history: 1-based slots in column arrays, one slot per stored contact
 * point, found again through an index over pair, slave facet, master facet and point. The tests
 * store points one at a time or several at once, then compare the library's readers with the slot
 * arrays read directly, often through a plain linear scan. Slot searches by facet pair need
 * contact_history_index_current after the stores that precede them. The later tests cover
 * statistics, growth of the capacity, release with the model database, and trials that roll the
 * history and the friction totals in db back or keep them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"

namespace {

using kor::contact_history;
using kor::db;

// The history and db outlive a single test, so both ends of a test clear them. Without the reset
// in SetUp the slot numbers and capacities expected below would depend on which test ran before.
class contact_history_store : public ::testing::Test {
protected:
  void SetUp() override { kor::contact_history_reset(); }
  void TearDown() override {
    int ierr = 0;
    kor::contact_history_reset();
    // Releases what a test put into the model database, such as the contact pair arrays of the
    // trial test.
    kor::database_finalize(ierr);
  }
};

// Stores one point with the tangent (tx, -tx, 0.5 tx), so that one number gives three
// distinguishable components: tx = 4 stores 4, -4 and 2. The ASSERT leaves only this helper, which
// is why callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void store(const kor::contact_point_key& k, double tx, double slip = 0.0, double work = 0.0,
           bool sliding = false) {
  const double t[3] = {tx, -tx, 0.5 * tx};
  // Starts off zero, so a call that does not write its error code fails the check.
  int ierr = -1;
  kor::contact_history_store(k.pair, k.selem, k.sface, k.melem, k.mface, k.point_id, t, slip, work,
                             sliding, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
}

// Keys differ only in the slave element, 100 + i. Stored in ascending order into an empty history,
// key(i) lands in slot i, which the growth test relies on.
kor::contact_point_key key(int i) {
  return {1, 100 + i, 1, 200, 2, 1};
}

// Every field of one slot.
bool slot_is_zero(int s) {
  // The arrays are read directly, so s may lie above hist_count but must not exceed hist_capacity.
  const kor::contact_history_data& h = contact_history();
  return h.hist_pair(s) == 0 && h.hist_slave_elem(s) == 0 && h.hist_slave_face(s) == 0 &&
         h.hist_master_elem(s) == 0 && h.hist_master_face(s) == 0 && h.hist_point(s) == 0 &&
         h.hist_status(s) == 0 && h.hist_tangent(1, s) == 0.0 && h.hist_tangent(2, s) == 0.0 &&
         h.hist_tangent(3, s) == 0.0 && h.hist_slip(s) == 0.0 && h.hist_work_total(s) == 0.0;
}

// Capacity goes 0, 16, 32, 64: the first store allocates, and the 17th and 33rd stores are the
// first that no longer fit.
TEST_F(contact_history_store, grows_16_then_32_keeping_slots_and_zero_filling_the_rest) {
  EXPECT_EQ(contact_history().hist_capacity, 0);
  EXPECT_FALSE(contact_history().hist_pair.has_storage());
  ASSERT_NO_FATAL_FAILURE(store(key(1), 1.0));
  // Taken once and read across both growths, so growing has to replace the arrays inside this
  // object and not the object itself.
  const kor::contact_history_data& h = contact_history();
  EXPECT_EQ(h.hist_capacity, 16);
  EXPECT_EQ(h.hist_count, 1);
  EXPECT_EQ(h.hist_slave_elem(1), 101);
  for (int s = 2; s <= 16; ++s)
    EXPECT_TRUE(slot_is_zero(s)) << s;
  for (int i = 2; i <= 17; ++i)
    ASSERT_NO_FATAL_FAILURE(store(key(i), i));
  EXPECT_EQ(h.hist_capacity, 32);
  EXPECT_EQ(h.hist_count, 17);
  // The tangent array holds one column per slot, so its column count has to follow the capacity.
  EXPECT_EQ(h.hist_tangent.ncol(), 32u);
  // Copying on growth must keep the order: slot s still belongs to key(s), with slave element 100
  // + s and tangent s.
  for (int s = 1; s <= 17; ++s) {
    EXPECT_EQ(h.hist_slave_elem(s), 100 + s);
    EXPECT_EQ(h.hist_tangent(1, s), double(s));
  }
  for (int s = 18; s <= 32; ++s)
    EXPECT_TRUE(slot_is_zero(s)) << s;
  for (int i = 18; i <= 33; ++i)
    ASSERT_NO_FATAL_FAILURE(store(key(i), i));
  EXPECT_EQ(h.hist_capacity, 64);
}

// Storing a known key again overwrites the tangent and the status but accumulates slip and work.
// An increment that is not greater than zero adds nothing.
TEST_F(contact_history_store, an_update_replaces_the_force_and_adds_only_positive_increments) {
  ASSERT_NO_FATAL_FAILURE(store(key(1), 2.0, 0.25, 1.5, true));
  const kor::contact_history_data& h = contact_history();
  EXPECT_EQ(h.hist_status(1), kor::contact_hist_slip);
  struct step {
    double slip, work;
    bool sliding;
    double want_slip, want_work;
    int want_status;
  };
  // The totals start at slip 0.25 and work 1.5. The negative row and the NaN row leave them alone,
  // and the last row brings them to 0.25 + 0.5 = 0.75 and 1.5 + 0.25 = 1.75. The status follows
  // the sliding flag even where the increments are dropped.
  const step steps[] = {
      {-1.0, -2.0, false, 0.25, 1.5, kor::contact_hist_stick},
      {std::nan(""), std::nan(""), true, 0.25, 1.5, kor::contact_hist_slip},
      {0.5, 0.25, true, 0.75, 1.75, kor::contact_hist_slip},
  };
  for (const step& s : steps) {
    ASSERT_NO_FATAL_FAILURE(store(key(1), -3.0, s.slip, s.work, s.sliding));
    EXPECT_EQ(h.hist_count, 1);
    // Replaced, not added: after the first store of 2 a sum would have given -1 here.
    EXPECT_EQ(h.hist_tangent(1, 1), -3.0);
    EXPECT_EQ(h.hist_tangent(2, 1), 3.0);
    EXPECT_EQ(h.hist_slip(1), s.want_slip);
    EXPECT_EQ(h.hist_work_total(1), s.want_work);
    EXPECT_EQ(h.hist_status(1), s.want_status);
  }
  // A zero force that does not slide still records a stick.
  ASSERT_NO_FATAL_FAILURE(store(key(2), 0.0));
  EXPECT_EQ(h.hist_status(2), kor::contact_hist_stick);
}

TEST_F(contact_history_store, the_sum_adds_every_point_of_a_facet_pair_and_old_names_one) {
  const kor::contact_point_key p1{3, 10, 1, 20, 4, 1};
  kor::contact_point_key p2 = p1;
  p2.point_id = 2;
  // The same two facets with the slave and master roles exchanged, never stored under this key.
  const kor::contact_point_key swapped{3, 20, 4, 10, 1, 1};
  ASSERT_NO_FATAL_FAILURE(store(p1, 1.0));
  ASSERT_NO_FATAL_FAILURE(store(p2, 4.0));
  EXPECT_EQ(contact_history().hist_count, 2);
  double t[3];
  kor::contact_history_sum(3, 10, 1, 20, 4, t);
  // Both points add up per component: 1 + 4, -1 - 4 and 0.5 + 2.
  EXPECT_EQ(t[0], 5.0);
  EXPECT_EQ(t[1], -5.0);
  EXPECT_EQ(t[2], 2.5);
  kor::contact_history_old(3, 10, 1, 20, 4, 2, t);
  EXPECT_EQ(t[0], 4.0);
  // Point 3 of this facet pair has no slot. The read must write zeros over the 4 left in t from
  // the call before.
  kor::contact_history_old(3, 10, 1, 20, 4, 3, t);
  EXPECT_EQ(t[0], 0.0);
  // Master and slave are not interchangeable.
  kor::contact_history_sum(swapped.pair, swapped.selem, swapped.sface, swapped.melem, swapped.mface,
                           t);
  EXPECT_EQ(t[0], 0.0);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_EQ(t[2], 0.0);
  kor::contact_history_old(3, 20, 4, 10, 1, 1, t);
  EXPECT_EQ(t[0], 0.0);
}

// Slots written directly, as a restart reader does: duplicates of one key.
TEST_F(contact_history_store, restored_duplicates_update_the_lowest_slot_and_all_add_up) {
  int ierr = -1;
  // The arrays must exist before slots can be written by hand. A need of 3 is raised to the
  // smallest capacity, 16.
  kor::ensure_history_capacity(3, ierr);
  ASSERT_EQ(ierr, 0);
  kor::contact_history_data& h = contact_history();
  EXPECT_EQ(h.hist_capacity, 16);
  const double fx[3] = {1.0, 2.0, 4.0};
  for (int s = 1; s <= 3; ++s) {
    h.hist_pair(s) = 1;
    h.hist_slave_elem(s) = 5;
    h.hist_slave_face(s) = 1;
    h.hist_master_elem(s) = 6;
    h.hist_master_face(s) = 2;
    h.hist_point(s) = s == 3 ? 2 : 1; // slots 1 and 2 share the key
    h.hist_tangent(1, s) = fx[s - 1];
  }
  // Makes the three slots count. Nothing tells the index about them, so the sum that follows has
  // to take them in by itself.
  h.hist_count = 3;
  double t[3];
  kor::contact_history_sum(1, 5, 1, 6, 2, t);
  // 1 + 2 + 4: the duplicate in slot 2 counts as well as the other point in slot 3.
  EXPECT_EQ(t[0], 7.0);
  const double nt[3] = {10.0, 0.0, 0.0};
  // The key matches slots 1 and 2, and only slot 1 takes the new force. The sum then becomes 10 +
  // 2 + 4 = 16, and no slot is appended.
  kor::contact_history_store(1, 5, 1, 6, 2, 1, nt, 0.0, 0.0, false, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(h.hist_count, 3);
  EXPECT_EQ(h.hist_tangent(1, 1), 10.0);
  EXPECT_EQ(h.hist_tangent(1, 2), 2.0);
  kor::contact_history_sum(1, 5, 1, 6, 2, t);
  EXPECT_EQ(t[0], 16.0);
}

// A second method: the linear scan over the slots in ascending order. The
// index must give the same slots and the same sums, bit for bit, through
// several growths.
TEST_F(contact_history_store, index_answers_as_a_linear_scan_does) {
  // A fixed seed makes a failure repeatable. The braces around the keys below matter for that too,
  // since they evaluate the draws from left to right.
  std::mt19937 rng(12345);
  // The narrow range makes keys recur and facet pairs collect several points, so updates, appends
  // and shared facets all get exercised.
  std::uniform_int_distribution<int> small(1, 6);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const kor::contact_history_data& h = contact_history();
  for (int i = 0; i < 3000; ++i) {
    const kor::contact_point_key k{small(rng), small(rng), small(rng),
                                   small(rng), small(rng), small(rng) % 3 + 1};
    // The added third and the wide scale make the additions round. The sums then depend on the
    // order of adding, which is what lets an exact comparison detect an index that visits slots
    // out of ascending order.
    ASSERT_NO_FATAL_FAILURE(store(k, value(rng) * 1.0e3 + 1.0 / 3.0, 0.0, 0.0, i % 2 == 0));
    // The scan is linear in the store, so it runs only for i = 0, 97, 194 and so on up to 2910.
    if (i % 97 != 0) continue;
    // Drawn independently of the stored key, so the query may name a facet pair or point that is
    // absent; the expected answer is then zero.
    const kor::contact_point_key q{small(rng), small(rng), small(rng),
                                   small(rng), small(rng), small(rng) % 3 + 1};
    double want[3] = {0.0, 0.0, 0.0};
    int first = 0;
    for (int s = 1; s <= h.hist_count; ++s) {
      if (h.hist_pair(s) != q.pair || h.hist_slave_elem(s) != q.selem ||
          h.hist_slave_face(s) != q.sface || h.hist_master_elem(s) != q.melem ||
          h.hist_master_face(s) != q.mface)
        continue;
      for (int c = 0; c < 3; ++c)
        want[c] += h.hist_tangent(c + 1, s);
      // The sum takes every point of the facet pair, while the single read wants the lowest slot
      // with the right point id.
      if (first == 0 && h.hist_point(s) == q.point_id) first = s;
    }
    double got[3];
    kor::contact_history_sum(q.pair, q.selem, q.sface, q.melem, q.mface, got);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(got[c], want[c]);
    kor::contact_history_old(q.pair, q.selem, q.sface, q.melem, q.mface, q.point_id, got);
    EXPECT_EQ(got[0], first == 0 ? 0.0 : h.hist_tangent(1, first));
  }
  // Each distinct key holds exactly one slot.
  for (int s = 2; s <= h.hist_count; ++s)
    for (int r = 1; r < s; r += 37)
      EXPECT_FALSE(
          h.hist_pair(r) == h.hist_pair(s) && h.hist_slave_elem(r) == h.hist_slave_elem(s) &&
          h.hist_slave_face(r) == h.hist_slave_face(s) &&
          h.hist_master_elem(r) == h.hist_master_elem(s) &&
          h.hist_master_face(r) == h.hist_master_face(s) && h.hist_point(r) == h.hist_point(s));
}

// The one walk of the force path against the linear scan: facet pairs whose
// points are stored at once (their slots side by side), one point at a time
// among the others' (slots apart), and again with more points, many more
// facet pairs than the index first has room for. Each answers its tangents,
// their sum and its slots as the scan finds them, bit for bit.
TEST_F(contact_history_store, the_points_walk_answers_as_a_linear_scan_does) {
  constexpr int pairs = 300, n = 4;
  std::mt19937 rng(271828);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // The slave element 100 + f alone makes each facet pair distinct. The point id 0 is only a
  // placeholder, which the one-by-one loop below overwrites.
  const auto facet = [](int f) {
    return kor::contact_point_key{1 + f % 2, 100 + f, 1, 900 - f, 3, 0};
  };
  // Stores points 1 to points of facet pair f in one call. Tangents are packed point after point,
  // with component c of point q + 1 at 3 * q + c. The local arrays have room for 8 points.
  const auto store_all = [&](int f, int points) {
    double t[3 * 8], slips[8], works[8];
    bool sliding[8];
    for (int q = 0; q < points; ++q) {
      for (int c = 0; c < 3; ++c)
        t[3 * q + c] = value(rng) + 1.0 / 3.0;
      slips[q] = value(rng);
      works[q] = value(rng);
      sliding[q] = q % 2 == 0;
    }
    const kor::contact_point_key k = facet(f);
    int ierr = -1;
    kor::contact_history_store_points(k.pair, k.selem, k.sface, k.melem, k.mface, points, t, slips,
                                      works, sliding, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  };
  for (int f = 0; f < pairs; ++f)
    if (f % 3 != 1) {
      ASSERT_NO_FATAL_FAILURE(store_all(f, n));
    }
  // The point loop is outside the facet loop on purpose: 100 facet pairs each get one point per
  // round, so the points of one facet pair end up 100 slots apart.
  for (int q = 1; q <= n; ++q)
    for (int f = 1; f < pairs; f += 3) {
      kor::contact_point_key k = facet(f);
      k.point_id = q;
      ASSERT_NO_FATAL_FAILURE(store(k, value(rng) * 1.0e2));
    }
  // Points 1 to 4 of these facet pairs exist already and are updated in place. Points 5 and 6 are
  // new and go to the end, so each list has a compact part and a distant one.
  for (int f = 2; f < pairs; f += 3)
    ASSERT_NO_FATAL_FAILURE(store_all(f, n + 2)); // two points more, appended apart
  kor::contact_history_index_current();
  const kor::contact_history_data& h = contact_history();
  for (int f = 0; f < pairs; ++f) {
    SCOPED_TRACE(f);
    const kor::contact_point_key k = facet(f);
    const int points = f % 3 == 2 ? n + 2 : n;
    double want[3 * 8] = {}, want_sum[3] = {0.0, 0.0, 0.0};
    int want_slots[8] = {};
    for (int s = 1; s <= h.hist_count; ++s) {
      if (h.hist_pair(s) != k.pair || h.hist_slave_elem(s) != k.selem ||
          h.hist_slave_face(s) != k.sface || h.hist_master_elem(s) != k.melem ||
          h.hist_master_face(s) != k.mface)
        continue;
      // The position in the answer comes from the point id and not from the order of the slots.
      const int q = h.hist_point(s);
      for (int c = 0; c < 3; ++c) {
        want_sum[c] += h.hist_tangent(c + 1, s);
        want[3 * (q - 1) + c] = h.hist_tangent(c + 1, s);
      }
      if (want_slots[q - 1] == 0) want_slots[q - 1] = s;
    }
    double got[3 * 8], got_sum[3];
    int got_slots[8];
    // Starts false, so the walk has to set it itself.
    bool known = false;
    EXPECT_TRUE(kor::contact_history_points_slots(k.pair, k.selem, k.sface, k.melem, k.mface,
                                                  points, got, got_sum, got_slots, known));
    EXPECT_TRUE(known);
    EXPECT_TRUE(std::equal(want, want + 3 * points, got));
    EXPECT_TRUE(std::equal(want_sum, want_sum + 3, got_sum));
    EXPECT_TRUE(std::equal(want_slots, want_slots + points, got_slots));
  }
}

// Every slot's fields, to compare two stores.
std::vector<double> store_fields() {
  // Eight values per slot, without the element and face ids. The length of the vector shows the
  // slot count, so a store that appended a slot also compares unequal.
  const kor::contact_history_data& h = contact_history();
  std::vector<double> v;
  for (int s = 1; s <= h.hist_count; ++s)
    for (double x : {double(h.hist_pair(s)), double(h.hist_point(s)), double(h.hist_status(s)),
                     h.hist_tangent(1, s), h.hist_tangent(2, s), h.hist_tangent(3, s),
                     h.hist_slip(s), h.hist_work_total(s)})
      v.push_back(x);
  return v;
}

TEST_F(contact_history_store, a_store_into_found_slots_is_the_walking_stores_where_they_are_found) {
  // Facet pair F's points before a store of its points 1..4, and whether
  // the store may go straight into the slots found for them.
  struct start_case {
    const char* name;
    int stored;     // points 1..stored stored one by one
    bool then_four; // then a store of points 1..4 (opening the points past 4)
    bool found;
  };
  // The store holds exactly points 1 to 4 where found is true, or has been stored with four points
  // since point 5 was added. With three stored, point 4 has no slot; with five stored and none
  // opened, the direct route is refused.
  const start_case cases[] = {{"the_same_points", 4, false, true},
                              {"one_point_more", 5, false, false},
                              {"one_point_more_opened", 5, true, true},
                              {"one_point_fewer", 3, false, false},
                              {"stored_at_once", 0, true, true}};
  const double t[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The negative and zero increments check that the direct store applies the same rule on what to
  // accumulate as the searching store does.
  const double slips[4] = {0.1, -0.2, 0.3, 0.0}, works[4] = {1.0, 2.0, -3.0, 0.5};
  const bool sliding[4] = {true, false, true, false};
  // Rebuilds the same start from nothing, so that both ways of storing can be run on equal
  // histories.
  const auto build = [&](const start_case& c) {
    kor::contact_history_reset();
    // Alternating with a second facet pair keeps F's slots apart: with four stored points they are
    // slots 1, 3, 5 and 7.
    for (int q = 1; q <= c.stored; ++q) {
      ASSERT_NO_FATAL_FAILURE(store({1, 101, 1, 200, 2, q}, 0.5 * q, 0.25));
      ASSERT_NO_FATAL_FAILURE(store({1, 102, 1, 200, 2, q}, 0.5 * q)); // another facet pair
    }
    int ierr = -1;
    if (c.then_four)
      kor::contact_history_store_points(1, 101, 1, 200, 2, 4, t, slips, works, sliding, ierr);
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(build(c));
    int slots[4];
    // A slot appended last is not in the index until a lookup brings it.
    if (!c.then_four) {
      EXPECT_FALSE(kor::contact_history_point_slots(1, 101, 1, 200, 2, 4, slots));
    }
    // The slot search does not bring the index up to date itself, as the refusal just before shows
    // for the histories stored one by one.
    kor::contact_history_index_current();
    ASSERT_EQ(kor::contact_history_point_slots(1, 101, 1, 200, 2, 4, slots), c.found);
    // The one walk that reads the points and finds their slots reads both
    // as the two reads do.
    double apart[12], together[12], sum_apart[3], sum_together[3];
    int slots_together[4];
    // Set to the opposite of the expected answer, so the test fails if the walk leaves it
    // untouched.
    bool known = !c.found;
    const bool same = kor::contact_history_points(1, 101, 1, 200, 2, 4, false, apart, sum_apart);
    EXPECT_EQ(kor::contact_history_points_slots(1, 101, 1, 200, 2, 4, together, sum_together,
                                                slots_together, known),
              same);
    EXPECT_EQ(known, c.found);
    EXPECT_TRUE(std::equal(apart, apart + 12, together));
    EXPECT_TRUE(std::equal(sum_apart, sum_apart + 3, sum_together));
    // Without a slot for each point there is nowhere to store directly, so the comparison of the
    // two stores is skipped.
    if (!c.found) continue;
    EXPECT_TRUE(std::equal(slots, slots + 4, slots_together));
    kor::contact_history_store_slots(4, slots, t, slips, works, sliding);
    const std::vector<double> into_slots = store_fields();
    // The direct store has already changed the history, so the start is built again before the
    // searching store runs on it.
    ASSERT_NO_FATAL_FAILURE(build(c));
    int ierr = -1;
    kor::contact_history_store_points(1, 101, 1, 200, 2, 4, t, slips, works, sliding, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(into_slots, store_fields());
  }
}

TEST_F(contact_history_store, a_facet_pair_in_slots_side_by_side_reads_as_the_two_reads_do) {
  // Facet pair F's slots all side by side, in the orders that make them so;
  // the one walk must answer as the point read and the slot search apart,
  // whether the slots are the points 1..n in order or not.
  struct layout_case {
    const char* name;
    std::vector<int> one_by_one; // points stored one at a time, in this order
    int at_once;                 // then points 1..at_once stored at once (0: none)
    int asked;                   // points read
  };
  // Out of order, slots 2 and 3 hold points 2 and 1, so the walk cannot assume that neighbouring
  // slots mean ascending points. The last two cases ask for fewer and for more points than are
  // stored.
  const layout_case cases[] = {{"stored_at_once", {}, 4, 4},
                               {"one_by_one_in_order", {1, 2, 3, 4}, 0, 4},
                               {"one_by_one_out_of_order", {2, 1, 3, 4}, 0, 4},
                               {"a_point_opened_by_a_smaller_store", {1, 2, 3, 4, 5}, 4, 5},
                               {"fewer_asked_than_stored", {}, 4, 3},
                               {"more_asked_than_stored", {}, 3, 4}};
  const double t[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const double slips[5] = {0.1, 0.2, 0.3, 0.4, 0.5}, works[5] = {1, 2, 3, 4, 5};
  const bool sliding[5] = {true, false, true, false, true};
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    kor::contact_history_reset();
    // Takes slot 1, so F begins at slot 2 and a slot number can no longer be mistaken for a point
    // number.
    ASSERT_NO_FATAL_FAILURE(store({1, 102, 1, 200, 2, 1}, 9.0)); // another facet pair first
    for (int q : c.one_by_one)
      ASSERT_NO_FATAL_FAILURE(store({1, 101, 1, 200, 2, q}, 0.5 * q, 0.25));
    if (c.at_once > 0) {
      int ierr = -1;
      kor::contact_history_store_points(1, 101, 1, 200, 2, c.at_once, t, slips, works, sliding,
                                        ierr);
      ASSERT_EQ(ierr, 0);
    }
    kor::contact_history_index_current();
    const int n = c.asked;
    double apart[15], together[15], sum_apart[3], sum_together[3];
    int slots_apart[5], slots_together[5];
    const bool same = kor::contact_history_points(1, 101, 1, 200, 2, n, false, apart, sum_apart);
    const bool found = kor::contact_history_point_slots(1, 101, 1, 200, 2, n, slots_apart);
    // Again the opposite of what the walk should report.
    bool known = !found;
    EXPECT_EQ(kor::contact_history_points_slots(1, 101, 1, 200, 2, n, together, sum_together,
                                                slots_together, known),
              same);
    EXPECT_EQ(known, found);
    EXPECT_TRUE(std::equal(apart, apart + 3 * n, together));
    EXPECT_TRUE(std::equal(sum_apart, sum_apart + 3, sum_together));
    // The slot lists are compared only when the search succeeded, as the test gives them no
    // meaning otherwise.
    if (found) EXPECT_TRUE(std::equal(slots_apart, slots_apart + n, slots_together));
  }
}

TEST_F(contact_history_store, statistics_of_an_empty_and_of_a_filled_store) {
  int n = -1, stick = -1, slip = -1;
  double ms = -1.0, mw = -1.0, mt = -1.0;
  // An empty history must overwrite the -1 values with zeros.
  kor::contact_history_stats(n, ms, mw, mt);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ms, 0.0);
  EXPECT_EQ(mw, 0.0);
  EXPECT_EQ(mt, 0.0);
  // A tangent of length 5, to show that the statistic is the length of the vector and not its
  // largest component.
  const double t345[3] = {3.0, 4.0, 0.0};
  int ierr = -1;
  kor::contact_history_store(1, 1, 1, 2, 1, 1, t345, 0.5, 2.0, true, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_NO_FATAL_FAILURE(store(key(1), 0.0, 0.25, 1.0, false));
  ASSERT_NO_FATAL_FAILURE(store(key(2), 0.0));
  contact_history().hist_status(3) = 7; // only a restart file can bring this
  kor::contact_history_stats(n, ms, mw, mt);
  EXPECT_EQ(n, 3);
  // The three values are maxima over the slots, not sums: the slips 0.5, 0.25 and 0 would add up
  // to 0.75, and the works 2, 1 and 0 to 3.
  EXPECT_EQ(ms, 0.5);
  EXPECT_EQ(mw, 2.0);
  EXPECT_EQ(mt, 5.0);
  kor::contact_history_state_stats(n, stick, slip);
  EXPECT_EQ(n, 3);
  // Slot 3, with status 7, counts in n but neither as stick nor as slip.
  EXPECT_EQ(stick, 1);
  EXPECT_EQ(slip, 1);
  int open = -1, cstick = -1, cslip = -1, restick = -1, sep = -1, failed = -1;
  kor::contact_history_stable_counts(n, open, cstick, cslip, restick, sep, failed);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(cstick, 1);
  EXPECT_EQ(cslip, 1);
  EXPECT_EQ(restick, 0);
  EXPECT_EQ(sep, 0);
  // The unknown status is reported here, so the classes add up to n: 1 stick, 1 slip and 1 failed.
  EXPECT_EQ(failed, 1);
}

TEST_F(contact_history_store, capacity_jumps_to_a_large_need_and_refuses_the_32_bit_limit) {
  int ierr = -1;
  kor::ensure_history_capacity(100, ierr);
  ASSERT_EQ(ierr, 0);
  // A need beyond the usual growth step is taken as it is: 100, not the next power of two.
  EXPECT_EQ(contact_history().hist_capacity, 100);
  // A smaller need succeeds without shrinking the store.
  kor::ensure_history_capacity(50, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(contact_history().hist_capacity, 100);
  ASSERT_NO_FATAL_FAILURE(store(key(1), 1.5));
  // The 64-bit constant keeps the addition from overflowing. The request is one more than a 32-bit
  // int can hold, and refusing it must leave capacity, count and values as they were.
  kor::ensure_history_capacity(std::int64_t{2147483647} + 1, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(), "failed to allocate contact friction history");
  EXPECT_EQ(contact_history().hist_capacity, 100);
  EXPECT_EQ(contact_history().hist_count, 1);
  EXPECT_EQ(contact_history().hist_tangent(1, 1), 1.5);
}

TEST_F(contact_history_store, model_storage_initialise_and_finalise_empty_it) {
  // The first pass empties the history through database_initialize. The second fills it again and
  // empties it through database_finalize.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_NO_FATAL_FAILURE(store(key(1), 1.0));
    int ierr = -1;
    if (pass == 0)
      kor::database_initialize(ierr);
    else
      kor::database_finalize(ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(contact_history().hist_count, 0);
    EXPECT_EQ(contact_history().hist_capacity, 0);
    EXPECT_FALSE(contact_history().hist_tangent.has_storage());
    // Nonzero at the start, so the sum has to write its zeros even when the history has no arrays.
    double t[3] = {9.0, 9.0, 9.0};
    kor::contact_history_sum(key(1).pair, key(1).selem, key(1).sface, key(1).melem, key(1).mface,
                             t);
    EXPECT_EQ(t[0], 0.0);
  }
}

// ---- trial snapshot -------------------------------------------------------------

std::vector<double> history_values() {
  // Collects all that a trial must bring back: the slot count, the slots' values, the run total of
  // friction work and the totals per contact pair. The pair arrays must be allocated for
  // ncontact_pair pairs.
  const kor::contact_history_data& h = contact_history();
  std::vector<double> v{double(h.hist_count), db.contact_totals.contact_friction_work_total};
  for (int s = 1; s <= h.hist_count; ++s)
    v.insert(v.end(), {double(h.hist_pair(s)), double(h.hist_point(s)), double(h.hist_status(s)),
                       h.hist_tangent(1, s), h.hist_tangent(2, s), h.hist_tangent(3, s),
                       h.hist_slip(s), h.hist_work_total(s)});
  const kor::contact_pair_state& ps = db.contact_pair_state;
  for (int p = 1; p <= db.ncontact_pair; ++p)
    v.insert(v.end(), {ps.contact_pair_slip(p), ps.contact_pair_fric_work_total(p)});
  return v;
}

// What one committed facet pair does to the friction run values.
void friction_commit(const kor::contact_point_key& k, double tx, double slip) {
  // The work is twice the slip and goes into the slot, the pair and the run total alike. k.pair
  // indexes the pair arrays, so it must lie within the allocated pairs.
  ASSERT_NO_FATAL_FAILURE(store(k, tx, slip, 2.0 * slip, true));
  db.contact_pair_state.contact_pair_slip(k.pair) += slip;
  db.contact_pair_state.contact_pair_fric_work_total(k.pair) += 2.0 * slip;
  db.contact_totals.contact_friction_work_total += 2.0 * slip;
}

TEST_F(contact_history_store, a_trial_restores_or_keeps_the_friction_run_values) {
  int ierr = -1;
  kor::database_allocate_contact_pair(2, ierr);
  ASSERT_EQ(ierr, 0);
  // Fills 15 of the 16 slots, so the six new points of the first trial force a growth while the
  // trial is open.
  for (int i = 1; i <= 15; ++i)
    ASSERT_NO_FATAL_FAILURE(friction_commit(key(i), i, 0.125));
  // The first pass rolls back twice within one trial, which shows that a restore leaves the trial
  // open and its snapshot usable. The second pass stores once and keeps the result.
  for (const bool keep : {false, true}) {
    kor::contact_history_begin_trial(ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_TRUE(kor::contact_history_trial_is_open());
    const std::vector<double> begin = history_values();
    for (int round = 0; round < 2; ++round) {
      // An existing point, then new ones that make the store grow.
      ASSERT_NO_FATAL_FAILURE(friction_commit(key(3), -7.0, 0.5));
      for (int i = 40; i <= 45; ++i)
        ASSERT_NO_FATAL_FAILURE(friction_commit({2, i, 1, 9, 1, 1}, 1.0, 0.25));
      // Guards the test itself: if the stores changed nothing, the comparison after the restore
      // would prove nothing.
      ASSERT_NE(history_values(), begin);
      if (keep) break;
      kor::contact_history_restore_trial(ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_EQ(history_values(), begin);
      EXPECT_EQ(contact_history().hist_capacity, 32); // the grown room is kept, zero-filled
      for (int s = 16; s <= 32; ++s)
        EXPECT_TRUE(slot_is_zero(s)) << s;
      double t[3];
      // The points added in the trial must be gone from the index as well as from the slots.
      kor::contact_history_sum(2, 40, 1, 9, 1, t);
      EXPECT_EQ(t[0], 0.0);
      kor::contact_history_old(key(3).pair, key(3).selem, key(3).sface, key(3).melem, key(3).mface,
                               key(3).point_id, t);
      // Point 3 was overwritten with -7 during the trial and has its tangent of 3 back.
      EXPECT_EQ(t[0], 3.0);
    }
    const std::vector<double> end = history_values();
    // Committing closes the trial and changes no value.
    kor::contact_history_commit_trial();
    EXPECT_FALSE(kor::contact_history_trial_is_open());
    EXPECT_EQ(history_values(), end);
    kor::contact_history_restore_trial(ierr); // closed: nothing happens
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(history_values(), end);
  }
  // 15 points from before the trials plus the 6 of the kept one.
  EXPECT_EQ(contact_history().hist_count, 21);
  // Only the kept trial counts: 6 points of 0.25 each.
  EXPECT_EQ(db.contact_pair_state.contact_pair_slip(2), 1.5);
}

TEST_F(contact_history_store, a_reset_drops_an_open_trial) {
  ASSERT_NO_FATAL_FAILURE(store(key(1), 1.0));
  int ierr = -1;
  kor::contact_history_begin_trial(ierr);
  ASSERT_EQ(ierr, 0);
  kor::contact_history_reset();
  EXPECT_FALSE(kor::contact_history_trial_is_open());
  // With the trial dropped by the reset, the restore succeeds without doing anything. Had the
  // snapshot survived, the stored point would come back and the count would be 1.
  kor::contact_history_restore_trial(ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(contact_history().hist_count, 0);
}

} // namespace
