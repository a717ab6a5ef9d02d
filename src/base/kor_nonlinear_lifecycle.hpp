// kor_nonlinear_lifecycle: where the nonlinear solvers are in their increment
// cycle, and what happened there.
//
// Owns a process-wide record: the step, increment, iteration, event and reason
// of the last event; the arc-length state of the current increment; the status
// of the last trial-transaction audit with five audit counters; and a history
// of at most nlc_event_history_max events. The nonlinear static increments and
// the nonlinear Newmark steps write events, the integration-point state and the
// contact multiplier store write audits, static analysis writes the arc state.
// The results writer, the restart reader and the diagnostic queries read it;
// initialising and finalising the core clear it.
//
// The record stores what it is told: it does not check the order of events and
// no operation fails. Once the history is full, slot 256 is overwritten by each
// later event, so the history keeps the first 255 events and the latest one.
#pragma once

#include <string>

namespace kor {

// Capacity of the event history.
inline constexpr int nlc_event_history_max = 256;

// Event codes.
inline constexpr int nlc_event_none = 0;
inline constexpr int nlc_event_increment_begin = 10;
inline constexpr int nlc_event_trial_begin = 20;
inline constexpr int nlc_event_iteration_begin = 25;
inline constexpr int nlc_event_iteration_result = 30;
inline constexpr int nlc_event_accept = 40;
inline constexpr int nlc_event_reject = 50;
inline constexpr int nlc_event_cutback = 60;
inline constexpr int nlc_event_commit = 70;
inline constexpr int nlc_event_rollback = 80; // named only: rollbacks are audits

// Audit codes of the trial transactions.
inline constexpr int nlc_audit_none = 0;
inline constexpr int nlc_audit_begin_trial = 10;
inline constexpr int nlc_audit_rollback_requested = 20;
inline constexpr int nlc_audit_rollback_ok = 30;
inline constexpr int nlc_audit_rollback_failed = 40;
inline constexpr int nlc_audit_commit_ok = 50;

// ---- writers ---------------------------------------------------------------

// Clears the current state, the audit counters and the whole history.
void nl_lifecycle_reset();

// Makes (step, increment, iteration, event_id, reason_id) the current state and
// appends it to the history. Event 10 (increment-begin) also clears the
// path-appended flag.
void nl_lifecycle_record_event(int step, int increment, int iteration, int event_id,
                               int reason_id = 0);

// Records event 10 (increment-begin) with iteration 0 and reason 0.
void nl_lifecycle_begin_increment(int step, int increment);

// Sets the audit status; codes 10, 20, 30, 40 and 50 also count up their counter.
void nl_lifecycle_record_audit(int status_id);

void nl_lifecycle_record_arc_state(double load_factor, double arc_residual);

void nl_lifecycle_mark_path_appended(bool appended);

// Replaces the whole record by the values a restart file keeps. The history is
// not kept there: it becomes empty, or holds the restored event alone when
// event_id is not 0.
void nl_lifecycle_restore(int step, int increment, int iteration, int event_id,
                          int reason_id, double load_factor, double arc_residual,
                          bool path_appended, int audit_status, int begin_trial_count,
                          int rollback_requested_count, int rollback_ok_count,
                          int rollback_failed_count, int commit_ok_count);

// ---- readers ---------------------------------------------------------------

// Number of history entries in use, 0 to nlc_event_history_max.
int nl_lifecycle_get_event_count();

// History entry index (1-based) with its event and reason names. An index
// outside 1..count gives zeros and "none" for both names.
void nl_lifecycle_get_event(int index, int& step, int& increment, int& iteration,
                            int& event_id, std::string& event_name, int& reason_id,
                            std::string& reason_name);

void nl_lifecycle_get_arc_state(double& load_factor, double& arc_residual,
                                bool& path_appended);

void nl_lifecycle_get_audit(int& status_id, std::string& status_name,
                            int& begin_trial_count, int& rollback_requested_count,
                            int& rollback_ok_count, int& rollback_failed_count,
                            int& commit_ok_count);

// The current step, increment, iteration, event and reason with their names.
void nl_lifecycle_get_snapshot(int& step, int& increment, int& iteration, int& event_id,
                               std::string& event_name, int& reason_id,
                               std::string& reason_name);
// The same, with the audit status and its name.
void nl_lifecycle_get_snapshot(int& step, int& increment, int& iteration, int& event_id,
                               std::string& event_name, int& reason_id,
                               std::string& reason_name, int& audit_status,
                               std::string& audit_status_name);

// The full snapshot, the five audit counters, and the number of history
// entries holding an accept (40), a reject (50) and a cutback (60) event.
void nl_lifecycle_get_summary(int& step, int& increment, int& iteration, int& event_id,
                              std::string& event_name, int& reason_id,
                              std::string& reason_name, int& audit_status,
                              std::string& audit_name, int& begin_trial_count,
                              int& rollback_requested_count, int& rollback_ok_count,
                              int& rollback_failed_count, int& commit_ok_count,
                              int& accept_count, int& reject_count,
                              int& cutback_event_count);

// Names of the event and audit codes; "unknown" for a code without a name.
std::string nl_lifecycle_event_name(int event_id);
std::string nl_lifecycle_audit_status_name(int status_id);

} // namespace kor
