// The multiplier store: growth, the trial protocol and its audit reports,
// statistics, the consistency audit, slot entries and compaction.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/kor_error.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "mesh/kor_contact_multiplier.hpp"
#include "mesh/kor_database.hpp"
#include "support/last_error.hpp"

namespace {

struct slot {
  std::array<int, 6> key{};
  int status = -1;
  double lambda = -1, trial = -1, gap = -1;
};

slot entry(int index, int& ierr) {
  slot s;
  auto& k = s.key;
  kor::contact_multiplier_entry(index, k[0], k[1], k[2], k[3], k[4], k[5], s.status, s.lambda,
                                s.trial, s.gap, ierr);
  return s;
}

// The audit counters as one value: begin, requested, ok, failed, commit.
std::array<int, 5> audit_counts(int& status) {
  std::array<int, 5> c{};
  std::string name;
  kor::nl_lifecycle_get_audit(status, name, c[0], c[1], c[2], c[3], c[4]);
  return c;
}

class multiplier_store : public ::testing::Test {
protected:
  void SetUp() override {
    kor::contact_multiplier_reset();
    kor::nl_lifecycle_reset();
  }
  void TearDown() override {
    kor::contact_multiplier_reset();
    kor::nl_lifecycle_reset();
  }
  // Point p of pair 1 between slave (10, 1) and master (20, 2).
  static void store(int p, double lambda, double gap, bool active) {
    int ierr = -1;
    kor::contact_multiplier_store_trial(1, 10, 1, 20, 2, p, lambda, gap, active, ierr);
    ASSERT_EQ(ierr, 0);
  }
  static int count() {
    int n, active;
    double l, g;
    kor::contact_multiplier_stats(n, active, l, g);
    return n;
  }
  // Slots 1.. with the statuses given, through the trial protocol.
  static void fill_with_statuses(std::initializer_list<int> statuses);
};

TEST_F(multiplier_store, grows_to_16_slots_then_doubles_and_stores_each_key_once) {
  EXPECT_EQ(kor::contact_multiplier_capacity(), 0);
  ASSERT_NO_FATAL_FAILURE(store(1, 1.0, 0.0, true));
  EXPECT_EQ(kor::contact_multiplier_capacity(), 16);
  for (int p = 2; p <= 16; ++p)
    ASSERT_NO_FATAL_FAILURE(store(p, p, 0.0, true));
  EXPECT_EQ(kor::contact_multiplier_capacity(), 16);
  ASSERT_NO_FATAL_FAILURE(store(17, 17.0, 0.0, true));
  EXPECT_EQ(kor::contact_multiplier_capacity(), 32);
  EXPECT_EQ(count(), 17);
  // A stored key keeps its slot: no new slot, the order unchanged.
  ASSERT_NO_FATAL_FAILURE(store(5, 50.0, 0.0, true));
  EXPECT_EQ(count(), 17);
  int ierr = -1;
  for (int i = 1; i <= 17; ++i) {
    const slot s = entry(i, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(s.key, (std::array<int, 6>{1, 10, 1, 20, 2, i}));
    EXPECT_EQ(s.trial, i == 5 ? 50.0 : double(i)) << "slot " << i;
    EXPECT_EQ(s.lambda, 0.0) << "a store changes no committed multiplier";
  }
  // A key differing in one field only is another point.
  kor::contact_multiplier_store_trial(1, 10, 1, 20, 3, 5, 1.0, 0.0, true, ierr);
  EXPECT_EQ(count(), 18);
}

TEST_F(multiplier_store, trial_values_are_never_negative_and_status_follows_the_committed_value) {
  ASSERT_NO_FATAL_FAILURE(store(1, -3.0, -0.5, false));
  int ierr = -1;
  slot s = entry(1, ierr);
  EXPECT_EQ(s.trial, 0.0);
  EXPECT_EQ(s.gap, 0.0);
  EXPECT_EQ(kor::contact_multiplier_status_name(s.status), "OPEN");

  // A positive trial multiplier alone does not release the point.
  ASSERT_NO_FATAL_FAILURE(store(1, 2.0, 0.1, false));
  EXPECT_EQ(kor::contact_multiplier_status_name(entry(1, ierr).status), "OPEN");
  kor::contact_multiplier_commit();
  ASSERT_NO_FATAL_FAILURE(store(1, 0.0, 0.0, false));
  EXPECT_EQ(kor::contact_multiplier_status_name(entry(1, ierr).status), "RELEASED");
  ASSERT_NO_FATAL_FAILURE(store(1, 0.0, 0.0, true));
  EXPECT_EQ(kor::contact_multiplier_status_name(entry(1, ierr).status), "ACTIVE");
  double old = -1;
  kor::contact_multiplier_old(1, 10, 1, 20, 2, 1, old);
  EXPECT_EQ(old, 2.0);
  kor::contact_multiplier_old(1, 10, 1, 20, 2, 9, old);
  EXPECT_EQ(old, 0.0);
  for (int status : {-1, 3, 5})
    EXPECT_EQ(kor::contact_multiplier_status_name(status), "UNKNOWN");
}

TEST_F(multiplier_store, trial_protocol_reports_begin_commit_and_rollback_outcomes) {
  int status = -1;
  // An empty store: a commit reports nothing, a rollback 20 then 30.
  kor::contact_multiplier_commit();
  EXPECT_EQ(audit_counts(status), (std::array<int, 5>{0, 0, 0, 0, 0}));
  kor::contact_multiplier_rollback();
  EXPECT_EQ(audit_counts(status), (std::array<int, 5>{0, 1, 1, 0, 0}));
  EXPECT_EQ(status, kor::nlc_audit_rollback_ok);

  // A trial that appends a slot cannot be rolled back cleanly: 20 then 40,
  // and the slot stays with trial multiplier = committed (0), gap 0.
  kor::contact_multiplier_begin_trial();
  ASSERT_NO_FATAL_FAILURE(store(1, 4.0, 0.25, true));
  kor::contact_multiplier_rollback();
  EXPECT_EQ(audit_counts(status), (std::array<int, 5>{1, 2, 1, 1, 0}));
  EXPECT_EQ(status, kor::nlc_audit_rollback_failed);
  int ierr = -1;
  slot s = entry(1, ierr);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(s.trial, 0.0);
  EXPECT_EQ(s.gap, 0.0);
  EXPECT_EQ(kor::contact_multiplier_status_name(s.status), "ACTIVE");

  // Begin, store, commit: the trial multiplier becomes committed; the next
  // begin starts the trial from it; a rollback then passes.
  kor::contact_multiplier_begin_trial();
  ASSERT_NO_FATAL_FAILURE(store(1, 4.0, 0.25, true));
  kor::contact_multiplier_commit();
  EXPECT_EQ(audit_counts(status), (std::array<int, 5>{2, 2, 1, 1, 1}));
  EXPECT_EQ(status, kor::nlc_audit_commit_ok);
  kor::contact_multiplier_begin_trial();
  s = entry(1, ierr);
  EXPECT_EQ(s.lambda, 4.0);
  EXPECT_EQ(s.trial, 4.0);
  EXPECT_EQ(s.gap, 0.0);
  ASSERT_NO_FATAL_FAILURE(store(1, 9.0, 0.5, true));
  kor::contact_multiplier_rollback();
  EXPECT_EQ(audit_counts(status), (std::array<int, 5>{3, 3, 2, 1, 1}));
  s = entry(1, ierr);
  EXPECT_EQ(s.lambda, 4.0);
  EXPECT_EQ(s.trial, 4.0);
  EXPECT_EQ(s.gap, 0.0);
}

TEST_F(multiplier_store, rollback_tolerance_is_100_epsilon_relative_to_the_largest_multiplier) {
  struct row {
    double committed, tol;
  };
  // max(1, |committed|) x 100 eps: absolute below 1.
  const row rows[] = {{0.5, 2.220446049250313e-14}, {1.0e6, 2.220446049250313e-08}};
  for (const row& r : rows) {
    kor::contact_multiplier_reset();
    ASSERT_NO_FATAL_FAILURE(store(1, r.committed, 0.0, true));
    kor::contact_multiplier_commit();
    kor::contact_multiplier_begin_trial();
    EXPECT_TRUE(kor::contact_multiplier_rollback_ok());
    ASSERT_NO_FATAL_FAILURE(store(1, r.committed + 0.9 * r.tol, 0.0, true));
    EXPECT_TRUE(kor::contact_multiplier_rollback_ok()) << r.committed;
    ASSERT_NO_FATAL_FAILURE(store(1, r.committed + 1.5 * r.tol, 0.0, true));
    EXPECT_FALSE(kor::contact_multiplier_rollback_ok()) << r.committed;
    // The trial gap counts against the same tolerance.
    ASSERT_NO_FATAL_FAILURE(store(1, r.committed, 1.5 * r.tol, true));
    EXPECT_FALSE(kor::contact_multiplier_rollback_ok()) << r.committed;
  }
}

void multiplier_store::fill_with_statuses(std::initializer_list<int> statuses) {
  // Open (inactive, 0), active, or released (committed 1, then inactive).
  int p = 0;
  for (int st : statuses) {
    ++p;
    ASSERT_NO_FATAL_FAILURE(
        store(p, st == kor::contact_mult_open ? 0.0 : 1.0, 0.0, st == kor::contact_mult_active));
  }
  kor::contact_multiplier_commit();
  p = 0;
  for (int st : statuses) {
    ++p;
    if (st == kor::contact_mult_released) {
      ASSERT_NO_FATAL_FAILURE(store(p, 0.0, 0.0, false));
    }
  }
}

TEST_F(multiplier_store, compaction_drops_released_slots_with_zero_trial_multiplier_only) {
  // 1 open, 2 released with trial 0, 3 active, 4 released with trial 0.5,
  // 5 released with trial 0, 6 open.
  ASSERT_NO_FATAL_FAILURE(fill_with_statuses({0, 2, 1, 2, 2, 0}));
  ASSERT_NO_FATAL_FAILURE(store(4, 0.5, 0.0, false));
  ASSERT_EQ(count(), 6);
  int ierr = -1;
  kor::contact_multiplier_compact(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(count(), 4);
  EXPECT_EQ(kor::contact_multiplier_capacity(), 16);
  const int survivors[] = {1, 3, 4, 6};
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(entry(i, ierr).key[5], survivors[i - 1]) << "slot " << i;
  EXPECT_EQ(entry(3, ierr).trial, 0.5);
  EXPECT_EQ(entry(3, ierr).lambda, 1.0);
  // A freed slot is zero: a new key appended into it has no committed
  // multiplier left over from the slot that was there.
  ASSERT_NO_FATAL_FAILURE(store(99, 0.0, 0.0, false));
  const slot s = entry(5, ierr);
  EXPECT_EQ(s.key[5], 99);
  EXPECT_EQ(s.lambda, 0.0);
  EXPECT_EQ(kor::contact_multiplier_status_name(s.status), "OPEN");
}

// Slots as a restart file brings them: statuses and keys unchecked.
void restore(std::initializer_list<slot> slots) {
  int ierr = -1;
  kor::contact_multiplier_restore_begin(static_cast<int>(slots.size()), ierr);
  ASSERT_EQ(ierr, 0);
  int i = 0;
  for (const slot& s : slots) {
    const auto& k = s.key;
    kor::contact_multiplier_restore_slot(++i, k[0], k[1], k[2], k[3], k[4], k[5], s.status,
                                         s.lambda, s.gap);
  }
}

slot with(int point, int status, double lambda = 0.0, double gap = 0.0) {
  slot s;
  s.key = {1, 10, 1, 20, 2, point};
  s.status = status;
  s.lambda = lambda;
  s.gap = gap;
  return s;
}

TEST_F(multiplier_store, statistics_count_statuses_and_stop_at_an_invalid_one) {
  ASSERT_NO_FATAL_FAILURE(
      restore({with(1, 0), with(2, 1, 0.5, 0.25), with(3, 2, 2.0), with(4, 7)}));
  int n, open, stick, slip, restick, sep, failed, ierr = -1;
  kor::contact_multiplier_state_counts(n, open, stick, slip, restick, sep, failed, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ((std::array<int, 7>{n, open, stick, slip, restick, sep, failed}),
            (std::array<int, 7>{4, 1, 1, 0, 0, 1, 1}));

  int active, released, open2;
  double max_lambda, max_trial, max_gap;
  kor::contact_multiplier_full_stats(n, active, released, open2, max_lambda, max_trial, max_gap,
                                     ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(), "invalid contact multiplier status");
  // What the three slots before it gave.
  EXPECT_EQ((std::array<int, 4>{n, active, released, open2}), (std::array<int, 4>{4, 1, 1, 1}));
  EXPECT_EQ(max_lambda, 2.0);
  EXPECT_EQ(max_trial, 2.0);
  EXPECT_EQ(max_gap, 0.25);

  // Compaction checks every status first: the store is left as it was.
  kor::contact_multiplier_compact(ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(), "invalid contact multiplier status");
  EXPECT_EQ(count(), 4);
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(entry(i, ierr).key[5], i);

  kor::contact_multiplier_stats(n, active, max_lambda, max_gap);
  EXPECT_EQ((std::array<int, 2>{n, active}), (std::array<int, 2>{4, 1}));
}

TEST_F(multiplier_store, audit_counts_key_pairs_and_reports_invalid_before_duplicate) {
  // Three slots of one key: 3 pairs.
  ASSERT_NO_FATAL_FAILURE(restore({with(5, 1, 1.0), with(6, 0), with(5, 2, 3.0), with(5, 0)}));
  int n, active, released, open, dup, invalid, ierr = -1;
  double max_lambda, max_gap, max_error;
  kor::contact_multiplier_audit(n, active, released, open, dup, invalid, max_lambda, max_gap,
                                max_error, ierr);
  EXPECT_EQ(ierr, kor::kor_err_internal);
  EXPECT_EQ(kor_test::last_error_message(), "contact multiplier audit found duplicate key");
  EXPECT_EQ((std::array<int, 6>{n, active, released, open, dup, invalid}),
            (std::array<int, 6>{4, 1, 1, 2, 3, 0}));
  EXPECT_EQ(max_lambda, 3.0);
  EXPECT_EQ(max_error, 0.0);

  // An invalid status is reported first, with every output complete.
  ASSERT_NO_FATAL_FAILURE(restore({with(5, 9), with(5, 0)}));
  kor::contact_multiplier_audit(n, active, released, open, dup, invalid, max_lambda, max_gap,
                                max_error, ierr);
  EXPECT_EQ(kor_test::last_error_message(), "contact multiplier audit found invalid status");
  EXPECT_EQ((std::array<int, 3>{open, dup, invalid}), (std::array<int, 3>{1, 1, 1}));

  // A sound store passes and clears the last error; the multiplier moved by
  // a trial shows as the commit error and the residual.
  ASSERT_NO_FATAL_FAILURE(restore({with(1, 1, 2.0), with(2, 0)}));
  ASSERT_NO_FATAL_FAILURE(store(1, 2.75, 0.0, true));
  kor::contact_multiplier_audit(n, active, released, open, dup, invalid, max_lambda, max_gap,
                                max_error, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(kor_test::last_error_message(), "success");
  EXPECT_EQ(max_error, 0.75);
  double residual;
  int updates;
  kor::contact_multiplier_resid_stats(residual, updates, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(residual, 0.75);
  EXPECT_EQ(updates, 1);
}

TEST_F(multiplier_store, entry_outside_the_slots_fails_with_zeros_and_empty_queries_are_zero) {
  int ierr = -1;
  for (int index : {0, 1}) {
    const slot s = entry(index, ierr);
    EXPECT_EQ(ierr, kor::kor_err_input);
    EXPECT_EQ(kor_test::last_error_message(), "contact multiplier index invalid");
    EXPECT_EQ(s.key, (std::array<int, 6>{}));
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.lambda + s.trial + s.gap, 0.0);
  }
  int n = -1, active = -1;
  double max_lambda = -1, max_gap = -1;
  kor::contact_multiplier_stats(n, active, max_lambda, max_gap);
  EXPECT_EQ((std::array<double, 4>{double(n), double(active), max_lambda, max_gap}),
            (std::array<double, 4>{}));
  // Restored negative multipliers never lower a maximum below 0.
  ASSERT_NO_FATAL_FAILURE(restore({with(1, 1, -2.0), with(2, 1, -1.0)}));
  kor::contact_multiplier_stats(n, active, max_lambda, max_gap);
  EXPECT_EQ(max_lambda, 0.0);
  EXPECT_EQ(kor::contact_multiplier_capacity(), 16);
  // A negative restore count fails and leaves the store empty.
  kor::contact_multiplier_restore_begin(-1, ierr);
  EXPECT_EQ(ierr, kor::kor_err_output);
  EXPECT_EQ(kor_test::last_error_message(), "invalid restart contact multiplier count");
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(kor::contact_multiplier_capacity(), 0);
}

TEST_F(multiplier_store, storage_initialise_and_finalise_empty_the_store) {
  int ierr = -1;
  for (bool finalize : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(store(1, 1.0, 0.0, true));
    ASSERT_EQ(count(), 1);
    if (finalize)
      kor::database_finalize(ierr);
    else
      kor::database_initialize(ierr);
    EXPECT_EQ(count(), 0) << (finalize ? "finalise" : "initialise");
    EXPECT_EQ(kor::contact_multiplier_capacity(), 0);
  }
}

} // namespace
