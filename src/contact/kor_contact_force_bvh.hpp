// kor_contact_force_bvh: the force routes of contact pairs with a large
// master surface, through the bounding-volume hierarchy or through the
// candidate lists that the cache kept from an earlier hierarchy search.
//
// Each route makes two loops over the slave facets. The weighing pass finds
// every active facet pair of a slave facet, sums their overlap weights into
// the facet's area scale and keeps the first 32 (master, gap, normal
// velocity) in the facet's active-candidate list; the hierarchy route also
// keeps every master it tested (64 per facet) and hands those lists to the
// candidate cache. The applying pass hands every active pair, with the
// facet's one area scale, to the force law: from the active list, or, where
// that list overflowed, from a second search.
//
// Threads: both loops run over the slave facets in parallel (OpenMP,
// dynamic schedule in chunks of one facet). Every iteration writes only its
// own facet's entries; the force law prepares each facet pair's contribution
// into a slot of its own, and the slots are committed on the calling thread
// in slave order after the loop, so the result does not depend on the
// number of threads and the serial twin (route_mode::serial, the same loops
// on one thread) gives it bit for bit. A failure is the first in slave
// order: facets after it are skipped, those before it are weighed and
// committed as a serial run would, its own pairs up to the failing one
// included, and after the route the error store holds that failure's code
// and message.
#pragma once

#include <cstdint>

#include "contact/kor_contact_search.hpp"

namespace kor {

// Active candidates kept per slave facet between the two passes.
inline constexpr int contact_bvh_cache_cap = 32;
// Masters tested per slave facet kept for the candidate cache.
inline constexpr int contact_bvh_broad_cap = 64;

enum class route_mode { parallel, serial };

// One facet pair of the applying pass.
struct contact_pair_apply {
  int sf = 0;
  int mf = 0;
  double gap = 0.0;
  double vn = 0.0;
  double area_scale = 1.0;
};

// The force law as the routes drive it. reserve is called once before the
// applying pass with the number of facet pairs it may hand over; prepare
// runs from any thread, once per slot, and may write only its slot; commit
// runs on the calling thread, slot after slot in slave order, and adds the
// slot's contribution to the model. A failing prepare or commit records its
// error through error_set and returns it.
class contact_pair_applier {
public:
  virtual ~contact_pair_applier() = default;
  virtual void reserve(std::int64_t slots, int& ierr) = 0;
  virtual void prepare(std::int64_t slot, const contact_pair_apply& item, int& ierr) = 0;
  virtual void commit(std::int64_t slot, int& ierr) = 0;
};

// The hierarchy route of pair over the tree built for its masters; stores
// the broad-candidate lists in the candidate cache after a weighing pass
// without error. Records the search counts and time (also after a failed
// weighing pass) and the cache use. Failures: 9000 "failed to allocate
// contact bvh weights"; those of the candidate test and of the force law.
void contact_bvh_apply_pair_forces(int pair, const contact_facet_set& set,
                                   const contact_pair_membership& members,
                                   const contact_bvh& tree, contact_pair_applier& applier,
                                   route_mode mode, int& ierr);

// The cached route: the masters of each slave facet are those the candidate
// cache lists for it, each tested again on the current geometry. Reads the
// cache only. Failures: 9000 "failed to allocate cached contact weights";
// those of the candidate test and of the force law.
void contact_cache_apply_forces(int pair, const contact_facet_set& set,
                                const contact_pair_membership& members,
                                contact_pair_applier& applier, route_mode mode, int& ierr);

} // namespace kor
