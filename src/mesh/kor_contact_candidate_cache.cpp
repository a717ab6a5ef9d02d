#include "mesh/kor_contact_candidate_cache.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kor_system.hpp"
#include "base/kor_text.hpp"

namespace kor {

namespace {

// Stored texts are the 80-character names of the pair table.
constexpr std::size_t cache_name_length = 80;
// Floor of the search-value match and the motion limit: ten times the square
// root of the smallest normal double.
constexpr double cache_tolerance = 1.4916681462400413e-153;

struct candidate_cache_state {
  int cache_npair = 0; // pairs the arrays are sized for, 0 = unallocated
  int cache_nf = 0;    // facets per pair the arrays are sized for
  bool allocated = false;
  array1<unsigned char> cache_valid;          // (npair)
  array2<int> cache_count;                    // (nf, npair)
  array2<std::int64_t> cache_start;           // (nf, npair) first entry in the pair's list
  std::vector<std::vector<int>> cache_master; // (npair) every facet's masters, facet after facet
  array2<int> cache_elem;                     // (nf, npair)
  array2<int> cache_face;                     // (nf, npair)
  array2<double> cache_center;                // (3 nf, npair)
  array2<double> cache_radius;                // (nf, npair)
  array1<double> cache_search;                // (npair)
  std::vector<long long> cache_stamp;         // (npair) the valid store's number
  std::vector<std::string> cache_slave;       // (npair) trimmed
  std::vector<std::string> cache_master_name; // (npair) trimmed
  int stat_hit_count = 0;
  int stat_miss_count = 0;
  int stat_invalid_count = 0;
  int stat_store_count = 0;
  int stat_overflow_count = 0;

  void free_arrays() {
    allocated = false;
    cache_valid.release();
    cache_count.release();
    cache_start.release();
    std::vector<std::vector<int>>().swap(cache_master);
    cache_elem.release();
    cache_face.release();
    cache_center.release();
    cache_radius.release();
    cache_search.release();
    std::vector<long long>().swap(cache_stamp);
    std::vector<std::string>().swap(cache_slave);
    std::vector<std::string>().swap(cache_master_name);
  }

  void reset() {
    free_arrays();
    cache_npair = 0;
    cache_nf = 0;
    stat_hit_count = 0;
    stat_miss_count = 0;
    stat_invalid_count = 0;
    stat_store_count = 0;
    stat_overflow_count = 0;
  }
};

// Store numbers go on across resets, so that none names two stores.
long long last_stamp = 0;

candidate_cache_state& cache() {
  static candidate_cache_state state;
  return state;
}

// Sizes the arrays for (npair, nf), keeping what is stored when the sizes
// are those of now. Sizes are taken in 64 bits; a cache that would take more
// than half the machine's memory counts as storage not obtained. The lists
// take what their masters need at each store.
bool ensure_cache(int npair, int nf) {
  candidate_cache_state& c = cache();
  if (npair < 1 || nf < 1) return false;
  if (c.allocated && npair == c.cache_npair && nf == c.cache_nf) return true;
  c.free_arrays();
  const auto np = static_cast<std::size_t>(npair);
  const auto n = static_cast<std::size_t>(nf);
  const double cells = static_cast<double>(np) * static_cast<double>(n);
  const double bytes = cells * (3 * sizeof(int) + sizeof(std::int64_t) + 4 * sizeof(double)) +
                       static_cast<double>(np) * (sizeof(double) + 1 + 2 * cache_name_length);
  if (!system_memory_allows(bytes)) return false;
  const bool obtained = array_obtain([&] {
    c.cache_valid.allocate(np, 0);
    c.cache_count.allocate(n, np, 0);
    c.cache_start.allocate(n, np, 0);
    c.cache_master.assign(np, std::vector<int>());
    c.cache_elem.allocate(n, np, 0);
    c.cache_face.allocate(n, np, 0);
    c.cache_center.allocate(3 * n, np, 0.0);
    c.cache_radius.allocate(n, np, 0.0);
    c.cache_search.allocate(np, 0.0);
    c.cache_stamp.assign(np, 0);
    c.cache_slave.assign(np, std::string());
    c.cache_master_name.assign(np, std::string());
  });
  if (!obtained) {
    c.free_arrays();
    return false;
  }
  c.allocated = true;
  c.cache_npair = npair;
  c.cache_nf = nf;
  return true;
}

// Names compare as the 80-character fields hold them, trailing blanks off.
std::string stored_name(std::string_view name) {
  return text_trim_right(text_cut(name, cache_name_length));
}

bool cache_signature_matches(int pair, int nf, const array1<int>& elem_id,
                             const array1<int>& face_id, std::string_view slave_name,
                             std::string_view master_name, double search_value) {
  const candidate_cache_state& c = cache();
  for (int f = 1; f <= nf; ++f)
    if (c.cache_elem(f, pair) != elem_id(f) || c.cache_face(f, pair) != face_id(f)) return false;
  const auto p = static_cast<std::size_t>(pair - 1);
  if (c.cache_slave[p] != stored_name(slave_name)) return false;
  if (c.cache_master_name[p] != stored_name(master_name)) return false;
  // Written as "not above" so that a NaN search value does not match.
  return std::fabs(c.cache_search(pair) - search_value) <= cache_tolerance;
}

bool cache_motion_valid(int pair, int nf, const array2<double>& center,
                        const array1<double>& radius, double search_value,
                        std::span<const unsigned char> moving) {
  const bool every = moving.size() < static_cast<std::size_t>(nf > 0 ? nf : 0);
  const candidate_cache_state& c = cache();
  const double quarter = 0.25 * (search_value > 0.0 ? search_value : 0.0);
  const double limit = quarter > cache_tolerance ? quarter : cache_tolerance;
  const double* stored = c.cache_center.col(pair);
  for (int f = 1; f <= nf; ++f) {
    if (!every && moving[static_cast<std::size_t>(f - 1)] == 0) continue;
    const double* ref = stored + 3 * (f - 1);
    double dist2 = 0.0;
    for (int d = 0; d < 3; ++d) {
      const double delta = center(d + 1, f) - ref[d];
      dist2 += delta * delta;
    }
    const double motion = std::fabs(radius(f) - c.cache_radius(f, pair)) + std::sqrt(dist2);
    if (!(motion <= limit)) return false;
  }
  return true;
}

bool cache_index_valid(int pair, int sf) {
  const candidate_cache_state& c = cache();
  return c.allocated && pair >= 1 && pair <= c.cache_npair && sf >= 1 && sf <= c.cache_nf;
}

} // namespace

bool contact_candidate_cache_try(int pair, int npair, int nf, const array1<int>& elem_id,
                                 const array1<int>& face_id, const array2<double>& center,
                                 const array1<double>& radius, std::string_view slave_name,
                                 std::string_view master_name, double search_value,
                                 std::span<const unsigned char> moving) {
  candidate_cache_state& c = cache();
  const bool ready = ensure_cache(npair, nf);
  if (!ready || pair < 1 || pair > c.cache_npair || c.cache_valid(pair) == 0) {
    ++c.stat_miss_count;
    return false;
  }
  if (!cache_signature_matches(pair, nf, elem_id, face_id, slave_name, master_name, search_value) ||
      !cache_motion_valid(pair, nf, center, radius, search_value, moving)) {
    c.cache_valid(pair) = 0;
    ++c.stat_invalid_count;
    return false;
  }
  // A hit keeps the reference geometry of the store: motion adds up from it.
  ++c.stat_hit_count;
  return true;
}

void contact_candidate_cache_store(int pair, int npair, int nf, const array1<int>& elem_id,
                                   const array1<int>& face_id, const array2<double>& center,
                                   const array1<double>& radius, std::string_view slave_name,
                                   std::string_view master_name, double search_value,
                                   std::span<const int> listed, const array1<int>& broad_count,
                                   const array2<int>& broad_master,
                                   const array1<unsigned char>& broad_overflow) {
  candidate_cache_state& c = cache();
  if (!ensure_cache(npair, nf) || pair < 1 || pair > c.cache_npair) return;
  const auto nlisted = static_cast<int>(listed.size());
  for (int k = 1; k <= nlisted; ++k) {
    if (broad_overflow(k) != 0) {
      c.cache_valid(pair) = 0;
      ++c.stat_overflow_count;
      return;
    }
  }
  const int extent = static_cast<int>(broad_master.nrow());
  // Entry k of the lists, for facets in ascending order; the others list
  // nothing.
  const auto copied = [&](int k) {
    int copy = broad_count(k);
    if (copy > contact_candidate_cache_cap) copy = contact_candidate_cache_cap;
    if (copy > extent) copy = extent;
    return copy < 0 ? 0 : copy;
  };
  std::size_t total = 0;
  for (int k = 1; k <= nlisted; ++k)
    total += static_cast<std::size_t>(copied(k));
  std::vector<int>& masters = c.cache_master[static_cast<std::size_t>(pair - 1)];
  if (!array_obtain([&] { masters.resize(total); })) {
    // Without room the pair keeps taking the hierarchy.
    c.cache_valid(pair) = 0;
    return;
  }
  std::size_t at = 0;
  int k = 1;
  for (int sf = 1; sf <= nf; ++sf) {
    int copy = 0;
    const bool has_list = k <= nlisted && listed[static_cast<std::size_t>(k - 1)] == sf;
    if (has_list) copy = copied(k);
    c.cache_count(sf, pair) = copy;
    c.cache_start(sf, pair) = static_cast<std::int64_t>(at);
    for (int item = 1; item <= copy; ++item)
      masters[at++] = broad_master(item, k);
    if (has_list) ++k;
    c.cache_elem(sf, pair) = elem_id(sf);
    c.cache_face(sf, pair) = face_id(sf);
    for (int d = 1; d <= 3; ++d)
      c.cache_center(3 * (sf - 1) + d, pair) = center(d, sf);
    c.cache_radius(sf, pair) = radius(sf);
  }
  const auto p = static_cast<std::size_t>(pair - 1);
  c.cache_slave[p] = stored_name(slave_name);
  c.cache_master_name[p] = stored_name(master_name);
  c.cache_search(pair) = search_value;
  c.cache_valid(pair) = 1;
  c.cache_stamp[p] = ++last_stamp;
  ++c.stat_store_count;
}

int contact_candidate_cache_count(int pair, int sf) {
  const candidate_cache_state& c = cache();
  if (!cache_index_valid(pair, sf) || c.cache_valid(pair) == 0) return 0;
  return c.cache_count(sf, pair);
}

std::span<const int> contact_candidate_cache_masters(int pair, int sf) {
  const int n = contact_candidate_cache_count(pair, sf);
  if (n <= 0) return {};
  const candidate_cache_state& c = cache();
  return {c.cache_master[static_cast<std::size_t>(pair - 1)].data() +
              static_cast<std::size_t>(c.cache_start(sf, pair)),
          static_cast<std::size_t>(n)};
}

int contact_candidate_cache_master(int pair, int sf, int item) {
  const std::span<const int> listed = contact_candidate_cache_masters(pair, sf);
  if (item < 1 || static_cast<std::size_t>(item) > listed.size()) return 0;
  return listed[static_cast<std::size_t>(item - 1)];
}

long long contact_candidate_cache_stamp(int pair) {
  const candidate_cache_state& c = cache();
  if (!c.allocated || pair < 1 || pair > c.cache_npair || c.cache_valid(pair) == 0) return 0;
  return c.cache_stamp[static_cast<std::size_t>(pair - 1)];
}

void contact_candidate_cache_stats(int& hit_count, int& miss_count, int& invalid_count,
                                   int& store_count, int& overflow_count) {
  const candidate_cache_state& c = cache();
  hit_count = c.stat_hit_count;
  miss_count = c.stat_miss_count;
  invalid_count = c.stat_invalid_count;
  store_count = c.stat_store_count;
  overflow_count = c.stat_overflow_count;
}

void contact_candidate_cache_reset() {
  cache().reset();
}

} // namespace kor
