// kor_contact_output: the per-pair contact values the results writer reads
// for the contact table, one value per call.
//
// Each returns the stored entry of the pair exactly as stored (no clamping),
// or 0 when its array does not exist or the pair lies outside the array's own
// extent. Read only; none can fail. Rigid contact planes have no pair number
// and no values here.
#pragma once

#include "base/kor_array.hpp"

namespace kor {

// Entry pair of a per-pair array, 0 where the array does not exist or ends
// before the pair: the range is the array's own, not ncontact_pair (the two
// agree once the pairs are allocated), so a value never reads past its array.
template <class T> T contact_pair_entry(const array1<T>& values, int pair) {
  return values.has_storage() && values.in_range(pair) ? values(pair) : T(0);
}

double contact_pair_aug_lambda_value(int pair); // augmented multiplier
double contact_pair_aug_factor_value(int pair); // augmentation factor, negative kept
double contact_pair_gap_value(int pair);        // deepest penetration, latest assembly
int contact_pair_release_value(int pair);       // releases over the run
int contact_pair_activation_value(int pair);    // activations over the run
int contact_pair_status_value(int pair);        // 0 open, 1 activated, 2 maintained, 3 released
double contact_pair_fric_reg_value(int pair);   // friction regularisation
double contact_pair_fric_total_value(int pair); // friction work over the run
double contact_pair_fric_work_value(int pair);  // friction work, latest assembly
// Component idir (1 x, 2 y, 3 z) of the pair's summed friction force of the
// latest assembly; 0 also for idir outside 1..3.
double contact_pair_tangent_component(int pair, int idir);
double contact_pair_accumulated_slip(int pair); // slip over the run
int contact_pair_slip_value(int pair);          // slipping points, latest assembly
int contact_pair_stick_value(int pair);         // sticking points, latest assembly

} // namespace kor
