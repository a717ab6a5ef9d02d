// kor_contact_driver: the contact force and tangent entries of the solvers.
//
// The rigid-plane, analytical and facet-pair enforcement is not built yet: a
// model without contact definitions gets a zero contact force, and a model
// that defines contact pairs or rigid planes is refused rather than run
// without its contact.
#pragma once

namespace kor {

struct csr_matrix;

// Clears fcontact. Failures: 9000 "contact force vector is not allocated";
// 4000 "contact enforcement is not available" for a model with contact.
void contact_apply_plane_forces(int& ierr);

// Adds the contact tangent (damping parts times velocity_scale) to matrix:
// nothing for a model without contact. Failure: 4000 "contact enforcement is
// not available" for a model with contact, matrix unchanged.
void contact_apply_plane_tangent(csr_matrix& matrix, double velocity_scale, int& ierr);

} // namespace kor
