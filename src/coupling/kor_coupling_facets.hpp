// kor_coupling_facets: the boundary facets of the mesh, the surface that the
// coupling partner sees.
//
// A facet is one face of an active solid that no other active element shares,
// or an active shell. Faces are matched by their sorted corner nodes; their
// local node order is that of the element's face table, which points outward.
#pragma once

namespace kor {

// Rebuilds the facet table from the active elements. Failures: 2000
// "unsupported element type for boundary facets", "unsupported element kind
// for boundary facets"; 9000 "failed to allocate boundary facets".
void cpl_build_facets(int& ierr);

// Releases the facet table; safe when none exists.
void cpl_finalize_facets();

int cpl_facet_count();
// Element row and face number of facet i (1-based); 0 outside the table.
int cpl_facet_element(int i);
int cpl_facet_face(int i);

} // namespace kor
