/*
 * Turns what the force assembly left in the contact database into one state per pair and a summary
 * of gap, slip and friction, and separately gathers counters and times of the contact work. The
 * state functions read db afresh at each call and keep nothing, so their answers change as soon as
 * the pair status is reset or finalised. The counters live in one file-local object, with totals
 * over all pairs beside arrays indexed by pair. The contact_record_ functions feed the totals and
 * the ct_pair_ functions the arrays; neither feeds the other, so a caller wanting both calls both.
 * contact_reset_search_stats has to run before per-pair recording, since it creates the arrays for
 * the current pair count.
 */
#include "contact/kor_contact_state.hpp"

#include <algorithm>
#include <cmath>

#include "base/kor_array.hpp"
#include "contact/kor_contact_output.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// The tests rely on the order of the status codes: open is the lowest, released the highest, and
// the codes in contact lie between. Once both ends and everything beyond them are gone, only a
// pair in contact is left, and the event counts decide. For example, status 2 with 0 stick and 3
// slip events gives closed-slip, and 4 stick with 3 slip events gives closed-restick. An event
// count left over on a released pair has no effect.
int contact_derived_state(int status, int stick_count, int slip_count) {
  if (status == contact_pair_released) return contact_state_separating;
  if (status > contact_pair_released) return contact_state_failed_projection;
  if (status == contact_pair_open) return contact_state_open;
  if (status < contact_pair_open) return contact_state_failed_projection;
  if (stick_count >= 1 && slip_count >= 1) return contact_state_closed_restick;
  if (slip_count >= 1) return contact_state_closed_slip;
  return contact_state_closed_stick;
}

void contact_get_state_counts(int& open_count, int& closed_stick_count, int& closed_slip_count,
                              int& closed_restick_count, int& separating_count,
                              int& failed_projection_count) {
  // Indexed directly by the derived state id, so the size must stay one above the highest id,
  // contact_state_failed_projection (5).
  int counts[6] = {0, 0, 0, 0, 0, 0};
  const contact_pair_state& ps = db.contact_pair_state;
  // Without a status array no pair is counted and all six results are 0.
  if (ps.contact_pair_status.has_storage()) {
    const int npair = static_cast<int>(ps.contact_pair_status.size());
    // The status array's own size bounds this loop, whereas the summary below runs to
    // db.ncontact_pair.
    for (int p = 1; p <= npair; ++p)
      ++counts[contact_derived_state(ps.contact_pair_status(p),
                                     contact_pair_entry(ps.contact_pair_stick_count, p),
                                     contact_pair_entry(ps.contact_pair_slip_count, p))];
  }
  open_count = counts[contact_state_open];
  closed_stick_count = counts[contact_state_closed_stick];
  closed_slip_count = counts[contact_state_closed_slip];
  closed_restick_count = counts[contact_state_closed_restick];
  separating_count = counts[contact_state_separating];
  failed_projection_count = counts[contact_state_failed_projection];
}

// The outputs are zeroed first and then built up in one pass over the pairs. Gap residuals of 3,
// -1 and 4 count as 3, 0 and 4: the largest is 4, the mean 7/3 and the norm sqrt(9 + 0 + 16) = 5.
void contact_get_state_summary(int& open_count, int& closed_stick_count, int& closed_slip_count,
                               int& closed_restick_count, int& separating_count,
                               int& failed_projection_count, double& gap_max, double& gap_mean,
                               double& gap_l2, double& slip_increment, double& slip_residual,
                               double& friction_residual, int& active_set_flip_count) {
  contact_get_state_counts(open_count, closed_stick_count, closed_slip_count, closed_restick_count,
                           separating_count, failed_projection_count);
  gap_max = 0.0;
  gap_mean = 0.0;
  gap_l2 = 0.0;
  slip_increment = 0.0;
  slip_residual = 0.0;
  friction_residual = 0.0;
  active_set_flip_count = 0;

  const contact_pair_state& ps = db.contact_pair_state;
  const array2<double>& ft = ps.contact_pair_tangent_force;
  double gap_sum = 0.0;
  double gap_sq = 0.0;
  int count = 0;
  for (int p = 1; p <= db.ncontact_pair; ++p) {
    // contact_record_status raises this residual to the deepest penetration seen, so a larger
    // value means deeper overlap. A pair clamped to 0 still counts in the divisor of the mean.
    const double gap = std::max(contact_pair_entry(ps.contact_pair_gap_residual, p), 0.0);
    gap_max = std::max(gap_max, gap);
    gap_sum += gap;
    gap_sq += gap * gap;
    ++count;
    if (ps.contact_pair_slip.has_storage()) {
      const double slip = contact_pair_entry(ps.contact_pair_slip, p);
      slip_increment = std::max(slip_increment, slip);
      // Slip is an accumulated value, so a pair now sticking can still carry some; the slip count
      // limits this maximum to pairs that slipped in the latest assembly.
      if (contact_pair_entry(ps.contact_pair_slip_count, p) > 0)
        slip_residual = std::max(slip_residual, slip);
    }
    // The force of pair p is column p, its three components in the first three rows; the checks
    // keep the pointer reads below inside the array.
    if (ft.has_storage() && ft.nrow() >= 3 && ft.col_in_range(p)) {
      const double* f = ft.col(p);
      friction_residual =
          std::max(friction_residual, std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]));
    }
    // contact_reset_status zeroes the gap residuals and the stick and slip counts but not these
    // two, so the flips add up across assemblies while the gaps describe the latest one.
    active_set_flip_count += contact_pair_entry(ps.contact_pair_activation_count, p) +
                             contact_pair_entry(ps.contact_pair_release_count, p);
  }
  // With no pairs the mean would be 0 / 0; both results keep their 0 instead.
  if (count > 0) {
    gap_mean = gap_sum / count;
    gap_l2 = std::sqrt(gap_sq);
  }
}

std::string contact_state_name(int state_id) {
  // The order must follow the contact_state_ ids, since the id is the index.
  static constexpr const char* names[] = {"open",           "closed-stick", "closed-slip",
                                          "closed-restick", "separating",   "failed-projection"};
  if (state_id < contact_state_open || state_id > contact_state_failed_projection) return "unknown";
  return names[state_id];
}

namespace {

// Counters and times of the search, cache and enforcement; the per-pair
// arrays all exist or none does.
struct search_stats {
  int contact_search_facet_count = 0;
  int contact_search_master_count = 0;
  int contact_search_broad_count = 0;
  int contact_search_active_count = 0;
  int contact_search_bvh_node_count = 0;
  int contact_cache_used_count = 0;
  int contact_cache_over_count = 0;
  double contact_search_cpu_time = 0.0;
  double contact_force_cpu_time = 0.0;
  double contact_tangent_cpu_time = 0.0;

  // One entry per pair, indexed from 1. A new array here also has to be added to the release and
  // the create lists below, or the rule that all exist together breaks.
  array1<int> pair_search_facet_count;
  array1<int> pair_search_master_count;
  array1<int> pair_search_broad_count;
  array1<int> pair_search_active_count;
  array1<int> pair_search_bvh_node_count;
  array1<int> pair_cache_used_count;
  array1<int> pair_cache_over_count;
  array1<double> pair_search_cpu_time;
  array1<double> pair_force_cpu_time;
  array1<double> pair_tangent_cpu_time;
};

// The single instance, built at the first call, that the recorders, getters and resets share.
search_stats& stats() {
  static search_stats s;
  return s;
}

// Adds a count; a negative one adds nothing, and a total stops at the top of
// its 32-bit range rather than wrapping.
void add_count(int& total, int n) {
  if (n <= 0) return;
  // The sum is formed in 64 bits because the 32-bit one could overflow before the test: 2147483000
  // + 1000 gives 2147484000, which is stored as 2147483647.
  const std::int64_t sum = std::int64_t{total} + n;
  total = sum > 2147483647 ? 2147483647 : static_cast<int>(sum);
}

// Adds a time; written out so that a NaN adds nothing.
void add_time(double& total, double t) {
  total += t > 0.0 ? t : 0.0;
}

// Only the first array is inspected: the ten come and go together.
bool contact_pair_stat_valid(int pair) {
  return stats().pair_search_facet_count.in_range(pair);
}

void contact_dealloc_pair_stats() {
  search_stats& s = stats();
  db_release(s.pair_search_facet_count, s.pair_search_master_count, s.pair_search_broad_count,
             s.pair_search_active_count, s.pair_search_bvh_node_count, s.pair_cache_used_count,
             s.pair_cache_over_count, s.pair_search_cpu_time, s.pair_force_cpu_time,
             s.pair_tangent_cpu_time);
}

// Releases before creating, so the arrays take the size of the current pair count, and with no
// pairs they stay released.
void contact_reset_pair_stats() {
  contact_dealloc_pair_stats();
  const int n = db.ncontact_pair;
  if (n < 1) return;
  search_stats& s = stats();
  // The chain stops at the first array that cannot be created. The ones already made are then
  // released, because contact_pair_stat_valid looks only at the first and would otherwise let a
  // recorder index a missing array.
  if (!db_create(s.pair_search_facet_count, n, 0) || !db_create(s.pair_search_master_count, n, 0) ||
      !db_create(s.pair_search_broad_count, n, 0) || !db_create(s.pair_search_active_count, n, 0) ||
      !db_create(s.pair_search_bvh_node_count, n, 0) || !db_create(s.pair_cache_used_count, n, 0) ||
      !db_create(s.pair_cache_over_count, n, 0) || !db_create(s.pair_search_cpu_time, n, 0.0) ||
      !db_create(s.pair_force_cpu_time, n, 0.0) || !db_create(s.pair_tangent_cpu_time, n, 0.0))
    contact_dealloc_pair_stats();
}

} // namespace

void contact_record_search_setup(int facet_count, int master_count, int bvh_nodes) {
  search_stats& s = stats();
  add_count(s.contact_search_facet_count, facet_count);
  add_count(s.contact_search_master_count, master_count);
  add_count(s.contact_search_bvh_node_count, bvh_nodes);
}

// Adds to what the pair already holds, so several set-ups of one pair between resets sum up.
void ct_pair_search_setup(int pair, int facet_count, int master_count, int bvh_nodes) {
  if (!contact_pair_stat_valid(pair)) return;
  search_stats& s = stats();
  add_count(s.pair_search_facet_count(pair), facet_count);
  add_count(s.pair_search_master_count(pair), master_count);
  add_count(s.pair_search_bvh_node_count(pair), bvh_nodes);
}

void contact_record_search_test(bool active) {
  // A test counts as broad whatever its outcome, so single tests never raise the active total
  // above the broad one.
  contact_record_search_counts(1, active ? 1 : 0);
}

void ct_pair_search_test(int pair, bool active) {
  ct_pair_search_counts(pair, 1, active ? 1 : 0);
}

// The two counts are added independently: a broad count of -1 with an active count of 5 still adds
// the 5.
void contact_record_search_counts(int broad_count, int active_count) {
  search_stats& s = stats();
  add_count(s.contact_search_broad_count, broad_count);
  add_count(s.contact_search_active_count, active_count);
}

void ct_pair_search_counts(int pair, int broad_count, int active_count) {
  if (!contact_pair_stat_valid(pair)) return;
  search_stats& s = stats();
  add_count(s.pair_search_broad_count(pair), broad_count);
  add_count(s.pair_search_active_count(pair), active_count);
}

void contact_record_cache_counts(int used_count, int overflow_count) {
  search_stats& s = stats();
  add_count(s.contact_cache_used_count, used_count);
  add_count(s.contact_cache_over_count, overflow_count);
}

void ct_pair_cache_counts(int pair, int used_count, int overflow_count) {
  if (!contact_pair_stat_valid(pair)) return;
  search_stats& s = stats();
  add_count(s.pair_cache_used_count(pair), used_count);
  add_count(s.pair_cache_over_count(pair), overflow_count);
}

void contact_record_search_time(double elapsed_time) {
  add_time(stats().contact_search_cpu_time, elapsed_time);
}

void ct_pair_search_time(int pair, double elapsed_time) {
  // The range test has to come first, as the array element is bound to a reference before add_time
  // looks at the time.
  if (contact_pair_stat_valid(pair)) add_time(stats().pair_search_cpu_time(pair), elapsed_time);
}

void contact_record_force_time(double elapsed_time) {
  add_time(stats().contact_force_cpu_time, elapsed_time);
}

void ct_pair_force_time(int pair, double elapsed_time) {
  if (contact_pair_stat_valid(pair)) add_time(stats().pair_force_cpu_time(pair), elapsed_time);
}

void contact_record_tangent_time(double elapsed_time) {
  add_time(stats().contact_tangent_cpu_time, elapsed_time);
}

void ct_pair_tangent_time(int pair, double elapsed_time) {
  if (contact_pair_stat_valid(pair)) add_time(stats().pair_tangent_cpu_time(pair), elapsed_time);
}

// Reading copies the totals and leaves them running; only a reset clears them.
void contact_get_search_stats(int& facet_count, int& master_count, int& broad_count,
                              int& active_count, int& bvh_node_count) {
  const search_stats& s = stats();
  facet_count = s.contact_search_facet_count;
  master_count = s.contact_search_master_count;
  broad_count = s.contact_search_broad_count;
  active_count = s.contact_search_active_count;
  bvh_node_count = s.contact_search_bvh_node_count;
}

void contact_get_cache_stats(int& used_count, int& overflow_count) {
  used_count = stats().contact_cache_used_count;
  overflow_count = stats().contact_cache_over_count;
}

void contact_get_perf_stats(double& search_time, double& force_time, double& tangent_time) {
  const search_stats& s = stats();
  search_time = s.contact_search_cpu_time;
  force_time = s.contact_force_cpu_time;
  tangent_time = s.contact_tangent_cpu_time;
}

void contact_get_pair_stats(int pair, int& facet_count, int& master_count, int& broad_count,
                            int& active_count, int& bvh_node_count, int& cache_used,
                            int& cache_overflow, double& search_time, double& force_time,
                            double& tangent_time) {
  // Cleared before the range test, so that the early return still leaves every output defined.
  facet_count = master_count = broad_count = active_count = bvh_node_count = 0;
  cache_used = cache_overflow = 0;
  search_time = force_time = tangent_time = 0.0;
  if (!contact_pair_stat_valid(pair)) return;
  const search_stats& s = stats();
  facet_count = s.pair_search_facet_count(pair);
  master_count = s.pair_search_master_count(pair);
  broad_count = s.pair_search_broad_count(pair);
  active_count = s.pair_search_active_count(pair);
  bvh_node_count = s.pair_search_bvh_node_count(pair);
  cache_used = s.pair_cache_used_count(pair);
  cache_overflow = s.pair_cache_over_count(pair);
  search_time = s.pair_search_cpu_time(pair);
  force_time = s.pair_force_cpu_time(pair);
  tangent_time = s.pair_tangent_cpu_time(pair);
}

// The global totals are plain members and need no storage, so they keep working even when the
// per-pair arrays cannot be created.
void contact_reset_search_stats() {
  search_stats& s = stats();
  s.contact_search_facet_count = 0;
  s.contact_search_master_count = 0;
  s.contact_search_broad_count = 0;
  s.contact_search_active_count = 0;
  s.contact_search_bvh_node_count = 0;
  s.contact_cache_used_count = 0;
  s.contact_cache_over_count = 0;
  s.contact_search_cpu_time = 0.0;
  s.contact_force_cpu_time = 0.0;
  s.contact_tangent_cpu_time = 0.0;
  // Rebuilt rather than filled with zeros, because the pair count may have changed since the last
  // reset. A pair added after this call has no entry until the next one.
  contact_reset_pair_stats();
}

} // namespace kor
