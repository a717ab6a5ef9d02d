// kor_contact_history: the friction history of every contact point that has
// been committed: its last friction force, its accumulated slip and friction
// work, and whether it last stuck or slid.
//
// A point is keyed by six integers (contact_point_key). The store is parallel
// slot arrays numbered from 1; slots 1..hist_count are in use and every slot
// above is zero-filled. Slots are only appended, never removed or reordered,
// until the whole store is reset, so slot order is the order in which keys
// were first stored. The store never appends a key it already holds; only a
// restart file can bring duplicates in, and then a lookup answers the lowest
// matching slot and a facet-pair sum adds every duplicate.
//
// The history is model run-time state keyed by contact pair, so it lives with
// the database: the storage initialise and finalise reset it, and the element
// state's trial transaction snapshots it (with the pairs' slip and friction
// work run totals), so that only a converged increment advances friction.
// Outside a trial (explicit and linear steps) every store is final.
//
// Lookups go through an index over the facet-pair key (the first five
// fields) whose chains list the pair's slots in ascending order: the answers
// are those of a linear scan over the slots, in the same summation order, at
// constant cost per facet pair. Its table is sized by the facet pairs, not
// the slots, and grows outside parallel regions only; where it cannot,
// lookups scan the slots and answer the same.
//
// The store has no lock: the parallel contact loops enter it only inside
// their force critical section, or read it through a complete index as the
// functions below that say so allow. Growth fails with 9000 "failed to
// allocate contact friction history", leaving the store as it was.
#pragma once

#include <cstdint>
#include <span>

#include "base/kor_array.hpp"

namespace kor {

// The key of the friction history and multiplier stores.
struct contact_point_key {
  int pair = 0;     // contact pair, from 1
  int selem = 0;    // external id of the slave facet's element
  int sface = 0;    // face number of the slave facet
  int melem = 0;    // external id of the master facet's element
  int mface = 0;    // face number of the master facet
  int point_id = 0; // mortar point within the facet pair (1 for a single point)
};

// Slot status.
inline constexpr int contact_hist_open = 0;  // never stored (a fresh slot)
inline constexpr int contact_hist_stick = 1; // the last stored evaluation stuck
inline constexpr int contact_hist_slip = 2;  // the last stored evaluation slid

// The slot arrays, all of length hist_capacity (hist_tangent 3 by
// hist_capacity); absent while hist_capacity is 0. The restart record reads
// and writes them directly: a writer starts from contact_history_reset, obtains
// room with ensure_history_capacity, fills slots 1..n in order and sets
// hist_count = n; the index takes the new slots in at the next lookup. Keys of
// slots in use are never rewritten.
struct contact_history_data {
  array1<int> hist_pair;
  array1<int> hist_slave_elem;
  array1<int> hist_slave_face;
  array1<int> hist_master_elem;
  array1<int> hist_master_face;
  array1<int> hist_point;
  array1<int> hist_status;        // contact_hist_open / _stick / _slip
  array2<double> hist_tangent;    // (3, slot) friction force last stored, global x y z
  array1<double> hist_slip;       // sum of the positive slip increments stored
  array1<double> hist_work_total; // sum of the positive work values stored
  int hist_count = 0;             // slots in use
  int hist_capacity = 0;          // slots allocated, 0 = no arrays, else >= 16
};

// The one store of the process.
contact_history_data& contact_history();

// Creates or updates the slot of the key: the tangent is replaced, only
// positive slip and work increments are added (a NaN adds nothing), the
// status becomes slip or stick. A new key is appended; 9000 when the store
// cannot grow, nothing stored.
void contact_history_store(int pair, int selem, int sface, int melem, int mface, int point_id,
                           const double tangent[3], double slip_delta, double work_value,
                           bool sliding, int& ierr);

// Sum of the stored tangents of every slot of the facet pair, whatever its
// point and status; (0, 0, 0) for a facet pair never stored.
void contact_history_sum(int pair, int selem, int sface, int melem, int mface, double tangent[3]);

// The facet pair's sum as the open trial began (slots appended since add
// nothing): the force a residual of the trial starts its friction from; the
// current sum outside a trial. Reads only, so that parallel tangent
// preparation may call it: through the index once contact_history_index_current
// has brought it up to date, else by a scan of the slots.
void contact_history_sum_start(int pair, int selem, int sface, int melem, int mface,
                               double tangent[3]);
// The stored tangents of the facet pair's points 1..n, point q's at
// tangents[3 (q - 1)] (0 where the point has no slot), and in sum the sum
// over every slot of the facet pair. at_start: as the open trial began, as
// contact_history_sum_start reads (parallel callers may read so); else the
// present store. true when the points stored (status not open) are exactly
// 1..n, each once: the facet pair's last store had the same points, and no
// read of the open trial found it with other points (from then on it is
// spread until the trial ends: the one write of these reads, to the facet
// pair's own marks, which only the thread reading that pair touches).
bool contact_history_points(int pair, int selem, int sface, int melem, int mface, int n,
                            bool at_start, double* tangents, double sum[3]);
// Stores points 1..n of the facet pair in one walk over its slots, point q
// as contact_history_store would with tangents[3 (q - 1)], slips[q - 1],
// works[q - 1] and sliding[q - 1]; the facet pair's slots of other points
// keep their sums but lose their tangent and become open (the pair has no
// such point now). 9000 as contact_history_store, nothing stored.
void contact_history_store_points(int pair, int selem, int sface, int melem, int mface, int n,
                                  const double* tangents, const double* slips,
                                  const double* works, const bool* sliding, int& ierr);
// The slots a store of points 1..n of the facet pair would write, point q's
// in slots[q - 1], where such a store writes nothing else: every point has
// a slot and the facet pair's other slots are open without a tangent (as a
// store leaves them). Reads only, through an index that holds every slot
// (contact_history_index_current), so threads may ask at once; false
// otherwise, or where the store would write more.
bool contact_history_point_slots(int pair, int selem, int sface, int melem, int mface, int n,
                                 int* slots);
// contact_history_points of the present store and contact_history_point_slots
// in one walk over the facet pair's slots (slots_known as the latter
// returns); reads only, like the latter, but for the marks of the former.
bool contact_history_points_slots(int pair, int selem, int sface, int melem, int mface, int n,
                                  double* tangents, double sum[3], int* slots, bool& slots_known);
// Asks for the lines that contact_history_points_slots of the facet pair
// will read and its store write, ahead of that read; nothing where the
// index does not hold every slot. Reads only, like the latter.
void contact_history_prefetch_points(int pair, int selem, int sface, int melem, int mface);
// The store of contact_history_store_points into the slots found so, while
// nothing has stored into the facet pair since: the same values, no walk.
void contact_history_store_slots(int n, const int* slots, const double* tangents,
                                 const double* slips, const double* works, const bool* sliding);
// Takes the slots stored since the last lookup into the index (one thread).
void contact_history_index_current();

// The stored tangent of exactly that point (the lowest matching slot), or 0.
void contact_history_old(int pair, int selem, int sface, int melem, int mface, int point_id,
                         double tangent[3]);

// Slot count and the largest slot slip, slot work and tangent length (never
// below 0); all 0 for an empty store.
void contact_history_stats(int& slot_count, double& max_slip, double& max_work,
                           double& max_tangent);
// Slot count and the slots in stick and in slip.
void contact_history_state_stats(int& slot_count, int& stick_count, int& slip_count);
// Slot statuses in derived-state terms: open 0, stick 1, slip 2, any other
// status counts as a failed projection; restick and separating are always 0.
void contact_history_stable_counts(int& slot_count, int& open_count, int& closed_stick_count,
                                   int& closed_slip_count, int& closed_restick_count,
                                   int& separating_count, int& failed_projection_count);

// Frees every array, the index and an open trial snapshot; count and capacity 0.
void contact_history_reset();

// Grows the store so that at least `required` slots exist: to the largest of
// required, twice the capacity and 16, at most 2^31 - 1. 9000 "failed to
// allocate contact friction history" when required exceeds the 32-bit range
// or the storage cannot be had; the store is then unchanged.
void ensure_history_capacity(std::int64_t required, int& ierr);

// ---- trial snapshot (called by the element state's trial transaction) ------

// Snapshots the slots in use and the run totals of friction: contact_pair_slip,
// contact_pair_fric_work_total and contact_friction_work_total. 9000 "failed
// to allocate contact history trial backup" (no snapshot kept).
void contact_history_begin_trial(int& ierr);
// With a snapshot: slots and totals back to it, slots appended since zeroed and
// dropped; the snapshot stays. 9000 "contact history trial backup size
// mismatch" when the store or the pair arrays shrank or changed size since.
void contact_history_restore_trial(int& ierr);
// Drops the snapshot and keeps the current values. Never fails.
void contact_history_commit_trial();
bool contact_history_trial_is_open();

// ---- displacement reference of an implicit increment ------------------------

// The state friction slides from in an implicit increment: the displacements
// u of the last committed trial (taken at every commit of an open trial, and
// at a trial's begin when none fits the model). An analysis sets it here at
// its start, before its first increment moves u.
void contact_history_set_reference();
// Those displacements while a trial is open; empty outside a trial (explicit
// steps measure sliding by their velocities) or when no reference fits u.
std::span<const double> contact_history_reference();

} // namespace kor
