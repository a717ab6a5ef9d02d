/*
 * Read-only facade queries that copy contact results out to the caller. Each first passes the
 * api_require_initialized check, which itself fills ierr on refusal, and then takes one of two
 * paths. Statistics, multiplier, history and state-summary queries forward to the contact modules,
 * which own those numbers; friction, diagnostics and summary read db.contact_totals and
 * db.contact_pair_state directly. Per-pair arrays are reduced here at query time, and an array
 * without storage counts as having no pairs. Nothing in the model is changed, so the queries may
 * be called in any order.
 */
#include "api/kor_api_contact.hpp"

#include <algorithm>

#include "api/kor_api.hpp"
#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "contact/kor_contact_state.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_contact_multiplier.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Largest entry of a per-pair array, starting from 0; 0 without the array.
double largest_entry(const array1<double>& values) {
  // Starting from 0 hides negative entries: {-2, -1} gives 0 and {-2, 3} gives 3. A NaN entry
  // compares false in std::max and is passed over.
  double m = 0.0;
  // The array has no storage until something allocates it, so the scan is skipped and the result
  // stays 0.
  if (values.has_storage())
    for (double v : values)
      m = std::max(m, v);
  return m;
}

} // namespace

void kor_get_contact_cache_stats(int& used_count, int& overflow_count, int& ierr) {
  used_count = 0;
  overflow_count = 0;
  // The check has already stored its error in ierr, so the return must not touch ierr again.
  if (!api_require_initialized("kor_get_contact_cache_stats", ierr)) return;
  contact_get_cache_stats(used_count, overflow_count);
  ierr = kor_success;
}

void kor_get_contact_perf_stats(double& search_time, double& force_time, double& tangent_time,
                                int& ierr) {
  search_time = 0.0;
  force_time = 0.0;
  tangent_time = 0.0;
  // The zeros above stay in place on refusal, so a caller that ignores ierr still reads defined
  // values.
  if (!api_require_initialized("kor_get_contact_perf_stats", ierr)) return;
  contact_get_perf_stats(search_time, force_time, tangent_time);
  ierr = kor_success;
}

void kor_get_contact_search_stats(int& facet_count, int& master_count, int& broad_count,
                                  int& active_count, int& bvh_node_count, int& ierr) {
  facet_count = master_count = broad_count = active_count = bvh_node_count = 0;
  if (!api_require_initialized("kor_get_contact_search_stats", ierr)) return;
  contact_get_search_stats(facet_count, master_count, broad_count, active_count, bvh_node_count);
  ierr = kor_success;
}

void kor_get_contact_mult_stats(int& slot_count, int& active_count, double& max_lambda,
                                double& max_gap, int& ierr) {
  slot_count = 0;
  active_count = 0;
  max_lambda = 0.0;
  max_gap = 0.0;
  // The multiplier store is asked after the check; success is reported unconditionally because the
  // call hands back no status.
  if (!api_require_initialized("kor_get_contact_mult_stats", ierr)) return;
  contact_multiplier_stats(slot_count, active_count, max_lambda, max_gap);
  ierr = kor_success;
}

void kor_get_contact_hist_stats(int& slot_count, double& max_slot_slip, double& max_slot_work,
                                double& max_tangent_force, int& ierr) {
  slot_count = 0;
  max_slot_slip = 0.0;
  max_slot_work = 0.0;
  max_tangent_force = 0.0;
  if (!api_require_initialized("kor_get_contact_hist_stats", ierr)) return;
  contact_history_stats(slot_count, max_slot_slip, max_slot_work, max_tangent_force);
  ierr = kor_success;
}

void kor_get_contact_friction(double& work_step, double& work_total, double& max_accumulated_slip,
                              int& ierr) {
  work_step = 0.0;
  work_total = 0.0;
  max_accumulated_slip = 0.0;
  if (!api_require_initialized("kor_get_contact_friction", ierr)) return;
  // Both work values are kept as running totals in the database, so they are plain copies, while
  // the slip below has to be searched for among the pairs.
  work_step = db.contact_totals.contact_friction_work_step;
  work_total = db.contact_totals.contact_friction_work_total;
  max_accumulated_slip = largest_entry(db.contact_pair_state.contact_pair_slip);
  ierr = kor_success;
}

void kor_get_contact_state_summary(int& open_count, int& closed_stick_count, int& closed_slip_count,
                                   int& closed_restick_count, int& separating_count,
                                   int& failed_projection_count, double& gap_max, double& gap_mean,
                                   double& gap_l2, double& slip_increment, double& slip_residual,
                                   double& friction_residual, int& active_set_flip_count,
                                   int& ierr) {
  open_count = closed_stick_count = closed_slip_count = closed_restick_count = 0;
  separating_count = failed_projection_count = active_set_flip_count = 0;
  gap_max = gap_mean = gap_l2 = slip_increment = slip_residual = friction_residual = 0.0;
  if (!api_require_initialized("kor_get_contact_state_summary", ierr)) return;
  // The arguments are positional and many share a type, so a swapped pair would compile silently;
  // keep this order in step with contact_get_state_summary.
  contact_get_state_summary(open_count, closed_stick_count, closed_slip_count, closed_restick_count,
                            separating_count, failed_projection_count, gap_max, gap_mean, gap_l2,
                            slip_increment, slip_residual, friction_residual,
                            active_set_flip_count);
  ierr = kor_success;
}

void kor_get_contact_state_name(int state_id, std::string& state_name, int& ierr) {
  if (!api_require_initialized("kor_get_contact_state_name", ierr)) return;
  state_name = contact_state_name(state_id);
  ierr = kor_success;
}

void kor_get_contact_diagnostics(int& active_pair_count, int& activated_pair_count,
                                 int& maintained_pair_count, int& released_pair_count,
                                 double& max_gap_residual, double& max_aug_lambda, int& ierr) {
  active_pair_count = activated_pair_count = maintained_pair_count = released_pair_count = 0;
  max_gap_residual = 0.0;
  max_aug_lambda = 0.0;
  if (!api_require_initialized("kor_get_contact_diagnostics", ierr)) return;
  const contact_pair_state& ps = db.contact_pair_state;
  // An entry above 0 counts its pair once, whatever its size: {0, 3, 1} gives 2 active pairs.
  if (ps.contact_pair_active.has_storage())
    for (int a : ps.contact_pair_active)
      if (a > 0) ++active_pair_count;
  // Status is counted apart from activity, since a released pair can still carry a status worth
  // reporting. A status equal to none of the three constants adds to no count, so the three need
  // not sum to the number of pairs.
  if (ps.contact_pair_status.has_storage())
    for (int s : ps.contact_pair_status) {
      if (s == contact_pair_activated) ++activated_pair_count;
      if (s == contact_pair_maintained) ++maintained_pair_count;
      if (s == contact_pair_released) ++released_pair_count;
    }
  // These are maxima over pairs, not sums, and come from separate arrays, so the two values may
  // belong to different pairs.
  max_gap_residual = largest_entry(ps.contact_pair_gap_residual);
  max_aug_lambda = largest_entry(ps.contact_pair_aug_lambda);
  ierr = kor_success;
}

void kor_get_contact_summary(int& active_count, double& work_step, double& work_total,
                             double& max_penetration, double& force_norm, int& ierr) {
  if (!api_require_initialized("kor_get_contact_summary", ierr)) return;
  // Bound by reference, so the values are those stored at the moment of the call; nothing is
  // recomputed here.
  const contact_totals& t = db.contact_totals;
  active_count = t.contact_active_count;
  work_step = t.contact_work_step;
  work_total = t.contact_work_total;
  max_penetration = t.contact_max_penetration;
  force_norm = t.contact_force_norm;
  ierr = kor_success;
}

} // namespace kor
