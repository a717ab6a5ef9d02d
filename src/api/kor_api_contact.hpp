// kor_api_contact: the facade's contact queries (statistics, state summary
// and names, per-pair diagnostics, totals), beside the coupling facade.
//
// Every query sets its results to their defaults (all 0) first, then checks
// the facade precondition (9000 "<name> called before kor_initialize"), so a
// refused query returns its defaults. kor_get_contact_state_name and
// kor_get_contact_summary have no defaults: refused, they leave their results
// as the caller had them. Otherwise the results come from the contact state,
// the multiplier store and the contact arrays of the model database, status
// 0; a model without contact pairs gives zeros.
#pragma once

#include <string>

namespace kor {

void kor_get_contact_cache_stats(int& used_count, int& overflow_count, int& ierr);
// Processor seconds of contact search, force and tangent assembly.
void kor_get_contact_perf_stats(double& search_time, double& force_time, double& tangent_time,
                                int& ierr);
void kor_get_contact_search_stats(int& facet_count, int& master_count, int& broad_count,
                                  int& active_count, int& bvh_node_count, int& ierr);
// Multiplier store: slots, active slots, largest committed multiplier and
// trial gap.
void kor_get_contact_mult_stats(int& slot_count, int& active_count, double& max_lambda,
                                double& max_gap, int& ierr);
// Friction history store: slots, largest slot slip, slot work and tangential
// force (contact_history_stats).
void kor_get_contact_hist_stats(int& slot_count, double& max_slot_slip, double& max_slot_work,
                                double& max_tangent_force, int& ierr);
// Friction work of the latest assembly and of the run, and the largest
// accumulated slip of any pair.
void kor_get_contact_friction(double& work_step, double& work_total, double& max_accumulated_slip,
                              int& ierr);
// contact_get_state_summary.
void kor_get_contact_state_summary(int& open_count, int& closed_stick_count, int& closed_slip_count,
                                   int& closed_restick_count, int& separating_count,
                                   int& failed_projection_count, double& gap_max, double& gap_mean,
                                   double& gap_l2, double& slip_increment, double& slip_residual,
                                   double& friction_residual, int& active_set_flip_count,
                                   int& ierr);
// contact_state_name of state_id.
void kor_get_contact_state_name(int state_id, std::string& state_name, int& ierr);
// Pairs with active points, pairs activated, maintained and released in the
// latest assembly; largest gap residual and augmented multiplier of a pair.
void kor_get_contact_diagnostics(int& active_pair_count, int& activated_pair_count,
                                 int& maintained_pair_count, int& released_pair_count,
                                 double& max_gap_residual, double& max_aug_lambda, int& ierr);
// The contact totals of the latest assembly (work_total: of the run).
void kor_get_contact_summary(int& active_count, double& work_step, double& work_total,
                             double& max_penetration, double& force_norm, int& ierr);

} // namespace kor
