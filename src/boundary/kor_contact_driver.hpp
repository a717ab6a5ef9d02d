// kor_contact_driver: the contact force entry of the solvers.
//
// The rigid-plane, analytical and facet-pair enforcement is not built yet: a
// model without contact definitions gets a zero contact force, and a model
// that defines contact pairs or rigid planes is refused rather than run
// without its contact.
#pragma once

namespace kor {

// Clears fcontact. Failures: 9000 "contact force vector is not allocated";
// 4000 "contact enforcement is not available" for a model with contact.
void contact_apply_plane_forces(int& ierr);

} // namespace kor
