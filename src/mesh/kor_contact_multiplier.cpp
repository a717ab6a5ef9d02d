/*
 * Keeps one multiplier record per contact point in parallel arrays inside a single process-wide
 * store. A trial starts by copying committed multipliers into the trial array. Points are then
 * looked up by key, appended if new, and given trial values and a status. Commit copies trial to
 * committed, and rollback copies the other way and checks the result. The statistics and audit
 * functions only read this state, while compact and the restore pair rewrite slots directly, so
 * they belong outside a running trial.
 */
#include "mesh/kor_contact_multiplier.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"

namespace kor {

namespace {

// Zero threshold for multipliers: drop_multiplier_slot and contact_multiplier_resid_stats treat a
// magnitude at or below it, subnormals included, as no multiplier or no change.
constexpr double smallest_normal = std::numeric_limits<double>::min();
// 100 machine epsilons: what a rollback may leave between trial and committed.
constexpr double rollback_tolerance = 100.0 * std::numeric_limits<double>::epsilon();
constexpr int min_capacity = 16;
constexpr const char* msg_alloc = "failed to allocate contact multipliers";
constexpr const char* msg_invalid_status = "invalid contact multiplier status";

// Ten parallel slot arrays of mult_capacity entries; slots 1..mult_count live,
// the rest zero.
struct multiplier_arrays {
  // One slot number indexes all ten arrays, so a further array must also be added to
  // ensure_multiplier_capacity, copy_multiplier_arrays, copy_multiplier_slot and
  // clear_multiplier_slot. Otherwise its values are lost on growth or left behind by a compact.
  array1<int> mult_pair;
  array1<int> mult_slave_elem;
  array1<int> mult_slave_face;
  array1<int> mult_master_elem;
  array1<int> mult_master_face;
  array1<int> mult_point;
  array1<int> mult_status;
  array1<double> mult_lambda;       // committed multiplier
  array1<double> mult_trial_lambda; // multiplier of the running trial
  array1<double> mult_trial_gap;    // gap of the running trial
};

struct multiplier_store : multiplier_arrays {
  // Live slots, at most mult_capacity; raised only once the arrays are large enough.
  int mult_count = 0;
  int mult_capacity = 0;         // 0 exactly while no arrays exist
  // contact_multiplier_rollback_ok compares this with mult_count to notice slots that came or went
  // during a trial.
  int mult_audit_slot_count = 0; // mult_count at the latest begin_trial

  // Assigning a fresh object replaces the arrays and the three counters together, so capacity
  // cannot claim storage that is gone.
  void reset() { *this = multiplier_store{}; }
};

multiplier_store& store() {
  static multiplier_store s;
  return s;
}

// Capacity stands in for testing the ten arrays one by one. That works because
// ensure_multiplier_capacity obtains them as a group and sets the capacity only after they are in
// place.
bool has_arrays() {
  return store().mult_capacity > 0;
}

// The check is needed because contact_multiplier_restore_slot stores whatever status it is given;
// contact_multiplier_store_trial writes only these three.
bool valid_multiplier_status(int status) {
  return status == contact_mult_open || status == contact_mult_active ||
         status == contact_mult_released;
}

// Returns 0 for "no slot", which is free to use because slots start at 1. The cost is linear in
// the slot count, so storing n new points one after another takes on the order of n squared key
// comparisons. If a restored store holds a key twice, only the lower slot is ever found.
int find_multiplier_slot(int pair, int selem, int sface, int melem, int mface, int point_id) {
  const multiplier_store& s = store();
  if (!has_arrays()) return 0;
  for (int i = 1; i <= s.mult_count; ++i)
    if (s.mult_pair(i) == pair && s.mult_slave_elem(i) == selem && s.mult_slave_face(i) == sface &&
        s.mult_master_elem(i) == melem && s.mult_master_face(i) == mface &&
        s.mult_point(i) == point_id)
      return i;
  return 0;
}

// Copies slots 1..mult_count of the store into the (larger, zero-filled) arrays a.
void copy_multiplier_arrays(multiplier_arrays& a) {
  const multiplier_store& s = store();
  // On the first growth there is nothing to copy, and the new arrays stay all zero.
  if (s.mult_count < 1 || !has_arrays()) return;
  const auto n = static_cast<std::ptrdiff_t>(s.mult_count);
  auto copy = [n](const auto& from, auto& to) {
    std::copy(from.begin(), from.begin() + n, to.begin());
  };
  copy(s.mult_pair, a.mult_pair);
  copy(s.mult_slave_elem, a.mult_slave_elem);
  copy(s.mult_slave_face, a.mult_slave_face);
  copy(s.mult_master_elem, a.mult_master_elem);
  copy(s.mult_master_face, a.mult_master_face);
  copy(s.mult_point, a.mult_point);
  copy(s.mult_status, a.mult_status);
  copy(s.mult_lambda, a.mult_lambda);
  copy(s.mult_trial_lambda, a.mult_trial_lambda);
  copy(s.mult_trial_gap, a.mult_trial_gap);
}

// Growth rule; the store is unchanged when the larger arrays cannot be had.
void ensure_multiplier_capacity(int required, int& ierr) {
  // Callers pass the total slots needed, not the increment. A request for 0 on an empty store
  // succeeds here without creating arrays.
  multiplier_store& s = store();
  if (required <= s.mult_capacity) {
    ierr = kor_success;
    return;
  }
  // Doubling stops at the largest 32-bit count.
  const std::int64_t want = std::max<std::int64_t>(
      {required, 2 * static_cast<std::int64_t>(s.mult_capacity), min_capacity});
  // The doubling is done in 64 bits because it can exceed an int: capacity 1,500,000,000 gives
  // 3,000,000,000, cut to 2,147,483,647. The cut never falls below required, itself an int. In the
  // usual case, capacity 16 with 17 required gives max(17, 32, 16) = 32.
  const int capacity = static_cast<int>(std::min<std::int64_t>(want, INT32_MAX));
  // The larger arrays are built in a local object, so a failure partway through the ten
  // allocations discards them and the store keeps its old ones.
  multiplier_arrays grown;
  const auto n = static_cast<std::size_t>(capacity);
  const bool ok = array_obtain([&] {
    for (array1<int>* a :
         {&grown.mult_pair, &grown.mult_slave_elem, &grown.mult_slave_face, &grown.mult_master_elem,
          &grown.mult_master_face, &grown.mult_point, &grown.mult_status})
      a->allocate(n, 0);
    for (array1<double>* a : {&grown.mult_lambda, &grown.mult_trial_lambda, &grown.mult_trial_gap})
      a->allocate(n, 0.0);
  });
  if (!ok) {
    error_set(kor_err_internal, msg_alloc, ierr);
    return;
  }
  copy_multiplier_arrays(grown);
  // Only the array part of the store is replaced; the cast keeps mult_count and
  // mult_audit_slot_count as they are. The copy above must come first, since the old arrays are
  // given up here.
  static_cast<multiplier_arrays&>(s) = std::move(grown);
  s.mult_capacity = capacity;
  ierr = kor_success;
}

// Writes the key only. The status and the values stay as they were, so the caller must set them or
// rely on the slot being zero.
void set_multiplier_key(int slot, int pair, int selem, int sface, int melem, int mface,
                        int point_id) {
  multiplier_store& s = store();
  s.mult_pair(slot) = pair;
  s.mult_slave_elem(slot) = selem;
  s.mult_slave_face(slot) = sface;
  s.mult_master_elem(slot) = melem;
  s.mult_master_face(slot) = mface;
  s.mult_point(slot) = point_id;
}

// The test reads the trial multiplier, not the committed one. After a commit the two agree; after
// a rollback a released slot with a positive committed multiplier has it back as its trial value
// and is kept.
bool drop_multiplier_slot(int slot) {
  const multiplier_store& s = store();
  return s.mult_status(slot) == contact_mult_released &&
         s.mult_trial_lambda(slot) <= smallest_normal;
}

bool same_multiplier_key(int lhs, int rhs) {
  const multiplier_store& s = store();
  // An out-of-range slot matches nothing, not even itself.
  if (lhs < 1 || rhs < 1 || lhs > s.mult_count || rhs > s.mult_count) return false;
  return s.mult_pair(lhs) == s.mult_pair(rhs) && s.mult_slave_elem(lhs) == s.mult_slave_elem(rhs) &&
         s.mult_slave_face(lhs) == s.mult_slave_face(rhs) &&
         s.mult_master_elem(lhs) == s.mult_master_elem(rhs) &&
         s.mult_master_face(lhs) == s.mult_master_face(rhs) &&
         s.mult_point(lhs) == s.mult_point(rhs);
}

// Key order for the duplicate count: slots sharing a key become neighbours.
bool key_less(int lhs, int rhs) {
  const multiplier_store& s = store();
  // Six-integer arrays compare lexicographically, which gives the consistent ordering the sort
  // requires and agrees with same_multiplier_key on equality.
  auto key = [&s](int i) {
    return std::array<int, 6>{s.mult_pair(i),        s.mult_slave_elem(i),  s.mult_slave_face(i),
                              s.mult_master_elem(i), s.mult_master_face(i), s.mult_point(i)};
  };
  return key(lhs) < key(rhs);
}

// Pairs of live slots with equal keys: k slots of one key give k(k-1)/2.
// Sorted, so a large restored store is not scanned quadratically; without
// room for the order it falls back to comparing every pair.
int duplicate_key_count() {
  const int n = store().mult_count;
  std::vector<int> order;
  std::int64_t duplicates = 0;
  if (array_obtain([&] { order.resize(static_cast<std::size_t>(n)); })) {
    // The order holds slot numbers, which start at 1, not array offsets.
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), key_less);
    std::int64_t run = 1;
    // The loop runs one step past the last neighbour pair so that the final run is also closed.
    // With sorted keys A, A, A, B the run grows to 3, the change to B adds 3*2/2 = 3, and the
    // closing step adds 0 for the single B.
    for (std::size_t k = 1; k <= order.size(); ++k) {
      if (k < order.size() && same_multiplier_key(order[k - 1], order[k])) {
        ++run;
        continue;
      }
      duplicates += run * (run - 1) / 2;
      run = 1;
    }
  } else {
    // Gives the same total as the sorted path, since k equal slots form k(k-1)/2 pairs, but needs
    // n(n-1)/2 comparisons.
    for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j)
        if (same_multiplier_key(i, j)) ++duplicates;
  }
  // The total can outgrow an int: 65,537 slots sharing one key make 2,147,516,416 pairs, which is
  // reported as 2,147,483,647.
  return static_cast<int>(std::min<std::int64_t>(duplicates, INT32_MAX));
}

// Moves a whole record, committed and trial values alike, and leaves the source slot unchanged for
// the caller to overwrite or clear.
void copy_multiplier_slot(int dst, int src) {
  multiplier_store& s = store();
  set_multiplier_key(dst, s.mult_pair(src), s.mult_slave_elem(src), s.mult_slave_face(src),
                     s.mult_master_elem(src), s.mult_master_face(src), s.mult_point(src));
  s.mult_status(dst) = s.mult_status(src);
  s.mult_lambda(dst) = s.mult_lambda(src);
  s.mult_trial_lambda(dst) = s.mult_trial_lambda(src);
  s.mult_trial_gap(dst) = s.mult_trial_gap(src);
}

// Keeps the rule that slots beyond mult_count are zero. contact_multiplier_store_trial depends on
// it: an appended slot gets no committed multiplier written, so a leftover positive value would
// give a new point a history and mark it released instead of open.
void clear_multiplier_slot(int slot) {
  multiplier_store& s = store();
  set_multiplier_key(slot, 0, 0, 0, 0, 0, 0);
  s.mult_status(slot) = contact_mult_open;
  s.mult_lambda(slot) = 0.0;
  s.mult_trial_lambda(slot) = 0.0;
  s.mult_trial_gap(slot) = 0.0;
}

// Live slots per status, adding to the counts given.
void count_statuses(int& open_count, int& active_count, int& released_count, int& invalid_count) {
  // The caller must zero the counters first. They are four plain int references, so a swapped
  // argument compiles and silently miscounts.
  const multiplier_store& s = store();
  for (int i = 1; i <= s.mult_count; ++i) {
    switch (s.mult_status(i)) {
    case contact_mult_open:
      ++open_count;
      break;
    case contact_mult_active:
      ++active_count;
      break;
    case contact_mult_released:
      ++released_count;
      break;
    default:
      ++invalid_count;
      break;
    }
  }
}

// Trial values back to the committed state.
void restore_trial_values() {
  // Shared by begin and rollback. Statuses are not part of the committed state, so they keep what
  // the latest trial store set.
  multiplier_store& s = store();
  for (int i = 1; i <= s.mult_count; ++i) {
    s.mult_trial_lambda(i) = s.mult_lambda(i);
    s.mult_trial_gap(i) = 0.0;
  }
}

} // namespace

void contact_multiplier_reset() {
  store().reset();
}

void contact_multiplier_begin_trial() {
  multiplier_store& s = store();
  // Must be taken before the trial stores its first point, or slots appended by the trial would go
  // unnoticed by the rollback check.
  s.mult_audit_slot_count = s.mult_count;
  nl_lifecycle_record_audit(nlc_audit_begin_trial);
  if (s.mult_count >= 1 && has_arrays()) restore_trial_values();
}

void contact_multiplier_store_trial(int pair, int selem, int sface, int melem, int mface,
                                    int point_id, double lambda_value, double gap_value,
                                    bool active, int& ierr) {
  multiplier_store& s = store();
  int slot = find_multiplier_slot(pair, selem, sface, melem, mface, point_id);
  if (slot == 0) {
    // Tested before the addition below, because mult_count + 1 would overflow an int here.
    if (s.mult_count == INT32_MAX) {
      error_set(kor_err_internal, msg_alloc, ierr);
      return;
    }
    ensure_multiplier_capacity(s.mult_count + 1, ierr);
    if (ierr != 0) return;
    // The count rises only after the capacity is secured, so a failed growth leaves no half-made
    // slot.
    slot = ++s.mult_count;
    set_multiplier_key(slot, pair, selem, sface, melem, mface, point_id);
  }
  // max with 0 first, so a NaN value stores 0.
  s.mult_trial_lambda(slot) = lambda_value > 0.0 ? lambda_value : 0.0;
  s.mult_trial_gap(slot) = gap_value > 0.0 ? gap_value : 0.0;
  // The status follows the active flag and the committed multiplier, not the trial value just
  // stored. With 5.0 committed, an inactive point becomes released; a newly appended one has 0
  // committed and becomes open. An active point stays active even with a trial multiplier of 0.
  if (active)
    s.mult_status(slot) = contact_mult_active;
  else if (s.mult_lambda(slot) > 0.0)
    s.mult_status(slot) = contact_mult_released;
  else
    s.mult_status(slot) = contact_mult_open;
  ierr = kor_success;
}

void contact_multiplier_commit() {
  multiplier_store& s = store();
  if (s.mult_count < 1 || !has_arrays()) return;
  // Trial multipliers, gaps and statuses stay as they are, so afterwards trial and committed agree
  // and contact_multiplier_resid_stats reports no change until the next trial store.
  for (int i = 1; i <= s.mult_count; ++i)
    s.mult_lambda(i) = s.mult_trial_lambda(i);
  nl_lifecycle_record_audit(nlc_audit_commit_ok);
}

void contact_multiplier_rollback() {
  multiplier_store& s = store();
  nl_lifecycle_record_audit(nlc_audit_rollback_requested);
  if (s.mult_count < 1 || !has_arrays()) {
    nl_lifecycle_record_audit(nlc_audit_rollback_ok);
    return;
  }
  restore_trial_values();
  // After the restore above the values match, so only the slot count can fail the check. If a
  // trial begins with 3 slots and appends a fourth, the rollback compares 4 with 3 and is recorded
  // as failed.
  nl_lifecycle_record_audit(contact_multiplier_rollback_ok() ? nlc_audit_rollback_ok
                                                             : nlc_audit_rollback_failed);
}

bool contact_multiplier_rollback_ok() {
  const multiplier_store& s = store();
  if (s.mult_count != s.mult_audit_slot_count) return false;
  if (s.mult_count < 1) return true;
  if (!has_arrays()) return false;
  // Starting the scale at 1 makes the tolerance absolute for small multipliers and relative for
  // large ones. With a largest committed multiplier of 1e6 the allowed difference is about 2.2e-8;
  // with 0.001 it stays at about 2.2e-14.
  double d = 0.0, g = 0.0, scale = 1.0;
  for (int i = 1; i <= s.mult_count; ++i) {
    d = std::max(d, std::abs(s.mult_trial_lambda(i) - s.mult_lambda(i)));
    g = std::max(g, std::abs(s.mult_trial_gap(i)));
    scale = std::max(scale, std::abs(s.mult_lambda(i)));
  }
  return std::max(d, g) <= rollback_tolerance * scale;
}

void contact_multiplier_old(int pair, int selem, int sface, int melem, int mface, int point_id,
                            double& lambda_value) {
  const int slot = find_multiplier_slot(pair, selem, sface, melem, mface, point_id);
  // A result of 0 does not tell a missing key from a slot whose committed multiplier is 0.
  lambda_value = slot > 0 ? store().mult_lambda(slot) : 0.0;
}

void contact_multiplier_stats(int& slot_count, int& active_count, double& max_lambda,
                              double& max_gap) {
  const multiplier_store& s = store();
  slot_count = s.mult_count;
  active_count = 0;
  max_lambda = 0.0;
  max_gap = 0.0;
  if (s.mult_count < 1 || !has_arrays()) return;
  for (int i = 1; i <= s.mult_count; ++i) {
    if (s.mult_status(i) == contact_mult_active) ++active_count;
    max_lambda = std::max(max_lambda, s.mult_lambda(i));
    max_gap = std::max(max_gap, s.mult_trial_gap(i));
  }
}

void contact_multiplier_full_stats(int& slot_count, int& active_count, int& released_count,
                                   int& open_count, double& max_lambda, double& max_trial_lambda,
                                   double& max_gap, int& ierr) {
  const multiplier_store& s = store();
  slot_count = s.mult_count;
  active_count = released_count = open_count = 0;
  max_lambda = max_trial_lambda = max_gap = 0.0;
  if (s.mult_count >= 1 && has_arrays()) {
    for (int i = 1; i <= s.mult_count; ++i) {
      const int status = s.mult_status(i);
      // Checked before the slot is counted, so on failure the three status counts add up to less
      // than slot_count.
      if (!valid_multiplier_status(status)) {
        error_set(kor_err_internal, msg_invalid_status, ierr);
        return;
      }
      if (status == contact_mult_active) ++active_count;
      if (status == contact_mult_released) ++released_count;
      if (status == contact_mult_open) ++open_count;
      max_lambda = std::max(max_lambda, s.mult_lambda(i));
      max_trial_lambda = std::max(max_trial_lambda, s.mult_trial_lambda(i));
      max_gap = std::max(max_gap, s.mult_trial_gap(i));
    }
  }
  error_clear(ierr);
}

void contact_multiplier_state_counts(int& slot_count, int& open_count, int& closed_stick_count,
                                     int& closed_slip_count, int& closed_restick_count,
                                     int& separating_count, int& failed_projection_count,
                                     int& ierr) {
  const multiplier_store& s = store();
  slot_count = s.mult_count;
  // The slip and restick counts remain 0, because a slot status carries no distinction between
  // sticking and slipping.
  open_count = closed_stick_count = closed_slip_count = closed_restick_count = 0;
  separating_count = failed_projection_count = 0;
  if (s.mult_count <= 0) {
    error_clear(ierr);
    return;
  }
  if (!s.mult_status.has_storage()) {
    failed_projection_count = s.mult_count;
    error_set(kor_err_internal, "contact multiplier state count found missing status array", ierr);
    return;
  }
  count_statuses(open_count, closed_stick_count, separating_count, failed_projection_count);
  error_clear(ierr);
}

void contact_multiplier_resid_stats(double& normal_residual, int& update_count, int& ierr) {
  const multiplier_store& s = store();
  normal_residual = 0.0;
  update_count = 0;
  if (s.mult_count <= 0) {
    error_clear(ierr);
    return;
  }
  if (!s.mult_lambda.has_storage() || !s.mult_trial_lambda.has_storage()) {
    error_set(kor_err_internal, "contact multiplier residual stats found missing arrays", ierr);
    return;
  }
  // For committed values 2.0, 0, 5.0 and trial values 2.5, 0, 4.0 the residual is 1.0 and the
  // update count 2. Call it between the trial stores and the commit or rollback, since both make
  // the two arrays equal.
  for (int i = 1; i <= s.mult_count; ++i) {
    const double change = std::abs(s.mult_trial_lambda(i) - s.mult_lambda(i));
    normal_residual = std::max(normal_residual, change);
    if (change > smallest_normal) ++update_count;
  }
  error_clear(ierr);
}

void contact_multiplier_audit(int& slot_count, int& active_count, int& released_count,
                              int& open_count, int& duplicate_count, int& invalid_count,
                              double& max_lambda, double& max_gap, double& max_commit_error,
                              int& ierr) {
  const multiplier_store& s = store();
  slot_count = s.mult_count;
  active_count = released_count = open_count = duplicate_count = invalid_count = 0;
  max_lambda = max_gap = max_commit_error = 0.0;
  if (s.mult_count <= 0) {
    error_clear(ierr);
    return;
  }
  if (!has_arrays()) {
    invalid_count = s.mult_count;
    error_set(kor_err_internal, "contact multiplier audit found missing arrays", ierr);
    return;
  }
  for (int i = 1; i <= s.mult_count; ++i) {
    max_lambda = std::max(max_lambda, s.mult_lambda(i));
    max_gap = std::max(max_gap, s.mult_trial_gap(i));
    max_commit_error =
        std::max(max_commit_error, std::abs(s.mult_trial_lambda(i) - s.mult_lambda(i)));
  }
  count_statuses(open_count, active_count, released_count, invalid_count);
  // Duplicates can come only from a restore, as contact_multiplier_store_trial searches for the
  // key before appending.
  duplicate_count = duplicate_key_count();
  // Both error tests wait until the counts are complete, and an invalid status is reported ahead
  // of a duplicate key when both occur.
  if (invalid_count > 0) {
    error_set(kor_err_internal, "contact multiplier audit found invalid status", ierr);
    return;
  }
  if (duplicate_count > 0) {
    error_set(kor_err_internal, "contact multiplier audit found duplicate key", ierr);
    return;
  }
  error_clear(ierr);
}

void contact_multiplier_entry(int index, int& pair, int& selem, int& sface, int& melem, int& mface,
                              int& point_id, int& status, double& lambda_value,
                              double& trial_lambda, double& gap_value, int& ierr) {
  pair = selem = sface = melem = mface = point_id = status = 0;
  lambda_value = trial_lambda = gap_value = 0.0;
  const multiplier_store& s = store();
  if (index < 1 || index > s.mult_count || !has_arrays()) {
    error_set(kor_err_input, "contact multiplier index invalid", ierr);
    return;
  }
  pair = s.mult_pair(index);
  selem = s.mult_slave_elem(index);
  sface = s.mult_slave_face(index);
  melem = s.mult_master_elem(index);
  mface = s.mult_master_face(index);
  point_id = s.mult_point(index);
  status = s.mult_status(index);
  lambda_value = s.mult_lambda(index);
  trial_lambda = s.mult_trial_lambda(index);
  gap_value = s.mult_trial_gap(index);
  error_clear(ierr);
}

std::string contact_multiplier_status_name(int status) {
  switch (status) {
  case contact_mult_open:
    return "OPEN";
  case contact_mult_active:
    return "ACTIVE";
  case contact_mult_released:
    return "RELEASED";
  default:
    return "UNKNOWN";
  }
}

// Slot numbers change here, so an index kept by a caller may name another point afterwards. The
// slot count remembered by contact_multiplier_begin_trial is not adjusted; dropping slots during a
// trial therefore upsets the rollback check.
void contact_multiplier_compact(int& ierr) {
  multiplier_store& s = store();
  if (!has_arrays() || s.mult_count < 1) {
    error_clear(ierr);
    return;
  }
  // Every status is checked before a slot moves, so a failure changes nothing.
  for (int i = 1; i <= s.mult_count; ++i)
    if (!valid_multiplier_status(s.mult_status(i))) {
      error_set(kor_err_internal, msg_invalid_status, ierr);
      return;
    }
  // Survivors slide down in place. Since kept never exceeds i, no slot is overwritten before it
  // has been read. With slot 2 of 4 dropped, slot 3 moves to 2 and slot 4 to 3, then slot 4 is
  // cleared and the count becomes 3.
  int kept = 0;
  for (int i = 1; i <= s.mult_count; ++i) {
    if (drop_multiplier_slot(i)) continue;
    ++kept;
    if (kept != i) copy_multiplier_slot(kept, i);
  }
  for (int i = kept + 1; i <= s.mult_count; ++i)
    clear_multiplier_slot(i);
  s.mult_count = kept;
  error_clear(ierr);
}

int contact_multiplier_capacity() {
  return store().mult_capacity;
}

void contact_multiplier_restore_begin(int count, int& ierr) {
  // Done before the count is checked, so the previous contents are gone even when the restore is
  // refused.
  contact_multiplier_reset();
  if (count < 0) {
    error_set(kor_err_output, "invalid restart contact multiplier count", ierr);
    return;
  }
  ensure_multiplier_capacity(count, ierr);
  if (ierr != 0) return;
  // The slots count as live from here, although they are still zero and share the all-zero key. An
  // audit before they are filled would report duplicates: 3 unfilled slots give 3 pairs.
  store().mult_count = count;
}

void contact_multiplier_restore_slot(int index, int pair, int selem, int sface, int melem,
                                     int mface, int point_id, int status, double lambda_value,
                                     double gap_value) {
  // Requires contact_multiplier_restore_begin first, which fixes the valid index range. The
  // remembered trial slot count is still 0 after a restore, so with slots present
  // contact_multiplier_rollback_ok returns false until the next begin.
  multiplier_store& s = store();
  if (index < 1 || index > s.mult_count) return;
  set_multiplier_key(index, pair, selem, sface, melem, mface, point_id);
  // Stored unchecked; a bad status surfaces later in the audit, the full statistics or a compact.
  s.mult_status(index) = status;
  s.mult_lambda(index) = lambda_value;
  s.mult_trial_lambda(index) = lambda_value;
  s.mult_trial_gap(index) = gap_value;
}

} // namespace kor
