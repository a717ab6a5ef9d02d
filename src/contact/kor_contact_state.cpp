#include "contact/kor_contact_state.hpp"

#include "mesh/kor_database_state.hpp"

namespace kor {

void contact_get_state_summary(int& open_count, int& closed_stick_count, int& closed_slip_count,
                               int& closed_restick_count, int& separating_count,
                               int& failed_projection_count, double& gap_max, double& gap_mean,
                               double& gap_l2, double& slip_increment, double& slip_residual,
                               double& friction_residual, int& active_set_flip_count) {
  // Every pair is open until contact has been assembled.
  open_count = db.ncontact_pair > 0 ? db.ncontact_pair : 0;
  closed_stick_count = 0;
  closed_slip_count = 0;
  closed_restick_count = 0;
  separating_count = 0;
  failed_projection_count = 0;
  gap_max = 0.0;
  gap_mean = 0.0;
  gap_l2 = 0.0;
  slip_increment = 0.0;
  slip_residual = 0.0;
  friction_residual = 0.0;
  active_set_flip_count = 0;
}

void contact_get_search_stats(int& facet_count, int& master_count, int& broad_count,
                              int& active_count, int& bvh_node_count) {
  facet_count = 0;
  master_count = 0;
  broad_count = 0;
  active_count = 0;
  bvh_node_count = 0;
}

// No statistic is collected yet, so there is nothing to zero.
void contact_reset_search_stats() {}

void contact_get_cache_stats(int& used_count, int& overflow_count) {
  used_count = 0;
  overflow_count = 0;
}

void contact_get_perf_stats(double& search_time, double& force_time, double& tangent_time) {
  search_time = 0.0;
  force_time = 0.0;
  tangent_time = 0.0;
}

void contact_get_pair_stats(int /*pair*/, int& facet_count, int& master_count, int& broad_count,
                            int& active_count, int& bvh_node_count, int& cache_used,
                            int& cache_overflow, double& search_time, double& force_time,
                            double& tangent_time) {
  contact_get_search_stats(facet_count, master_count, broad_count, active_count, bvh_node_count);
  contact_get_cache_stats(cache_used, cache_overflow);
  contact_get_perf_stats(search_time, force_time, tangent_time);
}

double contact_pair_aug_lambda_value(int /*pair*/) {
  return 0.0;
}
double contact_pair_aug_factor_value(int /*pair*/) {
  return 0.0;
}
double contact_pair_gap_value(int /*pair*/) {
  return 0.0;
}
int contact_pair_release_value(int /*pair*/) {
  return 0;
}
int contact_pair_activation_value(int /*pair*/) {
  return 0;
}
int contact_pair_status_value(int /*pair*/) {
  return 0;
}
double contact_pair_fric_reg_value(int /*pair*/) {
  return 0.0;
}
double contact_pair_fric_total_value(int /*pair*/) {
  return 0.0;
}
double contact_pair_fric_work_value(int /*pair*/) {
  return 0.0;
}
double contact_pair_tangent_component(int /*pair*/, int /*component*/) {
  return 0.0;
}
double contact_pair_accumulated_slip(int /*pair*/) {
  return 0.0;
}
int contact_pair_slip_value(int /*pair*/) {
  return 0;
}
int contact_pair_stick_value(int /*pair*/) {
  return 0;
}

} // namespace kor
