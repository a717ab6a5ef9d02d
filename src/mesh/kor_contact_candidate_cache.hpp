// kor_contact_candidate_cache: the per-pair lists of master facets that the
// facet-pair search may reuse while the facets barely move.
//
// The lists are keyed by contact-pair index, so the model database clears the
// cache whenever it allocates the pair table and when it initialises its
// storage. Module state, one instance for the process; written on the single
// thread of control only.
#pragma once

namespace kor {

// Releases every array of the cache and sets its pair count, facet count and
// its hit, miss, invalidation, store and overflow counters to 0. Cannot fail.
void contact_candidate_cache_reset();

} // namespace kor
