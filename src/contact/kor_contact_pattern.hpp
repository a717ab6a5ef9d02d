// kor_contact_pattern: the couplings contact adds to the implicit matrix
// pattern, and the pattern builder of the analyses that assemble a contact
// tangent.
//
// A facet pair's tangent only ever couples the translations of the nodes of
// its slave and master facets, and only while the pair passes the candidate
// test, whose first gate is the sphere test (the facets' bounding spheres,
// grown by the pair's search distance, touch). So the pattern holds, for
// every facet pair that passes that gate in the current geometry and shares
// no node, the translations of its facets' nodes coupled with each other:
// no element interior and no master facet out of reach enters it. The
// analyses build the pattern anew for every tangent at the geometry the
// tangent is taken at, so a pair that comes within reach during a run is in
// the pattern of the first tangent that can meet it.
#pragma once

#include "linalg/kor_assembly_csr.hpp"

namespace kor {

// Appends one group per facet pair within reach, pair after pair (those with
// an analytical master add nothing: their nodes act on their own blocks),
// slave facets ascending, masters in the hierarchy's order. Failures: those
// of the contact facet set; 4000 "failed to allocate CSR assembly row
// columns" when the storage cannot be had.
void contact_pattern_groups(assembly_dof_groups& groups, int& ierr);

// The model's pattern (assembly_build_csr_pattern) with the couplings of
// contact_pattern_groups. Failures: those of both.
void contact_build_csr_pattern(csr_matrix& kmat, int& ierr);

} // namespace kor
