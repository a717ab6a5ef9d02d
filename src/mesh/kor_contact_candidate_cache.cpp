#include "mesh/kor_contact_candidate_cache.hpp"

namespace kor {

namespace {

// Sizes and counters of the cache. The candidate lists and the stored facet
// geometry join this struct with the search that fills them; until then the
// cache is always unallocated and its reset only zeroes what is here.
struct candidate_cache_state {
  int cache_npair = 0; // pairs the arrays are sized for, 0 = unallocated
  int cache_nf = 0;    // facets per pair the arrays are sized for
  int stat_hit_count = 0;
  int stat_miss_count = 0;
  int stat_invalid_count = 0;
  int stat_store_count = 0;
  int stat_overflow_count = 0;

  void reset() { *this = candidate_cache_state{}; }
};

candidate_cache_state& cache() {
  static candidate_cache_state state;
  return state;
}

} // namespace

void contact_candidate_cache_reset() {
  cache().reset();
}

} // namespace kor
