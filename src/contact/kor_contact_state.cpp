#include "contact/kor_contact_state.hpp"

#include <algorithm>
#include <cmath>

#include "base/kor_array.hpp"
#include "contact/kor_contact_output.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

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
  int counts[6] = {0, 0, 0, 0, 0, 0};
  const contact_pair_state& ps = db.contact_pair_state;
  if (ps.contact_pair_status.has_storage()) {
    const int npair = static_cast<int>(ps.contact_pair_status.size());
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
    const double gap = std::max(contact_pair_entry(ps.contact_pair_gap_residual, p), 0.0);
    gap_max = std::max(gap_max, gap);
    gap_sum += gap;
    gap_sq += gap * gap;
    ++count;
    if (ps.contact_pair_slip.has_storage()) {
      const double slip = contact_pair_entry(ps.contact_pair_slip, p);
      slip_increment = std::max(slip_increment, slip);
      if (contact_pair_entry(ps.contact_pair_slip_count, p) > 0)
        slip_residual = std::max(slip_residual, slip);
    }
    if (ft.has_storage() && ft.nrow() >= 3 && ft.col_in_range(p)) {
      const double* f = ft.col(p);
      friction_residual =
          std::max(friction_residual, std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]));
    }
    active_set_flip_count += contact_pair_entry(ps.contact_pair_activation_count, p) +
                             contact_pair_entry(ps.contact_pair_release_count, p);
  }
  if (count > 0) {
    gap_mean = gap_sum / count;
    gap_l2 = std::sqrt(gap_sq);
  }
}

std::string contact_state_name(int state_id) {
  static constexpr const char* names[] = {"open",           "closed-stick", "closed-slip",
                                          "closed-restick", "separating",   "failed-projection"};
  if (state_id < contact_state_open || state_id > contact_state_failed_projection) return "unknown";
  return names[state_id];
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

} // namespace kor
