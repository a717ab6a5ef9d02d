/*
 * Exercises a shared record of how a nonlinear solution advances. Events enter with step,
 * increment, iteration, code and reason, while audits and the arc state enter through calls of
 * their own; the getters then read back single history entries, a summary or a snapshot. No call
 * takes a handle, so the tests all work on the same state, and the fixture resets it around each
 * of them. Small structs gather the getters' many output arguments so that a test can compare them
 * by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kor_nonlinear_lifecycle.hpp"

namespace {

// One event as it was sent, kept so that a history slot can be compared with its source.
struct event_row {
  int step, increment, iteration, event_id, reason_id;
};

// Receives one history entry. No test expects -9 or "x", so an output that the getter leaves
// unwritten shows up as a mismatch.
struct entry_read {
  int step = -9, increment = -9, iteration = -9, event_id = -9, reason_id = -9;
  std::string event_name = "x", reason_name = "x";
};

// The index counts from 1 and may lie outside the history on purpose, since the getter has defined
// results there too.
entry_read read_entry(int index) {
  entry_read e;
  kor::nl_lifecycle_get_event(index, e.step, e.increment, e.iteration, e.event_id,
                              e.event_name, e.reason_id, e.reason_name);
  return e;
}

// Gathers the latest event, the latest audit and two kinds of counts: the five audit counters are
// running totals, while accept, reject and cutback count events still in the history.
struct summary_read {
  int step, increment, iteration, event_id, reason_id, audit_status;
  std::string event_name, reason_name, audit_name;
  int begin_trial, rollback_req, rollback_ok, rollback_fail, commit_ok;
  int accept, reject, cutback;
};

summary_read read_summary() {
  summary_read s{};
  // The arguments are matched by position and are mostly int, so a swapped pair would still
  // compile. Keep this order in step with the getter.
  kor::nl_lifecycle_get_summary(s.step, s.increment, s.iteration, s.event_id, s.event_name,
                                s.reason_id, s.reason_name, s.audit_status, s.audit_name,
                                s.begin_trial, s.rollback_req, s.rollback_ok,
                                s.rollback_fail, s.commit_ok, s.accept, s.reject,
                                s.cutback);
  return s;
}

bool path_appended() {
  double lf = 0, res = 0;
  bool appended = false;
  kor::nl_lifecycle_get_arc_state(lf, res, appended);
  return appended;
}

// Resets on both sides: before a test, so that nothing left by earlier code counts, and after it,
// so that later tests in the same program start clean.
class nonlinear_lifecycle : public ::testing::Test {
protected:
  void SetUp() override { kor::nl_lifecycle_reset(); }
  void TearDown() override { kor::nl_lifecycle_reset(); }
};

// The history has 256 slots. Events 1 to 255 stay where they were written, and each event from the
// 256th on overwrites the last slot, so after 300 events slot 256 holds event 300 and events 256
// to 299 are gone.
TEST_F(nonlinear_lifecycle, history_keeps_first_255_events_and_the_latest_in_slot_256) {
  const int codes[] = {10, 20, 25, 30, 40, 50, 60, 70};
  std::vector<event_row> sent;
  for (int k = 1; k <= 300; ++k) {
    // The fields vary with different periods so that neighbouring events differ. For k = 300 the
    // iteration is 300 % 7 = 6, the code is codes[4] = 40, and the reason is 110 because 300
    // divides by 3.
    event_row r{k, 1000 + k, k % 7, codes[k % 8], (k % 3 == 0) ? 110 : 0};
    sent.push_back(r);
    kor::nl_lifecycle_record_event(r.step, r.increment, r.iteration, r.event_id, r.reason_id);
  }
  ASSERT_EQ(kor::nl_lifecycle_get_event_count(), 256);

  for (int index = 1; index <= 256; ++index) {
    // Slots count from 1 and sent from 0: slot 255 is compared with sent[254], and slot 256 with
    // sent[299], the 300th event.
    const event_row& want = sent[index <= 255 ? index - 1 : 299];
    entry_read got = read_entry(index);
    SCOPED_TRACE(index);
    EXPECT_EQ(got.step, want.step);
    EXPECT_EQ(got.increment, want.increment);
    EXPECT_EQ(got.iteration, want.iteration);
    EXPECT_EQ(got.event_id, want.event_id);
    EXPECT_EQ(got.reason_id, want.reason_id);
  }
  entry_read last = read_entry(256);
  EXPECT_EQ(last.step, 300);
  EXPECT_EQ(last.event_name, "accept"); // codes[300 % 8] = 40
  EXPECT_EQ(last.reason_name, "minimum-step-exhausted");

  // The current state is the 300th event.
  summary_read s = read_summary();
  EXPECT_EQ(s.step, 300);
  EXPECT_EQ(s.increment, 1300);
  EXPECT_EQ(s.event_id, 40);
  EXPECT_EQ(s.reason_id, 110);
}

TEST_F(nonlinear_lifecycle, event_and_audit_codes_have_fixed_names_and_others_are_unknown) {
  struct named { int code; const char* name; };
  // A code has to match exactly. 35, between two named codes, and 81, just past the last of them,
  // are both unknown and do not take a neighbour's name.
  const named events[] = {
      {0, "none"},          {10, "increment-begin"}, {20, "trial-begin"},
      {25, "iteration-begin"}, {30, "iteration-result"}, {40, "accept"},
      {50, "reject"},       {60, "cutback"},         {70, "commit"},
      {80, "rollback"},     {-1, "unknown"},         {5, "unknown"},
      {35, "unknown"},      {81, "unknown"},         {90, "unknown"}};
  for (const named& e : events) {
    EXPECT_EQ(kor::nl_lifecycle_event_name(e.code), e.name) << "event " << e.code;
  }
  // Audit codes are a separate list that reuses the same numbers: 40 is "accept" as an event but
  // "rollback-failed" as an audit, so a code must go to the lookup of its own kind.
  const named audits[] = {
      {0, "none"},          {10, "begin-trial"},     {20, "rollback-requested"},
      {30, "rollback-ok"},  {40, "rollback-failed"}, {50, "commit-ok"},
      {-10, "unknown"},     {35, "unknown"},         {60, "unknown"}};
  for (const named& a : audits) {
    EXPECT_EQ(kor::nl_lifecycle_audit_status_name(a.code), a.name) << "audit " << a.code;
  }
}

TEST_F(nonlinear_lifecycle, get_event_outside_the_history_gives_zeros_and_none) {
  kor::nl_lifecycle_record_event(3, 4, 5, 40, 10);
  kor::nl_lifecycle_record_event(3, 5, 2, 50, 110);
  // Two events are stored, so 3 is the first unfilled slot, 256 the last slot there is, and 257
  // lies past the end. Indices below 1 are treated the same way.
  for (int index : {0, -1, 3, 256, 257}) {
    entry_read e = read_entry(index);
    SCOPED_TRACE(index);
    EXPECT_EQ(e.step, 0);
    EXPECT_EQ(e.increment, 0);
    EXPECT_EQ(e.iteration, 0);
    EXPECT_EQ(e.event_id, 0);
    EXPECT_EQ(e.reason_id, 0);
    EXPECT_EQ(e.event_name, "none");
    EXPECT_EQ(e.reason_name, "none");
  }
  entry_read second = read_entry(2);
  EXPECT_EQ(second.event_name, "reject");
  EXPECT_EQ(second.reason_name, "minimum-step-exhausted");
  // An empty record has no entry 1.
  kor::nl_lifecycle_reset();
  EXPECT_EQ(read_entry(1).event_name, "none");
}

TEST_F(nonlinear_lifecycle, only_increment_begin_clears_the_path_appended_flag) {
  struct flag_case { int event_id; bool appended_after; };
  const flag_case cases[] = {{10, false}, {0, true}, {20, true}, {30, true},
                             {40, true},  {60, true}, {80, true}, {99, true}};
  for (const flag_case& c : cases) {
    // Set again for each row, since code 10 clears the flag and the rows must not depend on one
    // another.
    kor::nl_lifecycle_mark_path_appended(true);
    kor::nl_lifecycle_record_event(1, 1, 0, c.event_id);
    EXPECT_EQ(path_appended(), c.appended_after) << "event " << c.event_id;
  }
  // The dedicated call has to clear the flag just as event 10 does.
  kor::nl_lifecycle_mark_path_appended(true);
  kor::nl_lifecycle_begin_increment(7, 8);
  EXPECT_FALSE(path_appended());
}

TEST_F(nonlinear_lifecycle, missing_reason_and_begin_increment_record_reason_zero) {
  // Reason 120 comes right before each event that has no reason of its own, so a reason carried
  // over would show in entry 2 or entry 4.
  kor::nl_lifecycle_record_event(1, 1, 3, 50, 120);
  kor::nl_lifecycle_record_event(2, 6, 4, 30);
  kor::nl_lifecycle_record_event(2, 6, 4, 50, 120);
  kor::nl_lifecycle_begin_increment(2, 7);
  ASSERT_EQ(kor::nl_lifecycle_get_event_count(), 4);
  entry_read no_reason = read_entry(2);
  EXPECT_EQ(no_reason.reason_id, 0);
  EXPECT_EQ(no_reason.reason_name, "none");
  entry_read begin = read_entry(4);
  EXPECT_EQ(begin.step, 2);
  EXPECT_EQ(begin.increment, 7);
  EXPECT_EQ(begin.iteration, 0);
  EXPECT_EQ(begin.event_id, 10);
  EXPECT_EQ(begin.reason_id, 0);
  // The current state must follow the last event as well: neither reason 120 nor iteration 4 of
  // the event before may linger.
  summary_read s = read_summary();
  EXPECT_EQ(s.reason_id, 0);
  EXPECT_EQ(s.iteration, 0);
  EXPECT_EQ(s.event_name, "increment-begin");
}

TEST_F(nonlinear_lifecycle, audits_set_the_status_and_count_only_their_own_codes) {
  // One audit code with the name and the running totals expected once it is recorded.
  struct audit_step {
    int status;
    const char* name;
    int begin_trial, rollback_req, rollback_ok, rollback_fail, commit_ok;
  };
  // The rows build on each other and cannot be reordered. The second 10 raises begin_trial from 1
  // to 2, while 35, 0 and -5 replace the status but leave all five totals as they were.
  const audit_step steps[] = {
      {10, "begin-trial", 1, 0, 0, 0, 0},      {20, "rollback-requested", 1, 1, 0, 0, 0},
      {30, "rollback-ok", 1, 1, 1, 0, 0},      {10, "begin-trial", 2, 1, 1, 0, 0},
      {35, "unknown", 2, 1, 1, 0, 0},          {20, "rollback-requested", 2, 2, 1, 0, 0},
      {40, "rollback-failed", 2, 2, 1, 1, 0},  {50, "commit-ok", 2, 2, 1, 1, 1},
      {0, "none", 2, 2, 1, 1, 1},              {-5, "unknown", 2, 2, 1, 1, 1},
  };
  for (const audit_step& a : steps) {
    kor::nl_lifecycle_record_audit(a.status);
    int status = -9, bt = -9, rr = -9, ro = -9, rf = -9, co = -9;
    std::string name;
    kor::nl_lifecycle_get_audit(status, name, bt, rr, ro, rf, co);
    SCOPED_TRACE(a.status);
    EXPECT_EQ(status, a.status);
    EXPECT_EQ(name, a.name);
    EXPECT_EQ((std::vector<int>{bt, rr, ro, rf, co}),
              (std::vector<int>{a.begin_trial, a.rollback_req, a.rollback_ok,
                                a.rollback_fail, a.commit_ok}));
  }
  // Audits are no events.
  EXPECT_EQ(kor::nl_lifecycle_get_event_count(), 0);
}

TEST_F(nonlinear_lifecycle, restore_replaces_the_record_and_keeps_at_most_the_restored_event) {
  // The restored event code decides what the history holds afterwards: 0 leaves it empty, and the
  // other codes give one entry, even 77, which has no name.
  struct restore_case {
    int event_id;
    int count_after;
    int accept, reject, cutback;
    const char* event_name;
  };
  const restore_case cases[] = {{0, 0, 0, 0, 0, "none"},
                                {40, 1, 1, 0, 0, "accept"},
                                {50, 1, 0, 1, 0, "reject"},
                                {60, 1, 0, 0, 1, "cutback"},
                                {77, 1, 0, 0, 0, "unknown"}};
  for (const restore_case& c : cases) {
    SCOPED_TRACE(c.event_id);
    // An earlier history and counters that the restore must replace.
    kor::nl_lifecycle_reset();
    // Five accepts, so a restore that added to the old record would show a count above one.
    for (int k = 1; k <= 5; ++k) kor::nl_lifecycle_record_event(k, k, 1, 40);
    kor::nl_lifecycle_record_audit(10);
    kor::nl_lifecycle_record_arc_state(9.0, 9.0);

    // After the event code come reason 90, the two arc values, the path-appended flag, audit
    // status 30 and the five audit counters. The counters 7, 6, 5, 4, 3 all differ, so that a
    // swapped pair is noticed.
    kor::nl_lifecycle_restore(12, 34, 5, c.event_id, 90, 0.75, -2.5e-9, true, 30, 7, 6, 5,
                              4, 3);
    ASSERT_EQ(kor::nl_lifecycle_get_event_count(), c.count_after);
    summary_read s = read_summary();
    EXPECT_EQ(s.step, 12);
    EXPECT_EQ(s.increment, 34);
    EXPECT_EQ(s.iteration, 5);
    EXPECT_EQ(s.event_id, c.event_id);
    EXPECT_EQ(s.event_name, c.event_name);
    EXPECT_EQ(s.reason_id, 90);
    EXPECT_EQ(s.reason_name, "arc-constraint-failure");
    EXPECT_EQ(s.audit_status, 30);
    EXPECT_EQ(s.audit_name, "rollback-ok");
    EXPECT_EQ((std::vector<int>{s.begin_trial, s.rollback_req, s.rollback_ok,
                                s.rollback_fail, s.commit_ok}),
              (std::vector<int>{7, 6, 5, 4, 3}));
    // These counts are not arguments of the restore. They follow from the single entry it puts in
    // the history, so code 40 gives one accept and code 77 gives none of the three.
    EXPECT_EQ(s.accept, c.accept);
    EXPECT_EQ(s.reject, c.reject);
    EXPECT_EQ(s.cutback, c.cutback);

    double lf = 0, res = 0;
    bool appended = false;
    kor::nl_lifecycle_get_arc_state(lf, res, appended);
    EXPECT_EQ(lf, 0.75);
    EXPECT_EQ(res, -2.5e-9);
    EXPECT_TRUE(appended);

    entry_read first = read_entry(1);
    if (c.count_after == 1) {
      EXPECT_EQ(first.step, 12);
      EXPECT_EQ(first.increment, 34);
      EXPECT_EQ(first.iteration, 5);
      EXPECT_EQ(first.event_id, c.event_id);
      EXPECT_EQ(first.reason_id, 90);
    } else {
      EXPECT_EQ(first.event_id, 0);
      EXPECT_EQ(first.step, 0);
    }
    // Slot 2 held an accept before the restore and must now read as empty, whichever code was
    // restored.
    EXPECT_EQ(read_entry(2).event_id, 0);
  }
}

TEST_F(nonlinear_lifecycle, summary_counts_only_what_the_history_still_holds) {
  // 255 accepts fill the history up to its last slot.
  for (int k = 1; k <= 255; ++k) kor::nl_lifecycle_record_event(1, k, 2, 40);
  struct overflow_step {
    int event_id;
    int accept, reject, cutback;
  };
  // Each later event replaces slot 256, so only the latest of them is counted.
  const overflow_step steps[] = {{40, 256, 0, 0}, {50, 255, 1, 0}, {60, 255, 0, 1},
                                 {60, 255, 0, 1}, {30, 255, 0, 0}, {50, 255, 1, 0}};
  for (const overflow_step& o : steps) {
    kor::nl_lifecycle_record_event(2, 1, 3, o.event_id, 20);
    summary_read s = read_summary();
    SCOPED_TRACE(o.event_id);
    EXPECT_EQ(s.accept, o.accept);
    EXPECT_EQ(s.reject, o.reject);
    EXPECT_EQ(s.cutback, o.cutback);
    EXPECT_EQ(s.event_id, o.event_id);
    EXPECT_EQ(s.reason_name, "residual-stagnation");
  }
  EXPECT_EQ(kor::nl_lifecycle_get_event_count(), 256);
}

TEST_F(nonlinear_lifecycle, snapshot_with_and_without_audit_reports_the_latest_event) {
  // The audit is recorded before the events, and the last snapshot must still report it: events
  // leave the audit status alone.
  kor::nl_lifecycle_record_audit(50);
  kor::nl_lifecycle_record_event(4, 9, 6, 30, 62);
  kor::nl_lifecycle_record_event(4, 9, 7, 70);

  int step = -1, inc = -1, iter = -1, ev = -1, reason = -1;
  std::string ev_name, reason_name;
  // The shorter form ends at the reason; the longer one further down adds the audit status and its
  // name.
  kor::nl_lifecycle_get_snapshot(step, inc, iter, ev, ev_name, reason, reason_name);
  EXPECT_EQ((std::vector<int>{step, inc, iter, ev, reason}),
            (std::vector<int>{4, 9, 7, 70, 0}));
  EXPECT_EQ(ev_name, "commit");
  EXPECT_EQ(reason_name, "none");

  int audit = -1;
  std::string audit_name;
  kor::nl_lifecycle_record_event(5, 1, 2, 30, 62);
  kor::nl_lifecycle_get_snapshot(step, inc, iter, ev, ev_name, reason, reason_name, audit,
                                 audit_name);
  EXPECT_EQ((std::vector<int>{step, inc, iter, ev, reason, audit}),
            (std::vector<int>{5, 1, 2, 30, 62, 50}));
  EXPECT_EQ(ev_name, "iteration-result");
  EXPECT_EQ(reason_name, "contact-excessive-penetration");
  EXPECT_EQ(audit_name, "commit-ok");
}

TEST_F(nonlinear_lifecycle, reset_clears_state_counters_arc_and_history) {
  // 260 events overrun the 256 slots, so the reset is tried on a history whose last slot has
  // already been overwritten.
  for (int k = 1; k <= 260; ++k) kor::nl_lifecycle_record_event(k, k, k, 40, 10);
  kor::nl_lifecycle_record_audit(20);
  kor::nl_lifecycle_record_arc_state(1.5, 0.25);
  kor::nl_lifecycle_mark_path_appended(true);

  kor::nl_lifecycle_reset();
  EXPECT_EQ(kor::nl_lifecycle_get_event_count(), 0);
  summary_read s = read_summary();
  // The list has 14 integers, matched by the vector of 14 zeros below; a field added here needs
  // that number raised too.
  EXPECT_EQ((std::vector<int>{s.step, s.increment, s.iteration, s.event_id, s.reason_id,
                              s.audit_status, s.begin_trial, s.rollback_req, s.rollback_ok,
                              s.rollback_fail, s.commit_ok, s.accept, s.reject, s.cutback}),
            std::vector<int>(14, 0));
  EXPECT_EQ(s.event_name, "none");
  EXPECT_EQ(s.reason_name, "none");
  EXPECT_EQ(s.audit_name, "none");
  // Preloaded with values other than the expected ones, so that outputs left unwritten would fail.
  double lf = -1, res = -1;
  bool appended = true;
  kor::nl_lifecycle_get_arc_state(lf, res, appended);
  EXPECT_EQ(lf, 0.0);
  EXPECT_EQ(res, 0.0);
  EXPECT_FALSE(appended);

  // The cleared slots hold nothing from before: a restore-free refill starts at 1.
  kor::nl_lifecycle_record_event(8, 8, 8, 50);
  EXPECT_EQ(kor::nl_lifecycle_get_event_count(), 1);
  EXPECT_EQ(read_entry(1).event_id, 50);
  // Slot 2 was in use before the reset, so a zero here shows that the old entry does not come back
  // once the count grows again.
  EXPECT_EQ(read_entry(2).event_id, 0);
}

} // namespace
