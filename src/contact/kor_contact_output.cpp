/*
 * Looks up one stored number per call from the contact arrays of the global db, for a caller that
 * names the pair. Values that assemblies produce come from db.contact_pair_state, while the
 * augmentation factor and the friction regularisation come from db.contact_pair_table. The scalar
 * getters share contact_pair_entry for their range test; the tangent force, a two-index array,
 * carries its own.
 */
#include "contact/kor_contact_output.hpp"

#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

const contact_pair_state& pair_state() {
  return db.contact_pair_state;
}

const contact_pair_table& pair_table() {
  return db.contact_pair_table;
}

} // namespace

double contact_pair_aug_lambda_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_aug_lambda, pair);
}
double contact_pair_aug_factor_value(int pair) {
  return contact_pair_entry(pair_table().contact_pair_aug_factor, pair);
}
double contact_pair_gap_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_gap_residual, pair);
}
int contact_pair_release_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_release_count, pair);
}
int contact_pair_activation_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_activation_count, pair);
}
int contact_pair_status_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_status, pair);
}
double contact_pair_fric_reg_value(int pair) {
  return contact_pair_entry(pair_table().contact_pair_friction_reg, pair);
}
double contact_pair_fric_total_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_fric_work_total, pair);
}
double contact_pair_fric_work_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_friction_work, pair);
}
double contact_pair_tangent_component(int pair, int idir) {
  const array2<double>& ft = pair_state().contact_pair_tangent_force;
  // The storage test comes first, so the extents are asked of an existing array. The row test
  // against nrow stands beside the fixed 1..3 range: with two rows stored, idir = 3 passes the
  // range but still returns 0 instead of reading past the column.
  if (!ft.has_storage() || !ft.col_in_range(pair) || idir < 1 || idir > 3 ||
      static_cast<std::size_t>(idir) > ft.nrow())
    return 0.0;
  return ft(idir, pair);
}
double contact_pair_accumulated_slip(int pair) {
  return contact_pair_entry(pair_state().contact_pair_slip, pair);
}
int contact_pair_slip_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_slip_count, pair);
}
int contact_pair_stick_value(int pair) {
  return contact_pair_entry(pair_state().contact_pair_stick_count, pair);
}

} // namespace kor
