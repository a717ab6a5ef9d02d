// kor_element_internal_force: the global internal-force vector for the
// current displacements.
//
// Stand-in until the element kernels land: small-strain linear elastic
// eight-node hexahedra (C3D8, full 2x2x2 integration) only; any other active
// element type is refused, so that no run goes on with a force missing.
#pragma once

namespace kor {

// Clears fint and adds every active element's B^T sigma over its integration
// points. Failures: 9000 "internal force vector is not allocated"; 2000
// "internal force is not available for element type <type>"; 3000 "element
// has invalid material index"; 2000 "solid element has non-positive Jacobian".
void element_compute_internal_force(int& ierr);
// dt is the time increment the material updates get; the elastic stand-in
// does not need it.
void element_compute_internal_force(int& ierr, double dt);

} // namespace kor
