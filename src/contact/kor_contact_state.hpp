// kor_contact_state: the contact statistics and per-pair values that the
// results writers read.
//
// Until the contact pair state is assembled, every pair reads as one that has
// never touched: status 0 (open), every count and value 0. The summary then
// counts every pair of the model as open and reports all other values as 0;
// the search, cache and time statistics are 0. None of these can fail.
#pragma once

namespace kor {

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
