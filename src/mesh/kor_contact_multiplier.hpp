// kor_contact_multiplier: one augmented-Lagrange multiplier record (a slot)
// per contact point, keyed by the six integers of a contact point (pair,
// slave element, slave face, master element, master face, point).
//
// A slot holds a committed multiplier, the multiplier and gap of the running
// trial and a status. A nonlinear increment begins a trial, stores trial
// values point by point, then commits or rolls back; begin, commit and
// rollback report to the nonlinear lifecycle audit (10 begin, 50 commit, 20
// rollback requested, then 30 ok or 40 failed). The store is independent of
// the per-pair multiplier of the pressure law.
//
// One store for the process. It lives with the model database because the
// database's storage initialise and finalise empty it (contact_multiplier_reset)
// and the database may not reach into contact. Slots are numbered from 1 and
// keep the order their keys were first stored in; lookups scan them in order,
// first match. Growth: max(need, twice the capacity, 16) slots, new slots
// zero; a failed growth (9000 "failed to allocate contact multipliers") leaves
// the store unchanged. Single-threaded: never called from the parallel
// contact loops.
#pragma once

#include <string>

namespace kor {

// Slot status.
inline constexpr int contact_mult_open = 0;     // not active, no positive committed multiplier
inline constexpr int contact_mult_active = 1;   // active in the latest trial store
inline constexpr int contact_mult_released = 2; // not active, positive committed multiplier

// Releases every slot; count, capacity and the trial's slot count become 0.
void contact_multiplier_reset();

// Starts a trial: remembers the slot count (for the rollback check), reports
// 10, and sets every slot's trial multiplier to its committed one and its
// trial gap to 0. Statuses stay.
void contact_multiplier_begin_trial();

// Trial values of one point, appending a zero slot for a new key: trial
// multiplier max(0, lambda_value), trial gap max(0, gap_value), status active
// when active, else released when the committed multiplier is positive, else
// open. The committed multiplier is not changed. Failure: 9000 "failed to
// allocate contact multipliers", store unchanged.
void contact_multiplier_store_trial(int pair, int selem, int sface, int melem, int mface,
                                    int point_id, double lambda_value, double gap_value,
                                    bool active, int& ierr);

// Trial multipliers become committed and 50 is reported; an empty store
// reports nothing.
void contact_multiplier_commit();

// Reports 20, returns every trial multiplier to its committed one and every
// trial gap to 0, then reports 30 when contact_multiplier_rollback_ok holds,
// else 40 (an empty store: 20, 30). Slots appended and statuses set during
// the trial stay.
void contact_multiplier_rollback();

// The rollback check: false when the slot count differs from the one at the
// latest begin; otherwise true when every |trial - committed| and every
// |trial gap| is at most 100 machine epsilons times max(1, largest
// |committed|).
bool contact_multiplier_rollback_ok();

// Committed multiplier of the key, 0 when it has no slot.
void contact_multiplier_old(int pair, int selem, int sface, int melem, int mface, int point_id,
                            double& lambda_value);

// Slot count, active slots, largest committed multiplier and largest trial
// gap (maxima start at 0). Statuses are not checked; cannot fail.
void contact_multiplier_stats(int& slot_count, int& active_count, double& max_lambda,
                              double& max_gap);

// Counts per status and the largest committed multiplier, trial multiplier
// and trial gap. Failure: 9000 "invalid contact multiplier status" at the
// first slot with one, the outputs holding the slots before it. Success
// clears the last error.
void contact_multiplier_full_stats(int& slot_count, int& active_count, int& released_count,
                                   int& open_count, double& max_lambda, double& max_trial_lambda,
                                   double& max_gap, int& ierr);

// Slots counted in derived contact states: open as open, active as
// closed-stick, released as separating, any other status as
// failed-projection (counted, not reported). Clears the last error.
void contact_multiplier_state_counts(int& slot_count, int& open_count, int& closed_stick_count,
                                     int& closed_slip_count, int& closed_restick_count,
                                     int& separating_count, int& failed_projection_count,
                                     int& ierr);

// Largest |trial - committed| multiplier and the number of slots where it
// is above the smallest normal double. Clears the last error.
void contact_multiplier_resid_stats(double& normal_residual, int& update_count, int& ierr);

// Consistency check: slots per status (invalid ones in invalid_count), the
// pairs of slots sharing a key (k slots of one key count k(k-1)/2), the
// largest committed multiplier, trial gap and |trial - committed|. With all
// outputs complete, fails with 9000 "contact multiplier audit found invalid
// status", else "contact multiplier audit found duplicate key", else clears
// the last error.
void contact_multiplier_audit(int& slot_count, int& active_count, int& released_count,
                              int& open_count, int& duplicate_count, int& invalid_count,
                              double& max_lambda, double& max_gap, double& max_commit_error,
                              int& ierr);

// Slot index: key, status, committed and trial multiplier, trial gap. All 0
// first; failure: 1000 "contact multiplier index invalid" outside
// 1..slot count. Clears the last error.
void contact_multiplier_entry(int index, int& pair, int& selem, int& sface, int& melem, int& mface,
                              int& point_id, int& status, double& lambda_value,
                              double& trial_lambda, double& gap_value, int& ierr);

// "OPEN", "ACTIVE", "RELEASED"; "UNKNOWN" for any other status (a fixed
// field of 16).
std::string contact_multiplier_status_name(int status);

// Drops every released slot whose trial multiplier is zero, keeping the
// order of the others; freed slots are zeroed, the capacity stays. Every
// status is checked first: 9000 "invalid contact multiplier status" changes
// nothing. Clears the last error.
void contact_multiplier_compact(int& ierr);

// Number of slots the arrays hold (0 before the first store).
int contact_multiplier_capacity();

// ---- Restoring a saved store (the restart reader's steps) ------------------

// Empties the store, then gives it count zero slots (capacity max(count,
// 16); no arrays for 0). Failures, the store left empty: 6000 "invalid
// restart contact multiplier count" for a negative count; 9000 "failed to
// allocate contact multipliers".
void contact_multiplier_restore_begin(int count, int& ierr);

// Slot index (1..count of the restore) as saved: key, status, committed
// multiplier and trial gap, taken as they come (any status, duplicate keys,
// negative values); its trial multiplier becomes the committed one. An index
// outside the slots is ignored.
void contact_multiplier_restore_slot(int index, int pair, int selem, int sface, int melem,
                                     int mface, int point_id, int status, double lambda_value,
                                     double gap_value);

} // namespace kor
