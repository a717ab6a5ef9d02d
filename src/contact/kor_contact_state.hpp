// kor_contact_state: the contact statistics, and the derived contact state of
// every pair with its summary, for the results writers and the facade.
//
// The derived states read what the latest force assembly left in the pair
// status and the friction counts; they store nothing and cannot fail. Until
// the search is assembled, the search, cache and time statistics are 0.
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

void contact_get_search_stats(int& facet_count, int& master_count, int& broad_count,
                              int& active_count, int& bvh_node_count);
void contact_get_cache_stats(int& used_count, int& overflow_count);
// Zeroes the search, cache and processor-time counters.
void contact_reset_search_stats();
void contact_get_perf_stats(double& search_time, double& force_time, double& tangent_time);
void contact_get_pair_stats(int pair, int& facet_count, int& master_count, int& broad_count,
                            int& active_count, int& bvh_node_count, int& cache_used,
                            int& cache_overflow, double& search_time, double& force_time,
                            double& tangent_time);

// "open", "closed-stick", "closed-slip", "closed-restick", "separating",
// "failed-projection" for 0..5, "unknown" for any other id.
std::string contact_state_name(int state_id);

} // namespace kor
