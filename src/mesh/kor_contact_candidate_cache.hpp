// kor_contact_candidate_cache: the per-pair lists of master facets that the
// facet-pair search may reuse while the facets barely move.
//
// For every contact pair and every facet of the pair's facet set the cache
// keeps up to 256 masters that the hierarchy found for that facet as a slave
// (each list as long as its masters: a few slaves over a large surface may
// meet some hundred each),
// with the signature of the set (element ids, face numbers, target names,
// reach) and its geometry (centres, radii) when stored. A lookup reuses them
// while the signature matches and no facet has moved (centre distance plus
// radius change since the store) by more than a quarter of the reach: the
// distance the stored lists reach beyond the touching candidates (the pair's
// search distance, or without one a reach from its facet sizes). The
// search_value arguments carry it.
//
// The lists are keyed by contact-pair index, so the model database clears the
// cache whenever it allocates the pair table and when it initialises its
// storage. Module state, one instance for the process. Lookups, stores and
// resets run on the single thread of control; the two readers may run from
// the parallel loops while none of those does. Nothing here fails: without
// storage every lookup misses and every store is dropped, so the pairs keep
// taking the hierarchy.
#pragma once

#include <span>
#include <string_view>

#include "base/kor_array.hpp"

namespace kor {

// Masters kept at most per pair and slave facet.
inline constexpr int contact_candidate_cache_cap = 256;

// True when the lists stored for pair may serve this assembly: counts a hit;
// a miss when there is nothing to reuse (no storage, pair outside 1..npair,
// pair not stored); an invalidation when the stored signature or geometry no
// longer holds. A call with another npair or nf drops every pair's lists.
// Where moving is given, the motion of facet f counts only while
// moving[f - 1] != 0 (a facet whose geometry nobody keeps up to date).
bool contact_candidate_cache_try(int pair, int npair, int nf, const array1<int>& elem_id,
                                 const array1<int>& face_id, const array2<double>& center,
                                 const array1<double>& radius, std::string_view slave_name,
                                 std::string_view master_name, double search_value,
                                 std::span<const unsigned char> moving = {});

// Stores the broad-candidate lists with the signature and geometry of the
// set: entry k of broad_count, broad_master (capacity by entries) and
// broad_overflow belongs to facet listed[k - 1] (ascending); the other facets
// list no master. A list that overflowed invalidates the pair instead
// (counted as an overflow). A pair outside 1..npair stores and counts
// nothing.
void contact_candidate_cache_store(int pair, int npair, int nf, const array1<int>& elem_id,
                                   const array1<int>& face_id, const array2<double>& center,
                                   const array1<double>& radius, std::string_view slave_name,
                                   std::string_view master_name, double search_value,
                                   std::span<const int> listed, const array1<int>& broad_count,
                                   const array2<int>& broad_master,
                                   const array1<unsigned char>& broad_overflow);

// Masters listed for slave facet sf of a valid pair; 0 outside the table.
int contact_candidate_cache_count(int pair, int sf);
// The item-th of them; 0 outside the table or the list.
int contact_candidate_cache_master(int pair, int sf, int item);
// All of them, in list order (empty where count is 0): a route reads a
// slave's list at once instead of asking item by item. Valid until the
// pair's next store or reset.
std::span<const int> contact_candidate_cache_masters(int pair, int sf);

// A number that names the pair's valid store (a new number at every store,
// never used again in the process), 0 while the pair has none: a caller
// that kept the model's state at a store knows by it that the cache's
// reference geometry is still that state.
long long contact_candidate_cache_stamp(int pair);

void contact_candidate_cache_stats(int& hit_count, int& miss_count, int& invalid_count,
                                   int& store_count, int& overflow_count);

// Releases every array of the cache and sets its pair count, facet count and
// its hit, miss, invalidation, store and overflow counters to 0. Cannot fail.
void contact_candidate_cache_reset();

} // namespace kor
