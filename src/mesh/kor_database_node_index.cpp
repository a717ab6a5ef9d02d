#include "mesh/kor_database_node_index.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/kor_array.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Ids of a compact range go into a table addressed by id - id_min; others
// into (id, row) pairs sorted by id. Neither built: lookups scan.
struct node_index_state {
  std::vector<int> row_by_id;
  int id_min = 0;
  std::vector<std::pair<int, int>> pairs;
  int nnode = 0; // node count the index was built for
};

node_index_state& state() {
  static node_index_state s;
  return s;
}

} // namespace

bool database_index_nodes() {
  database_clear_node_index();
  node_index_state& s = state();
  const array1<int>& ids = db.node_table.node_id_ext;
  const int n = ids.has_storage() ? std::min<int>(db.nnode, static_cast<int>(ids.size())) : 0;
  if (n < 1) return true;
  int lo = ids(1), hi = ids(1);
  for (int p = 2; p <= n; ++p) {
    lo = std::min(lo, ids(p));
    hi = std::max(hi, ids(p));
  }
  const std::int64_t range = static_cast<std::int64_t>(hi) - lo + 1;
  const bool compact = range <= 4 * static_cast<std::int64_t>(n) + 16;
  const bool ok = array_obtain([&] {
    if (compact)
      s.row_by_id.assign(static_cast<std::size_t>(range), 0);
    else
      s.pairs.reserve(static_cast<std::size_t>(n));
  });
  if (!ok) {
    database_clear_node_index();
    return false;
  }
  if (compact) {
    s.id_min = lo;
    for (int p = n; p >= 1; --p) // downwards: the first row of an id is written last
      s.row_by_id[static_cast<std::size_t>(ids(p) - lo)] = p;
  } else {
    for (int p = 1; p <= n; ++p)
      s.pairs.emplace_back(ids(p), p);
    // A stable order keeps the first row of a repeated id in front.
    std::stable_sort(s.pairs.begin(), s.pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  s.nnode = n;
  return true;
}

void database_clear_node_index() {
  node_index_state& s = state();
  std::vector<int>().swap(s.row_by_id);
  std::vector<std::pair<int, int>>().swap(s.pairs);
  s.id_min = 0;
  s.nnode = 0;
}

int database_find_node_indexed(int node_id) {
  const node_index_state& s = state();
  if (s.nnode < 1 || s.nnode != db.nnode) return database_find_node(node_id);
  int row = 0;
  if (!s.row_by_id.empty()) {
    const std::int64_t k = static_cast<std::int64_t>(node_id) - s.id_min;
    if (k < 0 || k >= static_cast<std::int64_t>(s.row_by_id.size())) return 0;
    row = s.row_by_id[static_cast<std::size_t>(k)];
  } else {
    const auto it = std::lower_bound(s.pairs.begin(), s.pairs.end(), node_id,
                                     [](const auto& e, int id) { return e.first < id; });
    if (it == s.pairs.end() || it->first != node_id) return 0;
    row = it->second;
  }
  if (row == 0) return 0;
  // A table changed behind the index's back: the scan is the authority.
  if (row > db.nnode || db.node_table.node_id_ext(row) != node_id)
    return database_find_node(node_id);
  return row;
}

} // namespace kor
