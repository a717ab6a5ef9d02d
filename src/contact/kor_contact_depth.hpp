// kor_contact_depth: the depth and pass-through checks of contact: the depth
// limit of a facet pair, the explicit run's start check (the overlaps its
// first contact assembly finds, and the refusal of a slave that starts deeper
// than the limit inside the master's body) and the failure of a slave driven
// through its master in an explicit step. The gap of a pair (pair_contact_gap
// in kor_contact_geometry) makes these checks on its way; a run is stopped at
// a depth here.
//
// The start check's record is one for the process, under a lock: the gap
// may note an overlap from any thread.
#pragma once

#include "contact/kor_contact_geometry.hpp"

namespace kor {

// Half the smaller facet's size (the square root of its area): a slave point
// deeper behind the master than this is no contact of the pair.
double contact_pair_depth_limit(const contact_facet_set& set, int sf, int mf);

// The explicit run's first contact assembly opens the start check and
// closes it after: meanwhile a closed facet pair deeper than round-off is
// counted (each once) as a start overlap, and a slave deeper than the depth
// limit inside the master's solid element fails its gap (1000, the pair, the
// facets and both depths). Close returns the count, the deepest overlap and
// its contact pair. Outside the check, in an explicit step, a slave past the
// depth limit that was within it a step before at its closing speed and
// still closes fails its gap (4000, the pair, facets, depth, step and a
// penalty that would hold it).
void contact_start_overlaps_open();
int contact_start_overlaps_close(double& deepest, int& pair);
// Whether the start check is open (between contact_start_overlaps_open and
// _close).
bool contact_start_overlaps_counting();

// ---- The checks of the gap ------------------------------------------------------------

// Counts the closed pair (pair, sf, mf), depth behind its master, as a start
// overlap, each once, and keeps the deepest.
void note_start_overlap(int pair, int sf, int mf, double depth);
// Whether a slave centre depth behind master facet mf (outward normal n)
// lies inside the solid element of the facet: short of the element's reach
// behind its plane. A shell has no inside; a slave beyond the element's far
// side is the far side of a body, no overlap.
bool inside_master_element(const contact_facet_set& set, int mf, const contact_vector& n,
                           double depth);

// A slave that starts deeper behind the master than the depth limit, inside
// the master's body, is refused before the run moves (1000).
void refuse_deep_start(int pair, const contact_facet_set& set, int sf, int mf, double depth,
                       double limit, int& ierr);

// In an explicit step, a slave past the depth limit that was within it a
// step ago (by its closing speed) and still closes has been driven through
// the master: the run fails (4000) rather than let it pass. The penalty
// that would hold it takes the approach's kinetic energy (the slave facet's
// nodes and as much again behind them) besides what the pair's own penalty
// stores within the limit, over the slave's whole overlap with the masters
// it meets; the message names the master that carries most of it.
bool explicit_pair_driven_through(int pair, const contact_facet_set& set, int sf, int mf,
                                  double gap, double vn, double area, double limit, int& ierr);

// ---- A Newton correction's reach --------------------------------------------------------

// The share in (0, 1] of a correction du of the displacements (ndof) that
// carries no slave node of a facet pair, open or within the bound of its
// master, deeper behind a master facet it crosses than half the pair's depth
// limit: a body held by nothing but its inertia would otherwise be set down
// many sizes deep through its master, past where any contact sees it. 1
// where no node would be; a pair whose correction moves no node by half the
// smallest depth limit is passed without a search. Failures: those of the
// facet set (9000 "failed to allocate contact pair facets").
double contact_correction_share(const array1<double>& du, int& ierr);

} // namespace kor
