#include "mesh/kor_contact_history.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <omp.h>

#include "base/kor_error.hpp"
#include "base/kor_parallel.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr int history_min_capacity = 16;
constexpr std::int64_t history_max_capacity = std::numeric_limits<int>::max();

// One facet pair of the index: its key, the first and last slot of its
// chain (0 head = an empty table entry) and its slot count. 32 bytes, so
// that no entry spans two cache lines.
struct alignas(32) facet_group {
  int key[5];
  int head;
  int tail;
  int count;
  // Whether the chain is every slot from head to tail, as the slots a store
  // appends for a facet pair's points at once are.
  bool side_by_side() const { return count == tail - head + 1; }
};
static_assert(sizeof(facet_group) == 32);

constexpr std::size_t index_min_table = 32;

// Open-addressing table over the facet-pair keys and, per slot, the next slot
// of the same facet pair. The table is sized by the facet pairs, at most half
// full, so that it stays in the caches between contact steps (a store holds
// many slots a facet pair); next is sized when the store grows, so indexing a
// slot allocates only where a new facet pair fills the table.
struct history_index {
  std::vector<facet_group> table; // power-of-two size, more than twice the groups
  std::vector<int> next;          // (capacity + 1), next[slot], 0 = end of chain
  int indexed = 0;                // slots 1..indexed are in the index
  std::size_t groups = 0;         // facet pairs in the table

  void clear() {
    std::fill(table.begin(), table.end(), facet_group{});
    indexed = 0;
    groups = 0;
  }
};

// Friction run values and slot contents at the begin of a trial. Keys of the
// slots in use never change, so only the values are kept.
struct history_trial {
  bool open = false;
  int count = 0;
  std::vector<int> status;
  std::vector<double> tangent; // 3 per slot
  std::vector<double> slip;
  std::vector<double> work;
  bool pair_present = false;
  std::vector<double> pair_slip;
  std::vector<double> pair_fric_work_total;
  double friction_work_total = 0.0;
  // Per slot of the trial's start, 1 once a read of the trial found its
  // facet pair's points other than those stored: the pair's stored force is
  // spread over its points for the rest of the trial (see spread_in_trial).
  std::vector<std::uint8_t> spread;

  void drop() { *this = history_trial{}; }
};

struct history_state {
  contact_history_data data;
  history_index index;
  history_trial trial;
  // Displacements of the last committed state: friction in an implicit
  // increment slides from there.
  std::vector<double> reference;
  bool has_reference = false;
};

void take_reference(history_state& st) {
  const array1<double>& u = db.global_vectors.u;
  st.has_reference = array_obtain([&] { st.reference.assign(u.data(), u.data() + u.size()); });
  if (!st.has_reference) st.reference.clear();
}

history_state& state() {
  static history_state s;
  return s;
}

std::uint64_t facet_hash(const int k[5]) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 5; ++i) {
    h ^= static_cast<std::uint32_t>(k[i]);
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
  }
  return h;
}

bool same_facet(const int a[5], const int b[5]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3] && a[4] == b[4];
}

void slot_facet(const contact_history_data& h, int s, int k[5]) {
  k[0] = h.hist_pair(s);
  k[1] = h.hist_slave_elem(s);
  k[2] = h.hist_slave_face(s);
  k[3] = h.hist_master_elem(s);
  k[4] = h.hist_master_face(s);
}

// The table entry of the facet pair: its group, or the empty entry where it
// would go. The table is never full (more than twice the groups).
std::size_t group_position(const history_index& ix, const int k[5]) {
  const std::size_t mask = ix.table.size() - 1;
  std::size_t i = static_cast<std::size_t>(facet_hash(k)) & mask;
  while (ix.table[i].head != 0 && !same_facet(ix.table[i].key, k))
    i = (i + 1) & mask;
  return i;
}

facet_group& find_group(history_index& ix, const int k[5]) {
  return ix.table[group_position(ix, k)];
}

// The table at twice its size, its groups rehashed; false, the index as it
// was, when the storage cannot be had.
bool grow_table(history_index& ix) {
  std::vector<facet_group> larger;
  if (!array_obtain([&] { larger.assign(2 * ix.table.size(), facet_group{}); })) return false;
  const std::size_t mask = larger.size() - 1;
  for (const facet_group& g : ix.table) {
    if (g.head == 0) continue;
    std::size_t i = static_cast<std::size_t>(facet_hash(g.key)) & mask;
    while (larger[i].head != 0)
      i = (i + 1) & mask;
    larger[i] = g;
  }
  ix.table = std::move(larger);
  return true;
}

// Takes the slots stored since the last lookup into the index; false when the
// index has no room for them (slots written around ensure_history_capacity,
// or a table that cannot grow), and the callers then scan the slots. The
// slots taken in before a failure stay indexed.
bool index_catch_up() {
  history_state& st = state();
  const contact_history_data& h = st.data;
  history_index& ix = st.index;
  if (ix.table.empty()) return false;
  if (h.hist_count < ix.indexed) ix.clear();
  if (h.hist_count == ix.indexed) return true;
  if (ix.next.size() < static_cast<std::size_t>(h.hist_count) + 1) return false;
  for (int s = ix.indexed + 1; s <= h.hist_count; ++s) {
    int k[5];
    slot_facet(h, s, k);
    std::size_t at = group_position(ix, k);
    if (ix.table[at].head == 0) {
      if (2 * (ix.groups + 1) >= ix.table.size()) {
        // The table moves only outside parallel regions, where no other
        // thread can be reading it; until then lookups scan the slots.
        if (omp_in_parallel() || !grow_table(ix)) return false;
        at = group_position(ix, k);
      }
      facet_group& g = ix.table[at];
      std::copy(k, k + 5, g.key);
      g.head = s;
      ++ix.groups;
    } else {
      ix.next[static_cast<std::size_t>(ix.table[at].tail)] = s;
    }
    ix.table[at].tail = s;
    ++ix.table[at].count;
    ix.next[static_cast<std::size_t>(s)] = 0;
    ix.indexed = s;
  }
  return true;
}

// First slot of the facet pair's chain, 0 when none.
int facet_head(const int k[5]) {
  facet_group& g = find_group(state().index, k);
  return g.head;
}

int next_slot(int s) {
  return state().index.next[static_cast<std::size_t>(s)];
}

// The lowest slot holding the key, 0 when none.
int find_history_slot(int pair, int selem, int sface, int melem, int mface, int point_id) {
  const contact_history_data& h = state().data;
  if (h.hist_capacity == 0) return 0;
  const int k[5] = {pair, selem, sface, melem, mface};
  if (index_catch_up()) {
    for (int s = facet_head(k); s != 0; s = next_slot(s))
      if (h.hist_point(s) == point_id) return s;
    return 0;
  }
  for (int s = 1; s <= h.hist_count; ++s) {
    int q[5];
    slot_facet(h, s, q);
    if (same_facet(q, k) && h.hist_point(s) == point_id) return s;
  }
  return 0;
}

// Slots 1..count of the store copied into the larger arrays of fresh; the rest
// of fresh stays zero.
void copy_history_arrays(const contact_history_data& from, contact_history_data& to) {
  const auto n = static_cast<std::size_t>(from.hist_count);
  if (n == 0 || from.hist_capacity == 0) return;
  std::copy_n(from.hist_pair.data(), n, to.hist_pair.data());
  std::copy_n(from.hist_slave_elem.data(), n, to.hist_slave_elem.data());
  std::copy_n(from.hist_slave_face.data(), n, to.hist_slave_face.data());
  std::copy_n(from.hist_master_elem.data(), n, to.hist_master_elem.data());
  std::copy_n(from.hist_master_face.data(), n, to.hist_master_face.data());
  std::copy_n(from.hist_point.data(), n, to.hist_point.data());
  std::copy_n(from.hist_status.data(), n, to.hist_status.data());
  std::copy_n(from.hist_tangent.data(), 3 * n, to.hist_tangent.data());
  std::copy_n(from.hist_slip.data(), n, to.hist_slip.data());
  std::copy_n(from.hist_work_total.data(), n, to.hist_work_total.data());
}

// Zeroes every field of slots first..last.
void zero_slots(contact_history_data& h, int first, int last) {
  for (int s = first; s <= last; ++s) {
    h.hist_pair(s) = 0;
    h.hist_slave_elem(s) = 0;
    h.hist_slave_face(s) = 0;
    h.hist_master_elem(s) = 0;
    h.hist_master_face(s) = 0;
    h.hist_point(s) = 0;
    h.hist_status(s) = contact_hist_open;
    h.hist_tangent(1, s) = 0.0;
    h.hist_tangent(2, s) = 0.0;
    h.hist_tangent(3, s) = 0.0;
    h.hist_slip(s) = 0.0;
    h.hist_work_total(s) = 0.0;
  }
}

// New zero-filled arrays and index of the new capacity, the slots in use
// copied, then made the store's; false with the store untouched when any
// storage cannot be had.
bool grow_history_arrays(int new_capacity) {
  history_state& st = state();
  contact_history_data fresh;
  history_index ix;
  // Room for the facet pairs indexed so far; the index is built anew.
  std::size_t table_size = index_min_table;
  while (2 * (st.index.groups + 1) >= table_size)
    table_size *= 2;
  const auto n = static_cast<std::size_t>(new_capacity);
  const bool ok = array_obtain([&] {
    fresh.hist_pair.allocate(n, 0);
    fresh.hist_slave_elem.allocate(n, 0);
    fresh.hist_slave_face.allocate(n, 0);
    fresh.hist_master_elem.allocate(n, 0);
    fresh.hist_master_face.allocate(n, 0);
    fresh.hist_point.allocate(n, 0);
    fresh.hist_status.allocate(n, contact_hist_open);
    fresh.hist_tangent.allocate(3, n, 0.0);
    fresh.hist_slip.allocate(n, 0.0);
    fresh.hist_work_total.allocate(n, 0.0);
    ix.table.assign(table_size, facet_group{});
    ix.next.assign(n + 1, 0);
  });
  if (!ok) return false;
  copy_history_arrays(st.data, fresh);
  fresh.hist_count = st.data.hist_count;
  fresh.hist_capacity = new_capacity;
  st.data = std::move(fresh);
  st.index = std::move(ix);
  return true;
}

// The length of a friction vector.
double norm3(double x, double y, double z) {
  return std::sqrt(x * x + y * y + z * z);
}

} // namespace

contact_history_data& contact_history() {
  return state().data;
}

void ensure_history_capacity(std::int64_t required, int& ierr) {
  contact_history_data& h = state().data;
  if (required <= h.hist_capacity) {
    ierr = 0;
    return;
  }
  // Doubling stops at the 32-bit limit of the counters; beyond it there is
  // nothing to grow to.
  std::int64_t capacity = std::max<std::int64_t>(required, 2 * std::int64_t{h.hist_capacity});
  capacity = std::max<std::int64_t>(capacity, history_min_capacity);
  if (required > history_max_capacity) {
    error_set(kor_err_internal, "failed to allocate contact friction history", ierr);
    return;
  }
  capacity = std::min(capacity, history_max_capacity);
  if (!grow_history_arrays(static_cast<int>(capacity))) {
    error_set(kor_err_internal, "failed to allocate contact friction history", ierr);
    return;
  }
  ierr = 0;
}

namespace {

// Slot s takes a store: its tangent replaced, the positive slip and work
// added, its status set.
void put_point(contact_history_data& h, int s, const double* t, double slip, double work,
               bool sliding) {
  h.hist_tangent(1, s) = t[0];
  h.hist_tangent(2, s) = t[1];
  h.hist_tangent(3, s) = t[2];
  // Written out so that a NaN increment adds nothing.
  h.hist_slip(s) += slip > 0.0 ? slip : 0.0;
  h.hist_work_total(s) += work > 0.0 ? work : 0.0;
  h.hist_status(s) = sliding ? contact_hist_slip : contact_hist_stick;
}

} // namespace

void contact_history_store(int pair, int selem, int sface, int melem, int mface, int point_id,
                           const double tangent[3], double slip_delta, double work_value,
                           bool sliding, int& ierr) {
  contact_history_data& h = state().data;
  int slot = find_history_slot(pair, selem, sface, melem, mface, point_id);
  if (slot == 0) {
    ensure_history_capacity(std::int64_t{h.hist_count} + 1, ierr);
    if (ierr != 0) return;
    slot = ++h.hist_count;
    h.hist_pair(slot) = pair;
    h.hist_slave_elem(slot) = selem;
    h.hist_slave_face(slot) = sface;
    h.hist_master_elem(slot) = melem;
    h.hist_master_face(slot) = mface;
    h.hist_point(slot) = point_id;
  }
  put_point(h, slot, tangent, slip_delta, work_value, sliding);
  ierr = 0;
}

namespace {

// Whether the index holds every slot, so that reads may walk it at once.
bool index_complete(const history_state& st) {
  return !st.index.table.empty() && st.index.indexed == st.data.hist_count;
}

// add(s) for every slot of the group's chain, in slot order; a chain side by
// side is counted through, without waiting on next for each slot.
template <class Add>
void for_each_group_slot(const history_index& ix, const facet_group& g, Add&& add) {
  if (g.head == 0) return;
  if (g.side_by_side()) {
    for (int s = g.head; s <= g.tail; ++s)
      add(s);
    return;
  }
  for (int s = g.head; s != 0; s = ix.next[static_cast<std::size_t>(s)])
    add(s);
}

// add(s) for every slot of facet pair k, in slot order: through the index
// when indexed (it holds every slot), else by a scan of the slots. Reads
// only, so threads may walk at once.
template <class Add> void for_each_facet_slot(const int k[5], bool indexed, Add&& add) {
  const history_state& st = state();
  const contact_history_data& h = st.data;
  if (indexed) {
    for_each_group_slot(st.index, st.index.table[group_position(st.index, k)], add);
    return;
  }
  for (int s = 1; s <= h.hist_count; ++s) {
    int q[5];
    slot_facet(h, s, q);
    if (same_facet(q, k)) add(s);
  }
}

// A facet pair whose overlap is fanned into other points than its last
// store had (a corner of one facet crossing an edge of the other adds or
// removes a fan triangle) takes its stored force spread over the points it
// has; the points stored are taken as they are only where they are the
// same. Within a trial, whose iterates may lie either side of such a
// crossing, that choice would flip the pair's friction between the two
// distributions of one stored force, a jump of the residual Newton cannot
// close: once a read of the trial finds other points, the pair is spread
// until the trial ends, also where its points are the same again.
bool spread_in_trial(int s) {
  const history_trial& t = state().trial;
  return t.open && s >= 1 && s <= t.count && t.spread[static_cast<std::size_t>(s - 1)] != 0;
}

// Marks the facet pair's slots of the trial's start as spread. Each facet
// pair is read by one thread at a time, so its marks are its own.
template <class Walk> void mark_spread_in_trial(Walk&& walk) {
  history_trial& t = state().trial;
  if (!t.open) return;
  walk([&](int s) {
    if (s >= 1 && s <= t.count) t.spread[static_cast<std::size_t>(s - 1)] = 1;
  });
}

} // namespace

void contact_history_sum(int pair, int selem, int sface, int melem, int mface, double tangent[3]) {
  tangent[0] = tangent[1] = tangent[2] = 0.0;
  const contact_history_data& h = state().data;
  if (h.hist_capacity == 0) return;
  const int k[5] = {pair, selem, sface, melem, mface};
  for_each_facet_slot(k, index_catch_up(), [&](int s) {
    tangent[0] += h.hist_tangent(1, s);
    tangent[1] += h.hist_tangent(2, s);
    tangent[2] += h.hist_tangent(3, s);
  });
}

void contact_history_sum_start(int pair, int selem, int sface, int melem, int mface,
                               double tangent[3]) {
  tangent[0] = tangent[1] = tangent[2] = 0.0;
  const history_state& st = state();
  const contact_history_data& h = st.data;
  if (h.hist_capacity == 0) return;
  const history_trial& t = st.trial;
  const int k[5] = {pair, selem, sface, melem, mface};
  for_each_facet_slot(k, index_complete(st), [&](int s) {
    if (!t.open) {
      tangent[0] += h.hist_tangent(1, s);
      tangent[1] += h.hist_tangent(2, s);
      tangent[2] += h.hist_tangent(3, s);
    } else if (s <= t.count) {
      const double* v = t.tangent.data() + 3 * static_cast<std::size_t>(s - 1);
      tangent[0] += v[0];
      tangent[1] += v[1];
      tangent[2] += v[2];
    }
  });
}

namespace {

// Asks for the lines of the group's slots that a read of its points and a
// store into them touch, all at once rather than as the walk reaches them
// (slots side by side line by line, else slot by slot). The values stored
// are asked for owned: the reading thread stores them next, and a line read
// first and owned later costs two transfers from the thread that stored it
// last.
void prefetch_group(const history_state& st, const facet_group& g) {
  const contact_history_data& h = st.data;
  if (g.head == 0) return;
  if (!g.side_by_side()) {
    for (int s = g.head; s != 0; s = st.index.next[static_cast<std::size_t>(s)]) {
      __builtin_prefetch(&h.hist_point(s), 0);
      __builtin_prefetch(&h.hist_status(s), 1);
      __builtin_prefetch(&h.hist_tangent(1, s), 1);
      __builtin_prefetch(&h.hist_slip(s), 1);
      __builtin_prefetch(&h.hist_work_total(s), 1);
    }
    return;
  }
  const auto count = static_cast<std::size_t>(g.count);
  prefetch_lines(&h.hist_point(g.head), count * sizeof(int));
  prefetch_lines(&h.hist_status(g.head), count * sizeof(int), true);
  prefetch_lines(&h.hist_tangent(1, g.head), 3 * count * sizeof(double), true);
  prefetch_lines(&h.hist_slip(g.head), count * sizeof(double), true);
  prefetch_lines(&h.hist_work_total(g.head), count * sizeof(double), true);
}

// What a read of a facet pair's points 1..n gathers from its slots, one
// slot (its tangent v, status and point q) at a time: the stored tangents
// and their sum over every slot (in sum once done).
struct point_reader {
  int n;
  double* tangents;
  double* sum;
  // The sum runs here, not in sum, which the stored tangents might alias:
  // kept in registers, its additions wait for no store.
  double total[3] = {0.0, 0.0, 0.0};
  int stored = 0;
  bool exact = true;
  point_reader(int n_in, double* tangents_in, double* sum_in)
      : n(n_in), tangents(tangents_in), sum(sum_in) {
    sum[0] = sum[1] = sum[2] = 0.0;
    for (int k = 0; k < 3 * n; ++k)
      tangents[k] = 0.0;
  }
  void take(const double* v, int status, int q) {
    for (int d = 0; d < 3; ++d)
      total[d] += v[d];
    if (status == contact_hist_open) return;
    ++stored;
    if (q < 1 || q > n) {
      exact = false;
      return;
    }
    double* out = tangents + 3 * static_cast<std::ptrdiff_t>(q - 1);
    for (int d = 0; d < 3; ++d)
      out[d] = v[d];
  }
  // The sum written out; whether the points stored are exactly 1..n.
  // Duplicates (a restart file's) count twice and so fail the match.
  bool done() {
    std::copy_n(total, 3, sum);
    return exact && stored == n;
  }
};

// The slots a store of points 1..n would write, gathered one slot at a
// time: the lowest of each point, every other slot as a store leaves it.
struct slot_finder {
  int n;
  int* slots;
  bool plain = true;
  slot_finder(int n_in, int* slots_in) : n(n_in), slots(slots_in) { std::fill_n(slots, n, 0); }
  void take(const contact_history_data& h, int s) {
    const int q = h.hist_point(s);
    if (q >= 1 && q <= n && slots[q - 1] == 0) {
      slots[q - 1] = s;
      return;
    }
    // Any other slot must be as a store of these points leaves it.
    for (int d = 1; d <= 3; ++d)
      if (h.hist_tangent(d, s) != 0.0 || std::signbit(h.hist_tangent(d, s))) plain = false;
    if (h.hist_status(s) != contact_hist_open) plain = false;
  }
  bool known() const { return plain && std::find(slots, slots + n, 0) == slots + n; }
};

// Whether the group is exactly points 1..n in slots side by side, each
// stored (stick or slip): what a store of those points appends and then
// keeps writing, step after step.
bool stored_as_points(const contact_history_data& h, const facet_group& g, int n) {
  if (g.head == 0 || n <= 0 || g.count != n || !g.side_by_side()) return false;
  const int* point = &h.hist_point(g.head);
  const int* status = &h.hist_status(g.head);
  bool plain = true;
  for (int q = 0; q < n; ++q)
    plain &= (point[q] == q + 1) & (status[q] != contact_hist_open);
  return plain;
}

} // namespace

bool contact_history_points(int pair, int selem, int sface, int melem, int mface, int n,
                            bool at_start, double* tangents, double sum[3]) {
  point_reader read(n, tangents, sum);
  const history_state& st = state();
  const contact_history_data& h = st.data;
  if (h.hist_capacity == 0) return n == 0;
  const history_trial& t = st.trial;
  const bool snapshot = at_start && t.open;
  const int k[5] = {pair, selem, sface, melem, mface};
  const bool indexed = at_start ? index_complete(st) : index_catch_up();
  bool spread = false;
  for_each_facet_slot(k, indexed, [&](int s) {
    if (snapshot && s > t.count) return; // appended during the trial
    const double* v =
        snapshot ? t.tangent.data() + 3 * static_cast<std::size_t>(s - 1) : &h.hist_tangent(1, s);
    const int status = snapshot ? t.status[static_cast<std::size_t>(s - 1)] : h.hist_status(s);
    read.take(v, status, h.hist_point(s));
    spread = spread || spread_in_trial(s);
  });
  const bool same = read.done();
  if (!same && !spread)
    mark_spread_in_trial([&](auto&& mark) { for_each_facet_slot(k, indexed, mark); });
  return same && !spread;
}

void contact_history_store_points(int pair, int selem, int sface, int melem, int mface, int n,
                                  const double* tangents, const double* slips,
                                  const double* works, const bool* sliding, int& ierr) {
  ierr = 0;
  if (n <= 0) return;
  contact_history_data& h = state().data;
  // The slot of each point (the lowest, as the single store finds it).
  constexpr int max_points = 512;
  if (n > max_points) {
    for (int q = 1; q <= n && ierr == 0; ++q)
      contact_history_store(pair, selem, sface, melem, mface, q,
                            tangents + 3 * static_cast<std::ptrdiff_t>(q - 1), slips[q - 1],
                            works[q - 1], sliding[q - 1], ierr);
    return;
  }
  std::array<int, max_points> slot_of{};
  const int k[5] = {pair, selem, sface, melem, mface};
  const auto put = [&](int s, int q) {
    put_point(h, s, tangents + 3 * static_cast<std::ptrdiff_t>(q - 1), slips[q - 1], works[q - 1],
              sliding[q - 1]);
  };
  int missing = n;
  if (h.hist_capacity > 0)
    for_each_facet_slot(k, index_catch_up(), [&](int s) {
      const int q = h.hist_point(s);
      if (q >= 1 && q <= n && slot_of[static_cast<std::size_t>(q - 1)] == 0) {
        slot_of[static_cast<std::size_t>(q - 1)] = s;
        --missing;
      }
    });
  if (missing > 0) {
    ensure_history_capacity(std::int64_t{h.hist_count} + missing, ierr);
    if (ierr != 0) return;
  }
  if (h.hist_capacity > 0)
    for_each_facet_slot(k, index_catch_up(), [&](int s) {
      const int q = h.hist_point(s);
      if (q >= 1 && q <= n && slot_of[static_cast<std::size_t>(q - 1)] == s) {
        put(s, q);
        return;
      }
      h.hist_tangent(1, s) = h.hist_tangent(2, s) = h.hist_tangent(3, s) = 0.0;
      h.hist_status(s) = contact_hist_open;
    });
  for (int q = 1; q <= n; ++q) {
    if (slot_of[static_cast<std::size_t>(q - 1)] != 0) continue;
    const int s = ++h.hist_count;
    h.hist_pair(s) = pair;
    h.hist_slave_elem(s) = selem;
    h.hist_slave_face(s) = sface;
    h.hist_master_elem(s) = melem;
    h.hist_master_face(s) = mface;
    h.hist_point(s) = q;
    put(s, q);
  }
}

bool contact_history_point_slots(int pair, int selem, int sface, int melem, int mface, int n,
                                 int* slots) {
  const history_state& st = state();
  // Read only: through an index that holds every slot, or not at all.
  if (n <= 0 || st.data.hist_capacity == 0 || !index_complete(st)) return false;
  slot_finder find(n, slots);
  const int k[5] = {pair, selem, sface, melem, mface};
  for_each_facet_slot(k, true, [&](int s) { find.take(st.data, s); });
  return find.known();
}

bool contact_history_points_slots(int pair, int selem, int sface, int melem, int mface, int n,
                                  double* tangents, double sum[3], int* slots, bool& slots_known) {
  const history_state& st = state();
  const contact_history_data& h = st.data;
  if (n <= 0 || h.hist_capacity == 0 || !index_complete(st)) {
    slots_known = contact_history_point_slots(pair, selem, sface, melem, mface, n, slots);
    return contact_history_points(pair, selem, sface, melem, mface, n, false, tangents, sum);
  }
  const int k[5] = {pair, selem, sface, melem, mface};
  const facet_group& g = st.index.table[group_position(st.index, k)];
  prefetch_group(st, g);
  if (stored_as_points(h, g, n) && !spread_in_trial(g.head)) {
    // The pair's last store, as it left it: the walk below would take each
    // slot as its own point and find nothing else, so read it straight.
    const double* v = &h.hist_tangent(1, g.head);
    double total[3] = {0.0, 0.0, 0.0};
    for (int q = 0; q < n; ++q)
      for (int d = 0; d < 3; ++d)
        total[d] += v[3 * q + d];
    std::copy_n(v, 3 * static_cast<std::size_t>(n), tangents);
    std::copy_n(total, 3, sum);
    for (int q = 0; q < n; ++q)
      slots[q] = g.head + q;
    slots_known = true;
    return true;
  }
  point_reader read(n, tangents, sum);
  slot_finder find(n, slots);
  bool spread = false;
  for_each_group_slot(st.index, g, [&](int s) {
    read.take(&h.hist_tangent(1, s), h.hist_status(s), h.hist_point(s));
    find.take(h, s);
    spread = spread || spread_in_trial(s);
  });
  slots_known = find.known();
  const bool same = read.done();
  if (!same && !spread)
    mark_spread_in_trial([&](auto&& mark) { for_each_group_slot(st.index, g, mark); });
  return same && !spread;
}

void contact_history_prefetch_points(int pair, int selem, int sface, int melem, int mface) {
  const history_state& st = state();
  if (st.data.hist_capacity == 0 || !index_complete(st)) return;
  const int k[5] = {pair, selem, sface, melem, mface};
  prefetch_group(st, st.index.table[group_position(st.index, k)]);
}

void contact_history_store_slots(int n, const int* slots, const double* tangents,
                                 const double* slips, const double* works, const bool* sliding) {
  contact_history_data& h = state().data;
  bool side_by_side = n > 0;
  for (int q = 1; q < n; ++q)
    side_by_side &= slots[q] == slots[0] + q;
  if (!side_by_side) {
    for (int q = 1; q <= n; ++q)
      put_point(h, slots[q - 1], tangents + 3 * static_cast<std::ptrdiff_t>(q - 1), slips[q - 1],
                works[q - 1], sliding[q - 1]);
    return;
  }
  // The slots of a facet pair's points stored at once are side by side: the
  // same stores as put_point's, array by array.
  const int first = slots[0];
  std::copy_n(tangents, 3 * static_cast<std::size_t>(n), &h.hist_tangent(1, first));
  // The store's arrays are not the point arrays: said so, each loop runs
  // in vector registers.
  const auto add_positive = [n](double* __restrict to, const double* __restrict from) {
    // Written out so that a NaN increment adds nothing.
    for (int q = 0; q < n; ++q)
      to[q] += from[q] > 0.0 ? from[q] : 0.0;
  };
  add_positive(&h.hist_slip(first), slips);
  add_positive(&h.hist_work_total(first), works);
  int* __restrict status = &h.hist_status(first);
  const bool* __restrict slid = sliding;
  for (int q = 0; q < n; ++q)
    status[q] = slid[q] ? contact_hist_slip : contact_hist_stick;
}

void contact_history_index_current() {
  if (state().data.hist_capacity > 0) index_catch_up();
}

void contact_history_old(int pair, int selem, int sface, int melem, int mface, int point_id,
                         double tangent[3]) {
  tangent[0] = tangent[1] = tangent[2] = 0.0;
  const int s = find_history_slot(pair, selem, sface, melem, mface, point_id);
  if (s == 0) return;
  const contact_history_data& h = state().data;
  tangent[0] = h.hist_tangent(1, s);
  tangent[1] = h.hist_tangent(2, s);
  tangent[2] = h.hist_tangent(3, s);
}

void contact_history_stats(int& slot_count, double& max_slip, double& max_work,
                           double& max_tangent) {
  const contact_history_data& h = state().data;
  slot_count = h.hist_count;
  max_slip = 0.0;
  max_work = 0.0;
  max_tangent = 0.0;
  if (h.hist_capacity == 0) return;
  for (int s = 1; s <= h.hist_count; ++s) {
    if (h.hist_slip(s) > max_slip) max_slip = h.hist_slip(s);
    if (h.hist_work_total(s) > max_work) max_work = h.hist_work_total(s);
    const double t = norm3(h.hist_tangent(1, s), h.hist_tangent(2, s), h.hist_tangent(3, s));
    if (t > max_tangent) max_tangent = t;
  }
}

void contact_history_state_stats(int& slot_count, int& stick_count, int& slip_count) {
  const contact_history_data& h = state().data;
  slot_count = h.hist_count;
  stick_count = 0;
  slip_count = 0;
  if (h.hist_capacity == 0) return;
  for (int s = 1; s <= h.hist_count; ++s) {
    if (h.hist_status(s) == contact_hist_stick) ++stick_count;
    if (h.hist_status(s) == contact_hist_slip) ++slip_count;
  }
}

void contact_history_stable_counts(int& slot_count, int& open_count, int& closed_stick_count,
                                   int& closed_slip_count, int& closed_restick_count,
                                   int& separating_count, int& failed_projection_count) {
  const contact_history_data& h = state().data;
  slot_count = h.hist_count;
  open_count = closed_stick_count = closed_slip_count = 0;
  closed_restick_count = separating_count = failed_projection_count = 0;
  if (h.hist_capacity == 0) return;
  for (int s = 1; s <= h.hist_count; ++s) {
    switch (h.hist_status(s)) {
    case contact_hist_open:
      ++open_count;
      break;
    case contact_hist_stick:
      ++closed_stick_count;
      break;
    case contact_hist_slip:
      ++closed_slip_count;
      break;
    default:
      ++failed_projection_count;
      break;
    }
  }
}

void contact_history_reset() {
  state() = history_state{};
}

// ---- trial snapshot ----------------------------------------------------------

void contact_history_begin_trial(int& ierr) {
  history_state& st = state();
  const contact_history_data& h = st.data;
  const contact_pair_state& ps = db.contact_pair_state;
  history_trial& t = st.trial;
  t.drop();
  if (!st.has_reference || st.reference.size() != db.global_vectors.u.size()) take_reference(st);
  const auto n = static_cast<std::size_t>(h.hist_capacity > 0 ? h.hist_count : 0);
  const bool pairs =
      ps.contact_pair_slip.has_storage() && ps.contact_pair_fric_work_total.has_storage();
  const bool ok = array_obtain([&] {
    t.status.assign(h.hist_status.data(), h.hist_status.data() + n);
    t.tangent.assign(h.hist_tangent.data(), h.hist_tangent.data() + 3 * n);
    t.slip.assign(h.hist_slip.data(), h.hist_slip.data() + n);
    t.work.assign(h.hist_work_total.data(), h.hist_work_total.data() + n);
    t.spread.assign(n, 0);
    if (pairs) {
      t.pair_slip = ps.contact_pair_slip.vec();
      t.pair_fric_work_total = ps.contact_pair_fric_work_total.vec();
    }
  });
  if (!ok) {
    t.drop();
    error_set(kor_err_internal, "failed to allocate contact history trial backup", ierr);
    return;
  }
  t.count = static_cast<int>(n);
  t.pair_present = pairs;
  t.friction_work_total = db.contact_totals.contact_friction_work_total;
  t.open = true;
  ierr = 0;
}

void contact_history_restore_trial(int& ierr) {
  history_state& st = state();
  history_trial& t = st.trial;
  if (!t.open) {
    ierr = 0;
    return;
  }
  contact_history_data& h = st.data;
  contact_pair_state& ps = db.contact_pair_state;
  if (h.hist_count < t.count ||
      (t.pair_present &&
       (ps.contact_pair_slip.vec().size() != t.pair_slip.size() ||
        ps.contact_pair_fric_work_total.vec().size() != t.pair_fric_work_total.size()))) {
    error_set(kor_err_internal, "contact history trial backup size mismatch", ierr);
    return;
  }
  const auto n = static_cast<std::size_t>(t.count);
  std::copy_n(t.status.data(), n, h.hist_status.data());
  std::copy_n(t.tangent.data(), 3 * n, h.hist_tangent.data());
  std::copy_n(t.slip.data(), n, h.hist_slip.data());
  std::copy_n(t.work.data(), n, h.hist_work_total.data());
  if (h.hist_count > t.count) {
    // Points first stored during the trial are forgotten again.
    zero_slots(h, t.count + 1, h.hist_count);
    h.hist_count = t.count;
    st.index.clear();
  }
  if (t.pair_present) {
    std::copy(t.pair_slip.begin(), t.pair_slip.end(), ps.contact_pair_slip.begin());
    std::copy(t.pair_fric_work_total.begin(), t.pair_fric_work_total.end(),
              ps.contact_pair_fric_work_total.begin());
  }
  db.contact_totals.contact_friction_work_total = t.friction_work_total;
  ierr = 0;
}

void contact_history_commit_trial() {
  history_state& st = state();
  // The converged state is where the next increment's sliding starts.
  if (st.trial.open) take_reference(st);
  st.trial.drop();
}

void contact_history_set_reference() {
  take_reference(state());
}

std::span<const double> contact_history_reference() {
  const history_state& st = state();
  if (!st.trial.open || !st.has_reference || st.reference.size() != db.global_vectors.u.size())
    return {};
  return {st.reference.data(), st.reference.size()};
}

bool contact_history_trial_is_open() {
  return state().trial.open;
}

} // namespace kor
