// kor_contact_state: the contact statistics and per-pair values that the
// results writers read.
//
// Until the contact pair state is assembled, every pair reads as one that has
// never touched: status 0 (open), every count and value 0. The summary then
// counts every pair of the model as open and reports all other values as 0.
// None of these can fail.
#pragma once

namespace kor {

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

// Per-pair values of the latest contact assembly; 0 for a pair outside the
// model or a value not stored.
double contact_pair_aug_lambda_value(int pair);
double contact_pair_aug_factor_value(int pair);
double contact_pair_gap_value(int pair);
int contact_pair_release_value(int pair);
int contact_pair_activation_value(int pair);
int contact_pair_status_value(int pair); // 0 open, 1 activated, 2 maintained, 3 released
double contact_pair_fric_reg_value(int pair);
double contact_pair_fric_total_value(int pair);
double contact_pair_fric_work_value(int pair);
double contact_pair_tangent_component(int pair, int component); // component 1..3
double contact_pair_accumulated_slip(int pair);
int contact_pair_slip_value(int pair);
int contact_pair_stick_value(int pair);

} // namespace kor
