// kor_contact_search: the candidate test of one slave and one master facet of
// a contact pair, the question every search route ends in.
//
// The tests run cheapest first, so that a rejected pair costs no normal or
// overlap: the facets differ, lie on the pair's slave and master targets,
// their bounding spheres (grown by the search distance) touch, they share no
// node (facets of one body meeting at a node or edge never pair), and, where
// the slave surface item states a side ("SPOS", "SNEG"), the master centre
// lies on that side of the slave facet or in its plane. Only then are the gap
// and the overlap weight measured (pair_contact_gap). Reads the set and the
// database only; safe in the parallel loops over slave facets.
#pragma once

#include "contact/kor_contact_geometry.hpp"

namespace kor {

// Side tolerance of the slave-side test: the square root of contact_tiny.
inline constexpr double contact_side_tolerance = 1.4916681462400413e-154;

// gap, vn and pair_weight of slave sf on master mf of contact pair `pair`,
// active when gap < 0 and pair_weight > contact_tiny. A rejected pair, also a
// pair number outside the pair table: inactive, all 0, ierr 0. Failures of
// the gap (5000) pass up with active false and pair_weight 0.
void contact_pair_candidate(int pair, const contact_facet_set& set, int sf, int mf, double& gap,
                            double& vn, double& pair_weight, bool& active, int& ierr);

} // namespace kor
