// kor_contact_model_facets: the upkeep of the model's contact facet set
// between assemblies. The set holds the boundary facets some pair names (no
// other facet can touch anything), in table order; its topology stands while
// the facet table and the element activity it was built from do. Each
// assembly marks the nodes of the model's boundary facets that moved since
// the last one (their translations and velocities, by bits), checks every
// facet on them for collapse at once, and measures a moved facet of the set
// when a route reads it (the same bits whenever that comes). It keeps each
// pair's membership of the set, and for each pair the node positions at the
// candidate cache's last store, which bound how far any facet can have moved
// since: while they hold the cached lists, no master needs measuring to tell.
//
// One kept set serves the whole model, written by the thread of control
// between parallel loops only.
#pragma once

#include <span>

#include "contact/kor_contact_geometry.hpp"
#include "contact/kor_contact_search.hpp"

namespace kor {

// Rebuilds the boundary facets of the active elements and fills set with
// their current geometry, centres and radii. A model without boundary facets
// gives nf = 0 and no arrays. Failures: those of the facet table and its
// export, passed up unchanged; 9000 "failed to allocate contact pair facets".
// After a failure the set is released.
void contact_facet_set_build(contact_facet_set& set, int& ierr);
// The same, reporting a failed allocation with the caller's own message.
void contact_facet_set_build(contact_facet_set& set, const char* alloc_message, int& ierr);
// The model's contact facets for this assembly: the facets some pair names
// (boundary_nf counts all of the model's), taken as above when the facet
// table or the element activity changed since (a deletion, a new model:
// every facet of the model is measured then, and a crushed one fails as
// above), else the set of the last assembly with its geometry, centres,
// radii and motion brought up to date in place. Failures as above, with
// alloc_message for a failed allocation; the set is then released.
const contact_facet_set& contact_model_facet_set(const char* alloc_message, int& ierr);
// The membership of pair's facets in set: for the kept model set the one
// built at the first ask since the set was built (it depends on the topology
// and the pair's targets only), else built now. false when the storage
// cannot be had.
bool contact_pair_membership_of(int pair, const contact_facet_set& set,
                                contact_pair_membership& members);
// Frees the kept set (the next assembly builds it again).
void contact_model_facet_set_reset();
// Fills dnod with each facet node's displacement since the implicit
// increment's start and sets has_motion, while an implicit trial holds that
// reference; otherwise has_motion is false (sliding is then measured by the
// velocities).
void contact_facet_set_motion(contact_facet_set& set);

// The kept set brought up to date as contact_model_facet_set does, but its
// moved facets left stale until a route asks for them (below): a few slaves
// on a large master surface cost what their candidates cost.
const contact_facet_set& contact_model_facet_set_stale(const char* alloc_message, int& ierr);
// Every stale facet of set measured, where set is the kept one (else
// nothing). Failure: a moved facet that collapsed (as the build's).
void contact_measure_stale_facets(const contact_facet_set& set, int& ierr);
// The slaves of pair and the masters the candidate cache lists for them,
// measured where stale: all the cached route reads. Failure as above.
void contact_measure_cached_candidates(int pair, const contact_facet_set& set,
                                       const contact_pair_membership& members, int& ierr);
// The facet motion the candidate cache's test of pair is to weigh on set:
// while the kept set has stale facets and the node positions of the cache's
// last store prove that no facet moved a quarter of reach since, a zero per
// facet (nothing measured); otherwise every stale facet is measured and the
// span is empty (the test weighs the measured motion). Failure as above.
std::span<const unsigned char> contact_cache_facet_motion(int pair, const contact_facet_set& set,
                                                          double reach, int& ierr);
// After a hierarchy route of pair on the kept set: the node positions of the
// candidate cache's store, if it stored.
void contact_keep_cache_reference(int pair, const contact_facet_set& set);

} // namespace kor
