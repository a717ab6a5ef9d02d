/*
 * Takes external nodal loads into the coupling force vector fsph and exports boundary facets to
 * the coupling partner. A load batch is checked as a whole, added to fsph, and recorded in a cache
 * with running totals; the diagnostics and the two CSV reports read that cache, not fsph. Direct
 * SPH forces go to fsph without being recorded. Node ids are resolved through an index held in the
 * same process-wide state, with a scan of the node table when no index is built. The facet
 * functions check initialisation and hand over to the cpl_ routines. fsph must be allocated before
 * loads are applied, summed or cleared.
 */
#include "api/kor_api_coupling.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/kor_api.hpp"
#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "base/kor_vector3.hpp"
#include "coupling/kor_coupling.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_surface.hpp"
#include "output/kor_output_file.hpp"

namespace kor {

namespace {

// One accepted load.
struct cache_entry {
  // The node id as the caller gave it, not a row of the node table; the reports print it
  // unchanged.
  int node = 0;
  int source = 0;
  int mode = 0;
  coupling_vector force{};
  // Moment about the origin, taken with the node position at the time the load was accepted; it is
  // not updated when the node moves later.
  coupling_vector moment{};
};

// Room for as many loads as the cache takes, reserved for the life of the
// process, so that accepting a load never allocates; the memory of an entry
// is first touched when a load takes it, not by every run.
std::vector<cache_entry> reserved_cache() {
  // The vector starts with size 0 and full capacity, so emplace_back up to coupling_load_cache_max
  // entries does not move the storage.
  std::vector<cache_entry> cache;
  cache.reserve(static_cast<std::size_t>(coupling_load_cache_max));
  return cache;
}

// The single record shared by the load, report and lookup functions. Cache, totals and accepted
// count change together: a refused batch leaves all of them as they were, and only a rejection
// counter moves.
struct coupling_state {
  std::vector<cache_entry> cache = reserved_cache(); // entries 0 .. cache_count-1 in use
  // May be smaller than cache.size(): after a reset or an undone batch the blanked entries stay in
  // the vector and are filled again by later loads.
  int cache_count = 0;
  coupling_vector total_force{};
  coupling_vector total_moment{};
  int accepted_count = 0;
  // Counts bad force components in the first check, so one load with two NaN components adds 2; a
  // batch undone because a sum overflowed adds 1.
  int rejected_nonfinite = 0;
  int rejected_unknown_node = 0;
  // Also takes batches refused for a negative count, short arrays or bad metadata, not just a full
  // cache.
  int rejected_capacity = 0;
  // Id-to-row index, the first row of each id. Ids of a compact range go
  // into a table addressed by id - node_id_min; others into (id, row) pairs
  // sorted by id. Neither built: lookups scan.
  std::vector<int> node_row_by_id;
  // Has meaning only while node_row_by_id is filled; the sorted form compares ids directly.
  int node_id_min = 0;
  std::vector<std::pair<int, int>> node_index;
  // Each addition of a batch to the coupling force as (equation, value
  // before), so that a batch refused part-way is undone exactly (kept
  // between batches).
  std::vector<std::pair<int, double>> undo;
};

// The local static is built on the first call, which is also when the cache memory is reserved;
// later calls return the same object.
coupling_state& state() {
  static coupling_state s;
  return s;
}

// A NaN fails both comparisons and an infinity fails one, so both give false; the largest finite
// double itself passes.
bool finite_real(double x) {
  const double h = std::numeric_limits<double>::max();
  return x >= -h && x <= h;
}

void current_position(int p, double* x) {
  for (int k = 1; k <= 3; ++k) {
    x[k - 1] = db.node_table.coord0(k, p);
    const int eq = db.dof_table.dof_id(k, p);
    if (eq > 0 && db.global_vectors.u.in_range(eq)) x[k - 1] += db.global_vectors.u(eq);
  }
}

// Returns true when the vector is missing, with ierr already set, so callers simply return. The
// message is a parameter because the coupling and SPH callers word it differently.
bool fsph_missing(const char* message, int& ierr) {
  if (db.global_vectors.fsph.has_storage()) return false;
  error_set(kor_err_internal, message, ierr);
  return true;
}

// The comma goes before each component, so the line must already hold a column and ends without a
// trailing comma.
void put_vector(std::string& line, const coupling_vector& v) {
  for (double c : v) {
    line += ',';
    put_es(line, c, 16, 8);
  }
}

// Opens name for writing or fails with the report's messages.
bool open_report(output_text_file& file, std::string_view name, const char* empty_message,
                 const char* open_message, int& ierr) {
  // Trailing blanks are cut from the name that is opened, but leading ones are kept. A name of
  // blanks alone is refused as empty before any file is touched.
  const std::string path = text_trim_right(name);
  if (text_trim(path).empty()) {
    error_set(kor_err_output, empty_message, ierr);
    return false;
  }
  if (!file.open_named(path, "wb")) {
    error_set(kor_err_output, open_message, ierr);
    return false;
  }
  return true;
}

// One line per cached load in order of acceptance, numbered from 1. The errors separate an empty
// name, a failed open and a failed write.
void write_load_report(std::string_view name, int& ierr) {
  output_text_file file;
  if (!open_report(file, name, "coupling load report filename empty",
                   "failed to open coupling load report", ierr))
    return;
  const coupling_state& s = state();
  // The result of each write is carried in ok, so the loop stops at the first failed line and the
  // error is raised once, after the file is closed.
  bool ok = file.put_line("index,node_id,source_id,load_mode,fx,fy,fz,mx,my,mz");
  std::string line;
  for (int i = 1; ok && i <= s.cache_count; ++i) {
    const cache_entry& c = s.cache[static_cast<std::size_t>(i - 1)];
    line.clear();
    put_i0(line, i);
    line += ',';
    put_i0(line, c.node);
    line += ',';
    put_i0(line, c.source);
    line += ',';
    put_i0(line, c.mode);
    put_vector(line, c.force);
    put_vector(line, c.moment);
    ok = file.put_line(line);
  }
  // close is evaluated first so that the file is closed even when a line has failed; a failing
  // close also counts as a failed write.
  if (!file.close() || !ok) {
    error_set(kor_err_output, "failed to write coupling load report", ierr);
    return;
  }
  ierr = kor_success;
}

// Condenses the cache to one line per source id, with the number of loads and the summed force and
// moment.
void write_surface_report(std::string_view name, int& ierr) {
  output_text_file file;
  if (!open_report(file, name, "coupling surface report filename empty",
                   "failed to open coupling surface report", ierr))
    return;
  const coupling_state& s = state();
  // One pass over the loads: each source's sums in load order, the sources
  // in the order they were first seen.
  struct source_sum {
    // First member on purpose: source_sum{c.source} below fills it by position and leaves the
    // count and the sums at 0.
    int source = 0;
    int count = 0;
    coupling_vector force{};
    coupling_vector moment{};
  };
  std::vector<source_sum> sums;
  std::unordered_map<int, std::size_t> slot_of;
  // There cannot be more sources than loads, so reserving cache_count slots means that sums does
  // not grow during the pass. With an empty cache only the header line is written.
  if (!array_obtain([&] {
        sums.reserve(static_cast<std::size_t>(s.cache_count));
        slot_of.reserve(static_cast<std::size_t>(s.cache_count));
      })) {
    error_set(kor_err_internal, "failed to allocate coupling surface report", ierr);
    return;
  }
  for (int i = 0; i < s.cache_count; ++i) {
    const cache_entry& c = s.cache[static_cast<std::size_t>(i)];
    // sums.size() is the slot a new source would get; a known source keeps its old one. Sources 7,
    // 3, 7 get slots 0, 1, 0, which yields a line for 7 with count 2 and then a line for 3 with
    // count 1.
    const auto [it, added] = slot_of.try_emplace(c.source, sums.size());
    if (added) sums.push_back(source_sum{c.source});
    source_sum& t = sums[it->second];
    for (std::size_t k = 0; k < 3; ++k) {
      t.force[k] += c.force[k];
      t.moment[k] += c.moment[k];
    }
    ++t.count;
  }
  bool ok = file.put_line("source_id,count,fx,fy,fz,mx,my,mz");
  std::string line;
  for (std::size_t j = 0; ok && j < sums.size(); ++j) {
    const source_sum& t = sums[j];
    line.clear();
    put_i0(line, t.source);
    line += ',';
    put_i0(line, t.count);
    put_vector(line, t.force);
    put_vector(line, t.moment);
    ok = file.put_line(line);
  }
  // Same order as in the load report: close first, then look at ok.
  if (!file.close() || !ok) {
    error_set(kor_err_output, "failed to write coupling surface report", ierr);
    return;
  }
  ierr = kor_success;
}

} // namespace

// ---- Node index ----------------------------------------------------------------------

void coupling_index_nodes(int& ierr) {
  // The old index goes first, so an early return or a failure leaves none behind and lookups fall
  // back to the scan.
  coupling_clear_node_index();
  coupling_state& s = state();
  const array1<int>& ids = db.node_table.node_id_ext;
  // The smaller of the node count and the array length, so that neither the unused tail of the
  // array nor a row beyond it is read.
  const int n = ids.has_storage() ? std::min<int>(db.nnode, static_cast<int>(ids.size())) : 0;
  if (n < 1) {
    ierr = kor_success;
    return;
  }
  int lo = ids(1), hi = ids(1);
  for (int p = 2; p <= n; ++p) {
    lo = std::min(lo, ids(p));
    hi = std::max(hi, ids(p));
  }
  // Computed in 64 bits because hi - lo can exceed an int when the ids span negative and large
  // positive values.
  const std::int64_t range = static_cast<std::int64_t>(hi) - lo + 1;
  // The table may hold about four slots per node. With 100 nodes the limit is 416, so ids 1 to 100
  // use the table; two nodes with ids 1 and 1000000 exceed their limit of 24 and use sorted pairs,
  // which keeps memory tied to the node count.
  const bool compact = range <= 4 * static_cast<std::int64_t>(n) + 16;
  // All storage is obtained here: the table is filled with 0, meaning no node, and the pair list
  // is reserved in full so that the emplace_back calls below do not grow it.
  const bool ok = array_obtain([&] {
    if (compact)
      s.node_row_by_id.assign(static_cast<std::size_t>(range), 0);
    else
      s.node_index.reserve(static_cast<std::size_t>(n));
  });
  if (!ok) {
    // Drops anything half built. Lookups still work by scanning, though the caller is told of the
    // failure.
    coupling_clear_node_index();
    error_set(kor_err_internal, "failed to allocate coupling node index", ierr);
    return;
  }
  if (compact) {
    // Must be set together with the table, since a lookup subtracts it to find the slot.
    s.node_id_min = lo;
    for (int p = n; p >= 1; --p) // downwards: the first row of an id is written last
      s.node_row_by_id[static_cast<std::size_t>(ids(p) - lo)] = p;
  } else {
    for (int p = 1; p <= n; ++p)
      s.node_index.emplace_back(ids(p), p);
    // A stable order keeps the first row of a repeated id in front.
    std::stable_sort(s.node_index.begin(), s.node_index.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  ierr = kor_success;
}

// Swapping with an empty vector gives the memory back, which clear() would not do. Both vectors
// being empty is also how coupling_find_node recognises that no index exists.
void coupling_clear_node_index() {
  coupling_state& s = state();
  std::vector<int>().swap(s.node_row_by_id);
  std::vector<std::pair<int, int>>().swap(s.node_index);
  s.node_id_min = 0;
}

// Returns the row, counted from 1, or 0 for an unknown id. An id the index does not hold is
// answered 0 without a scan, so nodes added later are found only after coupling_index_nodes has
// run again.
int coupling_find_node(int node_id) {
  const coupling_state& s = state();
  int row = 0;
  if (!s.node_row_by_id.empty()) {
    // The difference is taken in 64 bits so that extreme ids cannot overflow. With a smallest id
    // of 10 and 5 slots, id 12 gives slot 2, while 9 gives -1 and 15 gives 5, both outside.
    const std::int64_t k = static_cast<std::int64_t>(node_id) - s.node_id_min;
    if (k < 0 || k >= static_cast<std::int64_t>(s.node_row_by_id.size())) return 0;
    row = s.node_row_by_id[static_cast<std::size_t>(k)];
  } else if (!s.node_index.empty()) {
    // lower_bound lands on the first pair with this id, which after the stable sort is the first
    // row of a repeated id; for an absent id it lands on a larger one or the end.
    const auto it = std::lower_bound(s.node_index.begin(), s.node_index.end(), node_id,
                                     [](const auto& e, int id) { return e.first < id; });
    if (it == s.node_index.end() || it->first != node_id) return 0;
    row = it->second;
  } else {
    return database_find_node(node_id);
  }
  // A gap in the table: the id lies within the range but no node has it.
  if (row == 0) return 0;
  // A table changed behind the index's back: the scan is the authority.
  if (row > db.nnode || db.node_table.node_id_ext(row) != node_id)
    return database_find_node(node_id);
  return row;
}

// ---- Coupling loads --------------------------------------------------------------

void kor_apply_coupling_nodal_forces(int num_loads, std::span<const int> node_ids,
                                     std::span<const double> forces,
                                     std::span<const int> source_ids,
                                     std::span<const int> load_mode,
                                     std::span<const int> valid_flags, int& ierr) {
  // Works in two passes: the first only checks and counts, the second adds. The batch is accepted
  // whole or refused whole.
  if (!api_require_initialized("kor_apply_coupling_nodal_forces", ierr)) return;
  if (fsph_missing("coupling force vector is not allocated", ierr)) return;
  coupling_state& s = state();
  if (num_loads < 0) {
    s.rejected_capacity += 1;
    error_set(kor_err_coupling, "number of coupling loads is negative", ierr);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(num_loads);
  // Arrays longer than needed are accepted; forces holds three values per load, with load l at
  // 3*l. Checked before any element is read.
  if (node_ids.size() < n || forces.size() < 3 * n || source_ids.size() < n ||
      load_mode.size() < n || valid_flags.size() < n) {
    s.rejected_capacity += 1;
    error_set(kor_err_coupling, "coupling load metadata is invalid", ierr);
    return;
  }
  int flagged = 0, invalid_meta = 0, nonfinite = 0, unknown = 0;
  for (std::size_t l = 0; l < n; ++l) {
    // Loads with flag 0 are skipped in both passes, so their other fields may hold anything, and
    // they take no room in the cache.
    if (valid_flags[l] == 0) continue;
    ++flagged;
    if (load_mode[l] < 0 || source_ids[l] < 0) ++invalid_meta;
    for (std::size_t k = 0; k < 3; ++k)
      if (!finite_real(forces[3 * l + k])) ++nonfinite;
    if (coupling_find_node(node_ids[l]) == 0) ++unknown;
  }
  // Problems are reported in a fixed order: non-finite, unknown node, metadata. Only the first
  // kind found is counted, so a batch with one NaN component and one unknown node raises
  // rejected_nonfinite by 1 and leaves rejected_unknown_node alone.
  if (nonfinite > 0) {
    s.rejected_nonfinite += nonfinite;
    error_set(kor_err_coupling, "coupling nodal force is not finite", ierr);
    return;
  }
  if (unknown > 0) {
    s.rejected_unknown_node += unknown;
    error_set(kor_err_coupling, "coupling nodal force references unknown node", ierr);
    return;
  }
  if (invalid_meta > 0) {
    s.rejected_capacity += invalid_meta;
    error_set(kor_err_coupling, "coupling load metadata is invalid", ierr);
    return;
  }
  // Summed in 64 bits, since the cache count plus a very large batch could pass the int range. A
  // batch that would fit in part is refused whole.
  if (static_cast<std::int64_t>(s.cache_count) + flagged > coupling_load_cache_max) {
    s.rejected_capacity += flagged;
    error_set(kor_err_coupling, "coupling load cache capacity exceeded", ierr);
    return;
  }
  // A load changes at most three equations, hence three undo slots per flagged load. The room is
  // obtained before anything is modified, so a failure here needs no undoing; the vector grows but
  // is not shrunk.
  if (s.undo.size() < 3 * static_cast<std::size_t>(flagged) &&
      !array_obtain([&] { s.undo.resize(3 * static_cast<std::size_t>(flagged)); })) {
    error_set(kor_err_internal, "failed to allocate coupling load batch", ierr);
    return;
  }
  // Finite loads may still sum past the largest double on a node or in the
  // total: each sum is checked as it is added, and such a batch is undone
  // whole and refused as a non-finite load would be.
  const int cache_start = s.cache_count;
  // Copies, not references: they must keep the values from before the batch while the totals are
  // being added to.
  const coupling_vector force_start = s.total_force;
  const coupling_vector moment_start = s.total_moment;
  const int accepted_start = s.accepted_count;
  array1<double>& fsph = db.global_vectors.fsph;
  std::size_t nundo = 0;
  bool sums_finite = true;
  for (std::size_t l = 0; l < n && sums_finite; ++l) {
    if (valid_flags[l] == 0) continue;
    const int p = coupling_find_node(node_ids[l]);
    const double* f = &forces[3 * l];
    double x[3];
    current_position(p, x);
    for (int d = 1; d <= 3; ++d) {
      const int eq = db.dof_table.dof_id(d, p);
      // A direction without an equation receives nothing in fsph, yet the cache and totals below
      // record the full force. A load (1, 2, 3) on a node held in z adds 1 and 2 to fsph and (1,
      // 2, 3) to total_force.
      if (eq <= 0 || !fsph.in_range(eq)) continue;
      // The old value has to be saved before the addition, and before the overflow test, so that
      // the offending addition is undone too.
      s.undo[nundo++] = {eq, fsph(eq)};
      fsph(eq) += f[d - 1];
      if (!finite_real(fsph(eq))) sums_finite = false;
    }
    // Grows only when no blanked entry is left to reuse; the capacity test above keeps this within
    // the reserved storage.
    if (s.cache.size() == static_cast<std::size_t>(s.cache_count)) s.cache.emplace_back();
    cache_entry& c = s.cache[static_cast<std::size_t>(s.cache_count)];
    ++s.cache_count;
    c.node = node_ids[l];
    c.source = source_ids[l];
    c.mode = load_mode[l];
    c.force = {f[0], f[1], f[2]};
    // Position cross force about the origin: a force (0, 2, 0) at (1, 0, 0) gives the moment (0,
    // 0, 2).
    cross3(x, f, c.moment.data());
    for (std::size_t k = 0; k < 3; ++k) {
      s.total_force[k] += c.force[k];
      s.total_moment[k] += c.moment[k];
      if (!finite_real(s.total_force[k])) sums_finite = false;
    }
    ++s.accepted_count;
  }
  if (!sums_finite) {
    // Undone from last to first, because several loads may share an equation. If its value went 5,
    // 6, 8, the saved values are 5 and 6; restoring 6 and then 5 ends at the original 5. Writing
    // back saved values avoids the rounding error of subtracting.
    while (nundo > 0) {
      --nundo;
      fsph(s.undo[nundo].first) = s.undo[nundo].second;
    }
    // The entries are blanked but stay in the vector; lowering cache_count is what takes them out
    // of use.
    for (int i = cache_start; i < s.cache_count; ++i)
      s.cache[static_cast<std::size_t>(i)] = cache_entry{};
    s.cache_count = cache_start;
    s.total_force = force_start;
    s.total_moment = moment_start;
    s.accepted_count = accepted_start;
    s.rejected_nonfinite += 1;
    error_set(kor_err_coupling, "coupling nodal force is not finite", ierr);
    return;
  }
  ierr = kor_success;
}

void kor_get_coupling_load_diag(coupling_vector& total_force, coupling_vector& total_moment,
                                int& accepted_count, int& rejected_nonfinite,
                                int& rejected_unknown_node, int& rejected_capacity, int& ierr) {
  // The totals cover accepted loads since the last reset. On refusal the caller's variables are
  // left as they were.
  if (!api_require_initialized("kor_get_coupling_load_diag", ierr)) return;
  const coupling_state& s = state();
  total_force = s.total_force;
  total_moment = s.total_moment;
  accepted_count = s.accepted_count;
  rejected_nonfinite = s.rejected_nonfinite;
  rejected_unknown_node = s.rejected_unknown_node;
  rejected_capacity = s.rejected_capacity;
  ierr = kor_success;
}

void kor_get_cpl_source_load_diag(int source_id, coupling_vector& total_force,
                                  coupling_vector& total_moment, int& accepted_count, int& ierr) {
  if (!api_require_initialized("kor_get_cpl_source_load_diag", ierr)) return;
  if (source_id < 0) {
    error_set(kor_err_coupling, "coupling source id is negative", ierr);
    return;
  }
  // Zeroed after the checks, so a refused call leaves the caller's values untouched and a source
  // without loads returns zeros with success.
  total_force = {0.0, 0.0, 0.0};
  total_moment = {0.0, 0.0, 0.0};
  accepted_count = 0;
  const coupling_state& s = state();
  // Scans the whole cache on each call, adding in load order as the surface report does, so both
  // give the same sums.
  for (int i = 0; i < s.cache_count; ++i) {
    const cache_entry& c = s.cache[static_cast<std::size_t>(i)];
    if (c.source != source_id) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      total_force[k] += c.force[k];
      total_moment[k] += c.moment[k];
    }
    ++accepted_count;
  }
  ierr = kor_success;
}

void kor_write_cpl_reports(std::string_view load_file, std::string_view surface_file, int& ierr) {
  if (!api_require_initialized("kor_write_cpl_reports", ierr)) return;
  // The surface report is written only after the load report succeeds. If the second one fails,
  // the first file remains on disk.
  write_load_report(load_file, ierr);
  if (ierr != 0) return;
  write_surface_report(surface_file, ierr);
}

void kor_clear_coupling_loads(int& ierr) {
  // The vector is cleared first; if that is refused, the cache and totals are kept and still
  // describe what is in fsph. Direct SPH forces share the vector and are cleared as well.
  kor_clear_sph_forces(ierr);
  if (ierr != 0) return;
  reset_coupling_load_diagnostics();
}

void reset_coupling_load_diagnostics() {
  coupling_state& s = state();
  // Overwrites the entries instead of calling for new storage, so the reserved capacity survives.
  // This function leaves fsph alone; kor_clear_coupling_loads does both.
  std::fill(s.cache.begin(), s.cache.end(), cache_entry{});
  s.cache_count = 0;
  s.total_force = {0.0, 0.0, 0.0};
  s.total_moment = {0.0, 0.0, 0.0};
  s.accepted_count = 0;
  s.rejected_nonfinite = 0;
  s.rejected_unknown_node = 0;
  s.rejected_capacity = 0;
}

// ---- Direct forces on fsph ---------------------------------------------------------

void kor_apply_sph_nodal_forces(int num_force_nodes, std::span<const int> node_ids,
                                std::span<const double> force, int& ierr) {
  // Adds forces straight to fsph without entering them in the cache, the totals or the load
  // reports. All ids are checked before the first addition, so a refused call changes nothing.
  if (!api_require_initialized("kor_apply_sph_nodal_forces", ierr)) return;
  if (fsph_missing("SPH force vector is not allocated", ierr)) return;
  if (num_force_nodes < 0) {
    error_set(kor_err_coupling, "number of SPH force nodes is negative", ierr);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(num_force_nodes);
  for (std::size_t i = 0; i < n; ++i) {
    // Arrays that are too short get the same message as an unknown node; the size tests come first
    // so that node_ids[i] is not read past its end. With a count of 0 the loop is not entered and
    // the call succeeds.
    if (i >= node_ids.size() || force.size() < 3 * n || coupling_find_node(node_ids[i]) == 0) {
      error_set(kor_err_coupling, "SPH nodal force references unknown node", ierr);
      return;
    }
  }
  // Ids are looked up a second time here instead of storing the rows, which spares an allocation
  // that could fail.
  for (std::size_t i = 0; i < n; ++i)
    cpl_add_node_force(coupling_find_node(node_ids[i]), &force[3 * i]);
  ierr = kor_success;
}

void kor_apply_sph_nodal_force(int node_id, const coupling_vector& force, int& ierr) {
  if (!api_require_initialized("kor_apply_sph_nodal_force", ierr)) return;
  if (fsph_missing("SPH force vector is not allocated", ierr)) return;
  // Row 0 means unknown and must not reach cpl_add_node_force, since rows count from 1.
  const int p = coupling_find_node(node_id);
  if (p == 0) {
    error_set(kor_err_coupling, "SPH nodal force references unknown node", ierr);
    return;
  }
  cpl_add_node_force(p, force.data());
  ierr = kor_success;
}

void kor_get_sph_force_summary(coupling_vector& total_force, int& ierr) {
  if (!api_require_initialized("kor_get_sph_force_summary", ierr)) return;
  if (fsph_missing("SPH force vector is not allocated", ierr)) return;
  // Reads back what fsph holds now, from coupling loads and direct forces alike. Directions
  // without an equation contribute nothing, so the sum can differ from the total of
  // kor_get_coupling_load_diag.
  total_force = {0.0, 0.0, 0.0};
  const array1<double>& fsph = db.global_vectors.fsph;
  for (int p = 1; p <= db.nnode; ++p)
    for (int k = 1; k <= 3; ++k) {
      const int eq = db.dof_table.dof_id(k, p);
      if (eq > 0 && fsph.in_range(eq)) total_force[static_cast<std::size_t>(k - 1)] += fsph(eq);
    }
  ierr = kor_success;
}

void kor_clear_sph_forces(int& ierr) {
  if (!api_require_initialized("kor_clear_sph_forces", ierr)) return;
  if (fsph_missing("SPH force vector is not allocated", ierr)) return;
  array1<double>& fsph = db.global_vectors.fsph;
  // Clears the whole vector by its storage, not node by node, so entries outside the translations
  // are reset too.
  std::fill(fsph.data(), fsph.data() + fsph.size(), 0.0);
  ierr = kor_success;
}

// ---- Facade forms of the facet export and loads ----------------------------------------

void kor_apply_sph_facet_nodal_loads(int nfacet_in, int max_face_nodes_in,
                                     std::span<const int> facet_id,
                                     std::span<const int> facet_nnode_in,
                                     std::span<const double> node_forces, int& ierr) {
  // The wrapper adds the initialisation check; sizes, ids and forces are judged by the cpl_
  // routine, which also sets ierr. The other facet wrappers below follow the same pattern.
  if (!api_require_initialized("kor_apply_sph_facet_nodal_loads", ierr)) return;
  cpl_apply_facet_nodal_loads(nfacet_in, max_face_nodes_in, facet_id, facet_nnode_in, node_forces,
                              ierr);
}

void kor_apply_sph_facet_tractions(int nfacet_in, std::span<const int> facet_id,
                                   std::span<const double> pressure,
                                   std::span<const double> shear, int& ierr) {
  if (!api_require_initialized("kor_apply_sph_facet_tractions", ierr)) return;
  cpl_apply_facet_tractions(nfacet_in, facet_id, pressure, shear, ierr);
}

void kor_apply_sph_facet_pressure(int nfacet_in, std::span<const int> facet_id,
                                  std::span<const double> pressure, int& ierr) {
  if (!api_require_initialized("kor_apply_sph_facet_pressure", ierr)) return;
  cpl_apply_facet_pressure(nfacet_in, facet_id, pressure, ierr);
}

void kor_get_boundary_facet_count(int& num_facets, int& max_face_nodes, int& ierr) {
  if (!api_require_initialized("kor_get_boundary_facet_count", ierr)) return;
  cpl_get_facet_count(num_facets, max_face_nodes, ierr);
}

void kor_get_coupling_surface_count(int& num_facets, int& max_face_nodes, int& ierr) {
  // A second name for the same query; a refusal therefore carries the name
  // kor_get_boundary_facet_count.
  kor_get_boundary_facet_count(num_facets, max_face_nodes, ierr);
}

void kor_get_boundary_facets(int nfacet_in, int max_face_nodes_in, std::span<int> facet_id,
                             std::span<int> elem_id, std::span<int> face_id,
                             std::span<int> facet_nnode, std::span<int> facet_conn,
                             std::span<double> x, std::span<double> vnod,
                             std::span<double> normal, std::span<double> area, int& ierr) {
  if (!api_require_initialized("kor_get_boundary_facets", ierr)) return;
  // The spans are the caller's own buffers, filled in place. nfacet_in and max_face_nodes_in state
  // the sizes they were made for, which kor_get_boundary_facet_count supplies.
  cpl_get_facets(nfacet_in, max_face_nodes_in, facet_id, elem_id, face_id, facet_nnode, facet_conn,
                 x, vnod, normal, area, ierr);
}

void kor_get_coupling_surface_facets(int nfacet_in, int max_face_nodes_in,
                                     std::span<int> facet_id, std::span<int> elem_id,
                                     std::span<int> face_id, std::span<int> facet_nnode,
                                     std::span<int> facet_conn, std::span<double> x,
                                     std::span<double> vnod, std::span<double> normal,
                                     std::span<double> area, int& ierr) {
  // Forwards without a check of its own, because the called function makes it; the refusal message
  // names that function.
  kor_get_boundary_facets(nfacet_in, max_face_nodes_in, facet_id, elem_id, face_id, facet_nnode,
                          facet_conn, x, vnod, normal, area, ierr);
}

void kor_get_cpl_surf_count_name(std::string_view surface, int& num_facets, int& max_face_nodes,
                                 int& ierr) {
  if (!api_require_initialized("kor_get_cpl_surf_count_name", ierr)) return;
  cpl_get_facet_count_named(surface, num_facets, max_face_nodes, ierr);
}

void kor_get_cpl_surf_facets_ex(int nfacet_in, int max_face_nodes_in, std::span<int> facet_id,
                                std::span<int> surface_id, std::span<int> elem_id,
                                std::span<int> face_id, std::span<int> facet_nnode,
                                std::span<int> facet_conn, std::span<double> x,
                                std::span<double> vnod, std::span<double> normal,
                                std::span<double> area, std::span<int> material_id,
                                std::span<int> section_id, std::span<int> valid_flags,
                                std::span<double> shell_thickness,
                                std::span<double> mass_per_area, int& ierr) {
  if (!api_require_initialized("kor_get_cpl_surf_facets_ex", ierr)) return;
  // Logged on each call that passes the check, before the export and whatever its outcome.
  // kor_get_cpl_surf_ex_name is the form that takes a surface name.
  log_warning("coupling surface export has no surface filter; surface_id=0");
  cpl_get_facets_ex(nfacet_in, max_face_nodes_in, facet_id, surface_id, elem_id, face_id,
                    facet_nnode, facet_conn, x, vnod, normal, area, material_id, section_id,
                    valid_flags, shell_thickness, mass_per_area, ierr);
}

void kor_get_cpl_surf_ex_name(std::string_view surface, int nfacet_in, int max_face_nodes_in,
                              std::span<int> facet_id, std::span<int> surface_id,
                              std::span<int> elem_id, std::span<int> face_id,
                              std::span<int> facet_nnode, std::span<int> facet_conn,
                              std::span<double> x, std::span<double> vnod,
                              std::span<double> normal, std::span<double> area,
                              std::span<int> material_id, std::span<int> section_id,
                              std::span<int> valid_flags, std::span<double> shell_thickness,
                              std::span<double> mass_per_area, int& ierr) {
  if (!api_require_initialized("kor_get_cpl_surf_ex_name", ierr)) return;
  // The surface name goes first, followed by the same list as the unnamed export; many neighbours
  // share a type, so the order must match exactly.
  cpl_get_facets_ex_named(surface, nfacet_in, max_face_nodes_in, facet_id, surface_id, elem_id,
                          face_id, facet_nnode, facet_conn, x, vnod, normal, area, material_id,
                          section_id, valid_flags, shell_thickness, mass_per_area, ierr);
}

void kor_get_surface_nodes(std::string_view surface, int max_nodes, std::span<int> node_ids,
                           int& node_count, int& ierr) {
  // Set before the check, so a refused call reports 0 nodes and the caller reads nothing from
  // node_ids.
  node_count = 0;
  if (!api_require_initialized("kor_get_surface_nodes", ierr)) return;
  db_get_surface_nodes(surface, max_nodes, node_ids, node_count, ierr);
}

void kor_get_surface_node_count(std::string_view surface, int& node_count, int& ierr) {
  // Zeroed first for the same reason; the count can be used to size the buffer for
  // kor_get_surface_nodes.
  node_count = 0;
  if (!api_require_initialized("kor_get_surface_node_count", ierr)) return;
  db_surface_node_count(surface, node_count, ierr);
}

} // namespace kor
