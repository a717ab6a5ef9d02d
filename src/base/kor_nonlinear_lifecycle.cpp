/*
 * Keeps one process-wide lifecycle_state, which the nl_lifecycle functions reach through
 * lifecycle(). Writers set the current fields, and nl_lifecycle_record_event then copies them into
 * a slot of the parallel history arrays. Audits and the arc state change only the current fields,
 * so the history holds events alone. Readers copy values out through reference parameters and
 * derive the names from the stored codes at that moment. A restore replaces the current fields and
 * counters and starts the history afresh.
 */
#include "base/kor_nonlinear_lifecycle.hpp"

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"

namespace kor {

namespace {

// The single record behind the functions below. The history is split into one array per value, and
// the same slot in all five arrays makes up one event, so a value added to the history needs its
// array, its fill in clear_history and its line in write_entry.
struct lifecycle_state {
  // Current state: the last event, the arc state and the last audit.
  int lifecycle_step = 0;
  // These five fields are the source write_entry copies from, so they must be set before it is
  // called.
  int lifecycle_increment = 0;
  int lifecycle_iteration = 0;
  int lifecycle_event_id = 0;
  int lifecycle_reason_id = 0;
  double lifecycle_load_factor = 0.0;
  double lifecycle_arc_residual = 0.0;
  // Cleared by an increment-begin event and by reset; otherwise it keeps what the last mark or
  // restore gave it.
  bool lifecycle_path_appended = false;
  int lifecycle_audit_status = 0;
  // The counters run on without a cap until a reset or restore, unlike the event history, which
  // stops growing at its capacity.
  int audit_begin_trial_count = 0;
  int audit_rollback_req_count = 0;
  int audit_rollback_ok_count = 0;
  int audit_rollback_fail_count = 0;
  int audit_commit_ok_count = 0;

  // History, entries 1..lifecycle_event_count valid.
  int lifecycle_event_count = 0;
  // Slots are numbered from 1 to nlc_event_history_max, so slot 256 is valid and slot 0 is not
  // used.
  array1<int> event_step{nlc_event_history_max, 0};
  array1<int> event_increment{nlc_event_history_max, 0};
  array1<int> event_iteration{nlc_event_history_max, 0};
  array1<int> event_id_hist{nlc_event_history_max, 0};
  array1<int> event_reason_id{nlc_event_history_max, 0};

  // The zero count alone hides old entries from the readers; the fills also remove their values.
  void clear_history() {
    lifecycle_event_count = 0;
    event_step.fill(0);
    event_increment.fill(0);
    event_iteration.fill(0);
    event_id_hist.fill(0);
    event_reason_id.fill(0);
  }

  // Each current field has to be listed here: one left out would carry its value over into the
  // next run of the process.
  void reset() {
    lifecycle_step = 0;
    lifecycle_increment = 0;
    lifecycle_iteration = 0;
    lifecycle_event_id = 0;
    lifecycle_reason_id = 0;
    lifecycle_load_factor = 0.0;
    lifecycle_arc_residual = 0.0;
    lifecycle_path_appended = false;
    lifecycle_audit_status = 0;
    audit_begin_trial_count = 0;
    audit_rollback_req_count = 0;
    audit_rollback_ok_count = 0;
    audit_rollback_fail_count = 0;
    audit_commit_ok_count = 0;
    clear_history();
  }

  // Copies the current event into a slot and leaves lifecycle_event_count alone. The caller picks
  // a slot in 1..nlc_event_history_max and raises the count itself.
  void write_entry(int slot) {
    event_step(slot) = lifecycle_step;
    event_increment(slot) = lifecycle_increment;
    event_iteration(slot) = lifecycle_iteration;
    event_id_hist(slot) = lifecycle_event_id;
    event_reason_id(slot) = lifecycle_reason_id;
  }
};

// Built on the first call, so code that runs during the start-up of another source file already
// finds a complete record. The reference stays valid until the program's static objects are
// destroyed.
lifecycle_state& lifecycle() {
  static lifecycle_state state;
  return state;
}

} // namespace

void nl_lifecycle_reset() { lifecycle().reset(); }

// Updates the current state first and the history last, because write_entry reads the current
// state. Event codes are stored unchecked; an unknown one is kept and later reads back with the
// name "unknown".
void nl_lifecycle_record_event(int step, int increment, int iteration, int event_id,
                               int reason_id) {
  lifecycle_state& st = lifecycle();
  st.lifecycle_step = step;
  st.lifecycle_increment = increment;
  st.lifecycle_iteration = iteration;
  st.lifecycle_event_id = event_id;
  st.lifecycle_reason_id = reason_id;
  // A new increment has not appended its continuation-path row yet.
  if (event_id == nlc_event_increment_begin) st.lifecycle_path_appended = false;

  // Starts from the last slot, which is right for a full history, and takes the next free one
  // otherwise. With 10 entries the count becomes 11 and slot 11 is written; with 256 the count
  // stays and slot 256 is written again.
  int slot = nlc_event_history_max;
  if (st.lifecycle_event_count < nlc_event_history_max) {
    st.lifecycle_event_count += 1;
    slot = st.lifecycle_event_count;
  }
  st.write_entry(slot);
}

// Goes through nl_lifecycle_record_event so that the path-appended flag is cleared and a history
// entry is made.
void nl_lifecycle_begin_increment(int step, int increment) {
  nl_lifecycle_record_event(step, increment, 0, nlc_event_increment_begin, 0);
}

// The status is stored before the switch, so a code without a counter still becomes the current
// status. Counters are independent: a requested rollback that then succeeds raises the requested
// and the ok counter by one each.
void nl_lifecycle_record_audit(int status_id) {
  lifecycle_state& st = lifecycle();
  st.lifecycle_audit_status = status_id;
  switch (status_id) {
  case nlc_audit_begin_trial: st.audit_begin_trial_count += 1; break;
  case nlc_audit_rollback_requested: st.audit_rollback_req_count += 1; break;
  case nlc_audit_rollback_ok: st.audit_rollback_ok_count += 1; break;
  case nlc_audit_rollback_failed: st.audit_rollback_fail_count += 1; break;
  case nlc_audit_commit_ok: st.audit_commit_ok_count += 1; break;
  default: break;
  }
}

// Overwrites the previous pair; no history of load factors is kept, and the path-appended flag is
// not touched.
void nl_lifecycle_record_arc_state(double load_factor, double arc_residual) {
  lifecycle_state& st = lifecycle();
  st.lifecycle_load_factor = load_factor;
  st.lifecycle_arc_residual = arc_residual;
}

void nl_lifecycle_mark_path_appended(bool appended) {
  lifecycle().lifecycle_path_appended = appended;
}

// Sets the fields directly instead of calling nl_lifecycle_record_event: a restored
// increment-begin event would otherwise clear the path_appended value given here.
void nl_lifecycle_restore(int step, int increment, int iteration, int event_id,
                          int reason_id, double load_factor, double arc_residual,
                          bool path_appended, int audit_status, int begin_trial_count,
                          int rollback_requested_count, int rollback_ok_count,
                          int rollback_failed_count, int commit_ok_count) {
  lifecycle_state& st = lifecycle();
  st.lifecycle_step = step;
  st.lifecycle_increment = increment;
  st.lifecycle_iteration = iteration;
  st.lifecycle_event_id = event_id;
  st.lifecycle_reason_id = reason_id;
  st.lifecycle_load_factor = load_factor;
  st.lifecycle_arc_residual = arc_residual;
  st.lifecycle_path_appended = path_appended;
  st.lifecycle_audit_status = audit_status;
  st.audit_begin_trial_count = begin_trial_count;
  st.audit_rollback_req_count = rollback_requested_count;
  st.audit_rollback_ok_count = rollback_ok_count;
  st.audit_rollback_fail_count = rollback_failed_count;
  st.audit_commit_ok_count = commit_ok_count;

  // A restart file keeps no history: only the restored event survives.
  st.clear_history();
  // Without an event the count stays 0, so a fresh restart does not show an entry named "none".
  // Otherwise slot 1 is filled from the fields restored above, and the next event goes to slot 2.
  if (event_id != nlc_event_none) {
    st.lifecycle_event_count = 1;
    st.write_entry(1);
  }
}

int nl_lifecycle_get_event_count() { return lifecycle().lifecycle_event_count; }

// Every output is set on both paths, so a caller may pass uninitialised variables. Entry 1 is the
// oldest one held.
void nl_lifecycle_get_event(int index, int& step, int& increment, int& iteration,
                            int& event_id, std::string& event_name, int& reason_id,
                            std::string& reason_name) {
  const lifecycle_state& st = lifecycle();
  // Testing against the count, not the capacity, keeps unused slots from being read as events.
  if (index < 1 || index > st.lifecycle_event_count) {
    step = 0;
    increment = 0;
    iteration = 0;
    event_id = 0;
    event_name = "none";
    reason_id = 0;
    reason_name = "none";
    return;
  }
  step = st.event_step(index);
  increment = st.event_increment(index);
  iteration = st.event_iteration(index);
  event_id = st.event_id_hist(index);
  event_name = nl_lifecycle_event_name(event_id);
  reason_id = st.event_reason_id(index);
  reason_name = convergence_failure_reason_name(reason_id);
}

// These values belong to the latest record only; they cannot be matched to an older history entry.
void nl_lifecycle_get_arc_state(double& load_factor, double& arc_residual,
                                bool& path_appended) {
  const lifecycle_state& st = lifecycle();
  load_factor = st.lifecycle_load_factor;
  arc_residual = st.lifecycle_arc_residual;
  path_appended = st.lifecycle_path_appended;
}

void nl_lifecycle_get_audit(int& status_id, std::string& status_name,
                            int& begin_trial_count, int& rollback_requested_count,
                            int& rollback_ok_count, int& rollback_failed_count,
                            int& commit_ok_count) {
  const lifecycle_state& st = lifecycle();
  status_id = st.lifecycle_audit_status;
  status_name = nl_lifecycle_audit_status_name(status_id);
  begin_trial_count = st.audit_begin_trial_count;
  rollback_requested_count = st.audit_rollback_req_count;
  rollback_ok_count = st.audit_rollback_ok_count;
  rollback_failed_count = st.audit_rollback_fail_count;
  commit_ok_count = st.audit_commit_ok_count;
}

// Reads the current fields rather than the last history entry, so it also works when the history
// is empty after a restore without an event.
void nl_lifecycle_get_snapshot(int& step, int& increment, int& iteration, int& event_id,
                               std::string& event_name, int& reason_id,
                               std::string& reason_name) {
  const lifecycle_state& st = lifecycle();
  step = st.lifecycle_step;
  increment = st.lifecycle_increment;
  iteration = st.lifecycle_iteration;
  event_id = st.lifecycle_event_id;
  event_name = nl_lifecycle_event_name(event_id);
  reason_id = st.lifecycle_reason_id;
  reason_name = convergence_failure_reason_name(reason_id);
}

// Leaves the event part to the shorter overload, so both give the same values and names.
void nl_lifecycle_get_snapshot(int& step, int& increment, int& iteration, int& event_id,
                               std::string& event_name, int& reason_id,
                               std::string& reason_name, int& audit_status,
                               std::string& audit_status_name) {
  nl_lifecycle_get_snapshot(step, increment, iteration, event_id, event_name, reason_id,
                            reason_name);
  audit_status = lifecycle().lifecycle_audit_status;
  audit_status_name = nl_lifecycle_audit_status_name(audit_status);
}

// Combines two sources: the audit counters are running totals, while the accept, reject and
// cutback counts are taken from the history on each call.
void nl_lifecycle_get_summary(int& step, int& increment, int& iteration, int& event_id,
                              std::string& event_name, int& reason_id,
                              std::string& reason_name, int& audit_status,
                              std::string& audit_name, int& begin_trial_count,
                              int& rollback_requested_count, int& rollback_ok_count,
                              int& rollback_failed_count, int& commit_ok_count,
                              int& accept_count, int& reject_count,
                              int& cutback_event_count) {
  nl_lifecycle_get_snapshot(step, increment, iteration, event_id, event_name, reason_id,
                            reason_name, audit_status, audit_name);
  const lifecycle_state& st = lifecycle();
  begin_trial_count = st.audit_begin_trial_count;
  rollback_requested_count = st.audit_rollback_req_count;
  rollback_ok_count = st.audit_rollback_ok_count;
  rollback_failed_count = st.audit_rollback_fail_count;
  commit_ok_count = st.audit_commit_ok_count;

  // Counted from what the history holds: events overwritten in the last slot
  // are gone.
  accept_count = 0;
  reject_count = 0;
  cutback_event_count = 0;
  // After 300 events the loop sees events 1 to 255 and event 300, so an accept recorded as event
  // 280 is not counted. After a restore it sees at most the one restored event.
  for (int k = 1; k <= st.lifecycle_event_count; ++k) {
    switch (st.event_id_hist(k)) {
    case nlc_event_accept: accept_count += 1; break;
    case nlc_event_reject: reject_count += 1; break;
    case nlc_event_cutback: cutback_event_count += 1; break;
    default: break;
    }
  }
}

// A new event code needs a case here, or readers report it as "unknown".
std::string nl_lifecycle_event_name(int event_id) {
  switch (event_id) {
  case nlc_event_none: return "none";
  case nlc_event_increment_begin: return "increment-begin";
  case nlc_event_trial_begin: return "trial-begin";
  case nlc_event_iteration_begin: return "iteration-begin";
  case nlc_event_iteration_result: return "iteration-result";
  case nlc_event_accept: return "accept";
  case nlc_event_reject: return "reject";
  case nlc_event_cutback: return "cutback";
  case nlc_event_commit: return "commit";
  case nlc_event_rollback: return "rollback";
  default: return "unknown";
  }
}

// Separate from the event names because the numbers overlap: 10 is "increment-begin" as an event
// but "begin-trial" as an audit.
std::string nl_lifecycle_audit_status_name(int status_id) {
  switch (status_id) {
  case nlc_audit_none: return "none";
  case nlc_audit_begin_trial: return "begin-trial";
  case nlc_audit_rollback_requested: return "rollback-requested";
  case nlc_audit_rollback_ok: return "rollback-ok";
  case nlc_audit_rollback_failed: return "rollback-failed";
  case nlc_audit_commit_ok: return "commit-ok";
  default: return "unknown";
  }
}

} // namespace kor
