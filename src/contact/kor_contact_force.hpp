// kor_contact_force: the facet side of a contact force assembly: the contact
// facet set a pair assembly works on and the area scale of the two-pass
// weighting of one slave facet.
//
// Every route visits a slave facet in two passes: a weighing pass sums the
// overlap weights of its active candidate masters (contact_pair_candidate),
// then, when that total is above contact_tiny, an applying pass commits every
// active candidate with its own gap and the one area scale of the slave
// facet. The scale never exceeds 1: where the projections of overlapping
// masters add up to more than the slave facet (near master edges and
// corners), all of its contributions shrink so that they cover its area once.
#pragma once

#include "contact/kor_contact_geometry.hpp"

namespace kor {

// Rebuilds the boundary facets of the active elements and fills set with
// their current geometry, centres and radii. A model without boundary facets
// gives nf = 0 and no arrays. Failures: those of the facet table and its
// export, passed up unchanged; 9000 "failed to allocate contact pair facets".
// After a failure the set is released.
void contact_facet_set_build(contact_facet_set& set, int& ierr);

// slave_area / total_weight when total_weight > slave_area > contact_tiny,
// else 1.
double contact_area_scale(double slave_area, double total_weight);

} // namespace kor
