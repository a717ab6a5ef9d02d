// Derived contact states, the state summary and the per-pair values the
// results writer reads, on pair tables filled directly in the database.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "base/kor_text.hpp"
#include "contact/kor_contact_output.hpp"
#include "contact/kor_contact_state.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

// Checks how contact pairs are classified, counted and summarised, by writing pair status, gaps,
// slip and forces straight into the global database and reading them back through the reporting
// functions. No deck is read and no contact search runs, so each expected number follows from the
// few entries a test stores. The fixture initializes the database before a test and finalizes it
// afterwards; a test must allocate its pairs before it writes to them. Pair numbers start at 1,
// and entries a test leaves alone are expected to read as zero.
class contact_pairs : public ::testing::Test {
protected:
  void SetUp() override {
    // Starts at -1 so that a call which never sets the error code fails the assertion too.
    int ierr = -1;
    kor::database_initialize(ierr);
    ASSERT_EQ(ierr, 0);
  }
  void TearDown() override {
    int ierr = 0;
    kor::database_finalize(ierr);
  }
  // A failed assertion here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop before they write to arrays that were not allocated.
  void allocate(int n) {
    int ierr = -1;
    kor::database_allocate_contact_pair(n, ierr);
    ASSERT_EQ(ierr, 0);
  }
  kor::contact_pair_state& ps() { return kor::db.contact_pair_state; }
};

// The values start at -1, which no test expects, so an output the call leaves unwritten is
// noticed. The counts start at 0 and give no such warning.
struct summary {
  std::array<int, 6> counts{};
  double gap_max = -1, gap_mean = -1, gap_l2 = -1, slip_increment = -1, slip_residual = -1,
         friction_residual = -1;
  int flips = -1;
};

// The six counts are passed in the order of the state ids, so counts[id] is the number of pairs in
// that state.
summary get_summary() {
  summary s;
  auto& c = s.counts;
  kor::contact_get_state_summary(c[0], c[1], c[2], c[3], c[4], c[5], s.gap_max, s.gap_mean,
                                 s.gap_l2, s.slip_increment, s.slip_residual, s.friction_residual,
                                 s.flips);
  return s;
}

TEST_F(contact_pairs, without_pairs_every_count_and_summary_value_is_zero) {
  const summary s = get_summary();
  EXPECT_EQ(s.counts, (std::array<int, 6>{}));
  // The mean is the delicate one: with no pairs, a plain division by the pair count would be 0/0,
  // and the comparison with 0.0 would fail.
  for (double v :
       {s.gap_max, s.gap_mean, s.gap_l2, s.slip_increment, s.slip_residual, s.friction_residual})
    EXPECT_EQ(v, 0.0);
  EXPECT_EQ(s.flips, 0);
}

TEST_F(contact_pairs, each_pair_counts_in_the_state_of_its_status_and_friction_events) {
  struct row {
    int status, stick, slip, state;
  };
  // The friction counts only matter while the pair is in contact.
  const row rows[] = {
      {0, 0, 0, kor::contact_state_open},
      {0, 2, 3, kor::contact_state_open},
      {1, 0, 0, kor::contact_state_closed_stick}, // frictionless pair in contact
      {2, 4, 0, kor::contact_state_closed_stick},
      {2, 0, 1, kor::contact_state_closed_slip},
      {1, 1, 1, kor::contact_state_closed_restick},
      {3, 0, 0, kor::contact_state_separating}, // released, not yet open
      {3, 5, 5, kor::contact_state_separating},
      {9, 0, 0, kor::contact_state_failed_projection}, // a restored status
      {-1, 0, 0, kor::contact_state_failed_projection},
  };
  const int n = static_cast<int>(std::size(rows));
  ASSERT_NO_FATAL_FAILURE(allocate(n));
  std::array<int, 6> expect{};
  // Each row is checked twice: directly through the classifying function, and stored as pair p for
  // the counts below. The ten rows give two open, two closed-stick, one closed-slip, one
  // closed-restick, two separating and two failed-projection pairs.
  for (int p = 1; p <= n; ++p) {
    const row& r = rows[p - 1];
    EXPECT_EQ(kor::contact_derived_state(r.status, r.stick, r.slip), r.state) << "pair " << p;
    ps().contact_pair_status(p) = r.status;
    ps().contact_pair_stick_count(p) = r.stick;
    ps().contact_pair_slip_count(p) = r.slip;
    ++expect[static_cast<std::size_t>(r.state)];
  }
  std::array<int, 6> c{};
  kor::contact_get_state_counts(c[0], c[1], c[2], c[3], c[4], c[5]);
  EXPECT_EQ(c, expect);
  // The summary must agree with the separate count function on the same pairs.
  EXPECT_EQ(get_summary().counts, expect);
}

TEST_F(contact_pairs, summary_gathers_gaps_slip_friction_and_flips_over_all_pairs) {
  ASSERT_NO_FATAL_FAILURE(allocate(3));
  // Deepest penetrations 0.003, 0 (a pair out of contact, stored negative
  // here: it counts as 0) and 0.004.
  ps().contact_pair_gap_residual(1) = 0.003;
  ps().contact_pair_gap_residual(2) = -0.5;
  ps().contact_pair_gap_residual(3) = 0.004;
  // Pair 1 slid far earlier but not in the latest assembly; pair 3 slipped now.
  ps().contact_pair_slip(1) = 0.7;
  ps().contact_pair_slip(3) = 0.2;
  ps().contact_pair_slip_count(3) = 2;
  // Status 2 with a slip count and no stick count makes pair 3 closed-slip; pairs 1 and 2 keep
  // status 0 and count as open.
  ps().contact_pair_status(3) = 2;
  // Friction force (3, 4, 0) on pair 2, (0, 0, -2) on pair 3.
  ps().contact_pair_tangent_force(1, 2) = 3.0;
  ps().contact_pair_tangent_force(2, 2) = 4.0;
  // The first index is the component, the second the pair.
  ps().contact_pair_tangent_force(3, 3) = -2.0;
  ps().contact_pair_activation_count(1) = 2;
  ps().contact_pair_release_count(1) = 1;
  ps().contact_pair_activation_count(3) = 1;

  const summary s = get_summary();
  EXPECT_EQ(s.gap_max, 0.004);
  // The mean divides by all three pairs, including the one that counts as 0: (0.003 + 0 + 0.004) /
  // 3.
  EXPECT_NEAR(s.gap_mean, 0.007 / 3.0, 1e-18);
  EXPECT_NEAR(s.gap_l2, 0.005, 1e-17); // sqrt(0.003^2 + 0.004^2), not divided by 3
  // Largest slip of any pair, whether or not it slipped in the latest assembly.
  EXPECT_EQ(s.slip_increment, 0.7);
  // Only pairs with a slip count enter here, so pair 1's larger 0.7 is passed over for pair 3's
  // 0.2.
  EXPECT_EQ(s.slip_residual, 0.2);
  // Largest force magnitude of a single pair: sqrt(3^2 + 4^2) = 5 on pair 2 against 2 on pair 3,
  // not their sum.
  EXPECT_EQ(s.friction_residual, 5.0);
  // Activations and releases added over the pairs: 2 + 1 + 1.
  EXPECT_EQ(s.flips, 4);
  EXPECT_EQ(s.counts, (std::array<int, 6>{2, 0, 1, 0, 0, 0}));
}

TEST(contact_state_name, names_the_six_states_and_nothing_else) {
  const char* names[] = {"open",           "closed-stick", "closed-slip",
                         "closed-restick", "separating",   "failed-projection"};
  for (int id = 0; id < 6; ++id)
    EXPECT_EQ(kor::contact_state_name(id), names[id]);
  for (int id : {-1, 6, 7})
    EXPECT_EQ(kor::contact_state_name(id), "unknown");
  // Into a field of 10 characters.
  EXPECT_EQ(kor::text_store(kor::contact_state_name(5), 10), "failed-pro");
}

TEST_F(contact_pairs, pair_values_are_stored_entries_and_zero_outside_their_arrays) {
  ASSERT_NO_FATAL_FAILURE(allocate(2));
  auto& pt = kor::db.contact_pair_table;
  // Only pair 2 is filled, so a getter that ignored the pair number or was off by one would show
  // when pair 1 is read.
  const int p = 2;
  ps().contact_pair_aug_lambda(p) = 2.5;
  pt.contact_pair_aug_factor(p) = -0.25; // kept negative, not clamped
  ps().contact_pair_gap_residual(p) = -0.125;
  ps().contact_pair_release_count(p) = 3;
  ps().contact_pair_activation_count(p) = 4;
  ps().contact_pair_status(p) = 2;
  pt.contact_pair_friction_reg(p) = 0.01;
  ps().contact_pair_fric_work_total(p) = 7.0;
  ps().contact_pair_friction_work(p) = 0.5;
  ps().contact_pair_tangent_force(1, p) = 1.0;
  ps().contact_pair_tangent_force(2, p) = -2.0;
  ps().contact_pair_tangent_force(3, p) = 3.0;
  ps().contact_pair_slip(p) = 0.75;
  ps().contact_pair_slip_count(p) = 5;
  ps().contact_pair_stick_count(p) = 6;

  struct value {
    const char* name;
    // A plain function pointer; the lambdas in the table capture nothing and so convert to it,
    // turning integer results into double.
    double (*get)(int);
    double stored;
  };
  const value values[] = {
      {"aug_lambda", kor::contact_pair_aug_lambda_value, 2.5},
      {"aug_factor", kor::contact_pair_aug_factor_value, -0.25},
      {"gap", kor::contact_pair_gap_value, -0.125},
      {"release", [](int q) { return double(kor::contact_pair_release_value(q)); }, 3},
      {"activation", [](int q) { return double(kor::contact_pair_activation_value(q)); }, 4},
      {"status", [](int q) { return double(kor::contact_pair_status_value(q)); }, 2},
      {"fric_reg", kor::contact_pair_fric_reg_value, 0.01},
      {"fric_total", kor::contact_pair_fric_total_value, 7.0},
      {"fric_work", kor::contact_pair_fric_work_value, 0.5},
      {"tangent y", [](int q) { return kor::contact_pair_tangent_component(q, 2); }, -2.0},
      {"slip", kor::contact_pair_accumulated_slip, 0.75},
      {"slip count", [](int q) { return double(kor::contact_pair_slip_value(q)); }, 5},
      {"stick count", [](int q) { return double(kor::contact_pair_stick_value(q)); }, 6},
  };
  for (const value& v : values) {
    EXPECT_EQ(v.get(p), v.stored) << v.name;
    EXPECT_EQ(v.get(1), 0.0) << v.name;
    // With two pairs allocated, p + 1 = 3 is the first number past the end.
    for (int outside : {0, -1, p + 1})
      EXPECT_EQ(v.get(outside), 0.0) << v.name << " of pair " << outside;
  }
  EXPECT_EQ(kor::contact_pair_tangent_component(p, 1), 1.0);
  EXPECT_EQ(kor::contact_pair_tangent_component(p, 3), 3.0);
  for (int idir : {0, 4})
    EXPECT_EQ(kor::contact_pair_tangent_component(p, idir), 0.0) << "idir " << idir;

  // Without pairs every array is gone: all values 0.
  ASSERT_NO_FATAL_FAILURE(allocate(0));
  for (const value& v : values)
    EXPECT_EQ(v.get(1), 0.0) << v.name;
}

} // namespace
