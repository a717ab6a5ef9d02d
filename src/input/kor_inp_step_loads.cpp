/*
 * Works out which loads of earlier blocks survive the later ones and rebuilds the two load tables
 * in db accordingly. plan_rows resolves each load row to its nodes or elements, finds the latest
 * block that loads each of them per component or label, and then keeps a row whole, splits it or
 * drops it. merge_cloads and merge_dloads carry such a plan out by copying the surviving rows into
 * a new table. Sets must be merged and ids indexed beforehand, because targets are looked up
 * through both.
 */
#include "input/kor_inp_step_loads.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/kor_array.hpp"
#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// The node (element) rows a target names: an id's row or a set's members;
// false when it or one of them is not in the model.
bool target_rows(std::string_view target, bool elements, std::vector<int>& rows) {
  rows.clear();
  int id = 0;
  // A target that reads as an id is taken as one before any set is looked up.
  if (boundary_target_reads_as_id(target, id)) {
    const int row = elements ? database_find_elem(id) : database_find_node(id);
    if (row == 0) return false;
    rows.push_back(row);
    return true;
  }
  const set_table& st = db.set_table;
  const int set = elements ? database_find_elset(target) : database_find_nset(target);
  const auto& starts = elements ? st.elset_start : st.nset_start;
  const auto& counts = elements ? st.elset_count : st.nset_count;
  const auto& items = elements ? st.elset_items : st.nset_items;
  if (set == 0 || !starts.in_range(set) || !counts.in_range(set)) return false;
  for (std::int64_t k = starts(set); k < starts(set) + counts(set); ++k) {
    if (!items.in_range(k)) return false;
    const int row = elements ? database_find_elem(items(k)) : database_find_node(items(k));
    // rows may already hold some members here, so its content counts only after a true return.
    if (row == 0) return false;
    rows.push_back(row);
  }
  return true;
}

// What the later blocks leave of one table: for each row of the new table,
// the row it comes from and its target (blank: the old one's). key_of(r)
// is the row's component or label (1..nkey), 0 when it names none. False
// when the table stays as it is.
template <class KeyOf, class TargetOf>
bool plan_rows(int n, bool elements, int nkey, const std::vector<int>& block, KeyOf key_of,
               TargetOf target_of, std::vector<int>& origin, std::vector<std::string>& targets) {
  origin.clear();
  targets.clear();
  // block is indexed by load row and needs an entry for each of the n rows.
  if (n < 1 || block.size() < static_cast<std::size_t>(n)) return false;
  const auto [low, high] = std::minmax_element(block.begin(), block.begin() + n);
  // With all rows in a single block nothing can be replaced, which saves the table below.
  if (*low == *high) return false;
  const int nrow = elements ? db.nelem : db.nnode;
  // The latest block (+ 1, 0 none) that loads each row and key, and each
  // load row's members (start, count into members; count -1 unresolved).
  std::vector<int> latest(static_cast<std::size_t>(nrow) * static_cast<std::size_t>(nkey), 0);
  std::vector<int> members;
  std::vector<std::int64_t> first(static_cast<std::size_t>(n), 0);
  // The -1 keeps an unresolved row apart from a set that resolves to no members and has count 0.
  std::vector<std::int64_t> count(static_cast<std::size_t>(n), -1);
  std::vector<int> rows;
  // One column per key for each row: with nkey 2, row 3 and key 1 fall on 2 * 2 + 0 = 4.
  const auto slot = [nkey](int row, int key) {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(nkey) +
           static_cast<std::size_t>(key - 1);
  };
  // This pass has to finish before any row is judged, as the block that replaces a row may come
  // further down the table.
  for (int r = 1; r <= n; ++r) {
    const auto i = static_cast<std::size_t>(r - 1);
    const int key = key_of(r);
    // A row skipped here neither replaces another load nor is replaced itself.
    if (key < 1 || key > nkey || !target_rows(target_of(r), elements, rows)) continue;
    first[i] = static_cast<std::int64_t>(members.size());
    count[i] = static_cast<std::int64_t>(rows.size());
    members.insert(members.end(), rows.begin(), rows.end());
    for (int row : rows) {
      int& l = latest[slot(row, key)];
      // Taking the maximum makes the result independent of the order of the rows.
      l = std::max(l, block[i] + 1);
    }
  }
  bool changed = false;
  const auto& ids = elements ? db.element_table.elem_id_ext : db.node_table.node_id_ext;
  for (int r = 1; r <= n; ++r) {
    const auto i = static_cast<std::size_t>(r - 1);
    std::int64_t kept = 0;
    // An unresolved row has count -1, so the loop does not run and its key never reaches slot.
    // Rows of the same block on one node both match the latest block, so both stay and add up.
    for (std::int64_t k = first[i]; k < first[i] + count[i]; ++k)
      if (latest[slot(members[static_cast<std::size_t>(k)], key_of(r))] == block[i] + 1) ++kept;
    // Covers unresolved rows, empty sets and rows that no later block touches; the blank target
    // keeps the old one, set name included.
    if (count[i] < 0 || kept == count[i]) {
      origin.push_back(r);
      targets.emplace_back();
      continue;
    }
    changed = true;
    // If block 1 loads a set of nodes 1, 2, 3 and block 2 loads node 2 in the same component, the
    // old row yields two rows, for nodes 1 and 3, both with origin r. A row replaced everywhere
    // yields none. A member listed twice would yield two rows, which is why repeats must be gone
    // from the sets by now.
    for (std::int64_t k = first[i]; k < first[i] + count[i]; ++k) {
      const int row = members[static_cast<std::size_t>(k)];
      if (latest[slot(row, key_of(r))] != block[i] + 1) continue;
      origin.push_back(r);
      // Targets name external ids, not table rows, so the row is turned back into its id.
      targets.push_back(text_store(std::to_string(ids(row)), db_name_length));
    }
  }
  return changed;
}

// The new target of row k of a plan, whose old row is from.
std::string planned_target(const std::vector<std::string>& targets, std::size_t k,
                           const array1<std::string>& old, int from) {
  return targets[k].empty() ? old(from) : targets[k];
}

void merge_cloads(const std::vector<int>& block, std::vector<int>& origin) {
  concentrated_load_table& t = db.concentrated_load_table;
  std::vector<std::string> targets;
  // Stays within the table even if the counter is larger than it.
  const int n = std::min<int>(db.ncload, static_cast<int>(t.cload_target.size()));
  // A component out of range becomes key 0, which leaves the row as it is.
  const auto key_of = [&t](int r) {
    return t.cload_dof(r) >= 1 && t.cload_dof(r) <= dofs_per_node ? t.cload_dof(r) : 0;
  };
  const auto target_of = [&t](int r) -> const std::string& { return t.cload_target(r); };
  if (!plan_rows(n, false, dofs_per_node, block, key_of, target_of, origin, targets)) {
    // plan_rows fills origin even when it changes nothing, while an empty origin is the sign for
    // an unchanged table. A changed table always has rows, since the replacing loads stay.
    origin.clear();
    return;
  }
  const std::size_t m = origin.size();
  // Built apart from the old table, because one old row can feed several new ones, and because a
  // failed allocation then leaves the old table intact: the moves below come after all
  // allocations.
  concentrated_load_table merged;
  merged.cload_target.allocate(m);
  merged.cload_dof.allocate(m, 0);
  merged.cload_value.allocate(m, 0.0);
  merged.cload_amp.allocate(m, 0);
  for (std::size_t k = 0; k < m; ++k) {
    const int from = origin[k];
    const auto to = static_cast<std::int64_t>(k) + 1;
    merged.cload_target(to) = planned_target(targets, k, t.cload_target, from);
    merged.cload_dof(to) = t.cload_dof(from);
    merged.cload_value(to) = t.cload_value(from);
    merged.cload_amp(to) = t.cload_amp(from);
  }
  t.cload_target = std::move(merged.cload_target);
  t.cload_dof = std::move(merged.cload_dof);
  t.cload_value = std::move(merged.cload_value);
  t.cload_amp = std::move(merged.cload_amp);
  db.ncload = static_cast<int>(m);
}

// The labels one element carries once each: pressure and gravity.
int dload_key(std::string_view label) {
  // The keys are columns of the table in plan_rows, so the 2 that merge_dloads passes must stay
  // the highest key given here. Pressure and gravity have separate keys and never replace each
  // other; other labels get 0 and are left alone.
  label = text_view_trim_right(label);
  return label == "P" ? 1 : label == "GRAV" ? 2 : 0;
}

void merge_dloads(const std::vector<int>& block, std::vector<int>& origin) {
  distributed_load_table& t = db.distributed_load_table;
  std::vector<std::string> targets;
  const int n = std::min<int>(db.ndload, static_cast<int>(t.dload_target.size()));
  const auto key_of = [&t](int r) { return dload_key(t.dload_label(r)); };
  const auto target_of = [&t](int r) -> const std::string& { return t.dload_target(r); };
  if (!plan_rows(n, true, 2, block, key_of, target_of, origin, targets)) {
    origin.clear();
    return;
  }
  const std::size_t m = origin.size();
  distributed_load_table merged;
  merged.dload_target.allocate(m);
  merged.dload_label.allocate(m);
  merged.dload_value.allocate(m, 0.0);
  // One column of three components per load, so a split row repeats its direction for each
  // element.
  merged.dload_direction.allocate(3, m, 0.0);
  merged.dload_amp.allocate(m, 0);
  for (std::size_t k = 0; k < m; ++k) {
    const int from = origin[k];
    const auto to = static_cast<std::int64_t>(k) + 1;
    merged.dload_target(to) = planned_target(targets, k, t.dload_target, from);
    merged.dload_label(to) = t.dload_label(from);
    merged.dload_value(to) = t.dload_value(from);
    for (int c = 1; c <= 3; ++c)
      merged.dload_direction(c, to) = t.dload_direction(c, from);
    merged.dload_amp(to) = t.dload_amp(from);
  }
  t.dload_target = std::move(merged.dload_target);
  t.dload_label = std::move(merged.dload_label);
  t.dload_value = std::move(merged.dload_value);
  t.dload_direction = std::move(merged.dload_direction);
  t.dload_amp = std::move(merged.dload_amp);
  db.ndload = static_cast<int>(m);
}

} // namespace

void inp_merge_step_loads(const std::vector<int>& cload_block, const std::vector<int>& dload_block,
                          std::vector<int>& cload_origin, std::vector<int>& dload_origin,
                          int& ierr) {
  // Cleared up front, so that nothing from an earlier call is taken for a result.
  cload_origin.clear();
  dload_origin.clear();
  if (!array_obtain([&] {
        merge_cloads(cload_block, cload_origin);
        merge_dloads(dload_block, dload_origin);
      })) {
    error_set(kor_err_internal, "failed to allocate step load workspace", ierr);
    return;
  }
  ierr = kor_success;
}

} // namespace kor
