/*
 * Serves the solvers' contact force and tangent calls for models without contact, and answers any
 * model with contact pairs or planes with an error. Both entries decide by the same test on the
 * database counts.
 */
#include "contact/kor_contact_driver.hpp"

#include "base/kor_error.hpp"
#include "contact/kor_contact_status.hpp"
#include "mesh/kor_database_state.hpp"
#include "linalg/kor_sparse_csr.hpp"

namespace kor {

namespace {

// Rigid planes or contact pairs: enforcement that is not built yet.
bool model_has_contact() {
  return db.ncontact_pair > 0 || db.ncontact_plane > 0;
}

} // namespace

void contact_apply_plane_forces(int& ierr) {
  array1<double>& fcontact = db.global_vectors.fcontact;
  if (!fcontact.has_storage()) {
    error_set(kor_err_internal, "contact force vector is not allocated", ierr);
    return;
  }
  // Zeroed before the contact test, so a refused model is left with no forces from an earlier
  // call.
  for (int i = 1; i <= db.ndof; ++i)
    fcontact(i) = 0.0;
  contact_reset_status();
  if (model_has_contact()) {
    error_set(kor_err_solver, "contact enforcement is not available", ierr);
    return;
  }
  contact_finalize_status();
  ierr = kor_success;
}

void contact_apply_plane_tangent(csr_matrix& /*matrix*/, double /*velocity_scale*/, int& ierr) {
  if (model_has_contact()) {
    error_set(kor_err_solver, "contact enforcement is not available", ierr);
    return;
  }
  ierr = kor_success;
}

} // namespace kor
