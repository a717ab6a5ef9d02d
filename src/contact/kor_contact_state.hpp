// kor_contact_state: the contact statistics, and the derived contact state of
// every pair with its summary, for the results writers and the facade.
//
// The derived states read what the latest force assembly left in the pair
// status and the friction counts; they store nothing and cannot fail.
#pragma once

#include <string>

namespace kor {

// Derived contact state of a pair.
inline constexpr int contact_state_open = 0;
inline constexpr int contact_state_closed_stick = 1;
inline constexpr int contact_state_closed_slip = 2;
inline constexpr int contact_state_closed_restick = 3;
inline constexpr int contact_state_separating = 4;
inline constexpr int contact_state_failed_projection = 5;

// The derived state of a pair of this status with these stick and slip
// events: released is separating, open is open, in contact (1 or 2) is
// restick with both events, slip with slip events only, stick otherwise (a
// frictionless pair has no events); any other status (only a restored one
// can have it) is failed-projection.
int contact_derived_state(int status, int stick_count, int slip_count);

// Number of pairs in each derived state.
void contact_get_state_counts(int& open_count, int& closed_stick_count, int& closed_slip_count,
                              int& closed_restick_count, int& separating_count,
                              int& failed_projection_count);

// The counts, then over all pairs, with g = max(gap residual, 0): the largest
// g, its mean and its Euclidean norm (not divided by the pair count); the
// largest accumulated slip, the largest among pairs that slipped in the
// latest assembly; the largest friction force magnitude; and the activations
// plus releases of all pairs. All 0 without pairs.
void contact_get_state_summary(int& open_count, int& closed_stick_count, int& closed_slip_count,
                               int& closed_restick_count, int& separating_count,
                               int& failed_projection_count, double& gap_max, double& gap_mean,
                               double& gap_l2, double& slip_increment, double& slip_residual,
                               double& friction_residual, int& active_set_flip_count);

// ---- search, cache and timing statistics -------------------------------------
//
// Counts and processor-time totals of the contact search and enforcement,
// once over all pairs and once per pair (pairs 1..ncontact_pair of the
// latest reset). The force assembly resets them first, so they describe the
// latest force assembly and the tangent assemblies after it; the facade's
// initialise and finalise reset them too. Recorders never fail: a negative
// count adds nothing to its own counter, a time that is not positive (or
// NaN) adds nothing, and a per-pair recorder for a pair outside the arrays
// does nothing. Single thread of control only: the parallel loops record
// their totals after the loop.

// Global and per-pair set-up counts of one pair assembly: facets, master
// facets and hierarchy nodes.
void contact_record_search_setup(int facet_count, int master_count, int bvh_nodes);
void ct_pair_search_setup(int pair, int facet_count, int master_count, int bvh_nodes);
// One candidate test: broad + 1, active + 1 when active.
void contact_record_search_test(bool active);
void ct_pair_search_test(int pair, bool active);
// The broad and active totals of a weighing pass.
void contact_record_search_counts(int broad_count, int active_count);
void ct_pair_search_counts(int pair, int broad_count, int active_count);
// Slave facets whose candidates fitted (used) or overflowed the cache list.
void contact_record_cache_counts(int used_count, int overflow_count);
void ct_pair_cache_counts(int pair, int used_count, int overflow_count);
// Processor seconds of search, force assembly and tangent assembly.
void contact_record_search_time(double elapsed_time);
void ct_pair_search_time(int pair, double elapsed_time);
void contact_record_force_time(double elapsed_time);
void ct_pair_force_time(int pair, double elapsed_time);
void contact_record_tangent_time(double elapsed_time);
void ct_pair_tangent_time(int pair, double elapsed_time);

void contact_get_search_stats(int& facet_count, int& master_count, int& broad_count,
                              int& active_count, int& bvh_node_count);
void contact_get_cache_stats(int& used_count, int& overflow_count);
void contact_get_perf_stats(double& search_time, double& force_time, double& tangent_time);
// The ten values of one pair; all 0 for a pair outside the arrays.
void contact_get_pair_stats(int pair, int& facet_count, int& master_count, int& broad_count,
                            int& active_count, int& bvh_node_count, int& cache_used,
                            int& cache_overflow, double& search_time, double& force_time,
                            double& tangent_time);

// Zeroes the global totals and rebuilds the per-pair arrays, zeroed, for the
// current ncontact_pair (none without pairs, or when they cannot be had: the
// per-pair statistics are then off until the next reset).
void contact_reset_search_stats();

// "open", "closed-stick", "closed-slip", "closed-restick", "separating",
// "failed-projection" for 0..5, "unknown" for any other id.
std::string contact_state_name(int state_id);

} // namespace kor
