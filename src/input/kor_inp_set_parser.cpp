/*
 * Turns set keyword and data lines into rows of the set table in db, and afterwards folds the
 * blocks of one name together. A set is a header row (name, start, count) over one contiguous run
 * in the flat item list of its kind, all counted from 1. That holds only if a header is opened
 * first and its items are appended before the next header of that kind opens, since the shared
 * item position moves forward alone. Node and element sets run through the same functions, which a
 * set_group points at the right arrays. Merging comes last, because it moves items and renumbers
 * the headers.
 */
#include "input/kor_inp_set_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// ---- Node and element sets -------------------------------------------------------

namespace {

// The arrays and overflow messages of one kind of set. The members refer straight into
// db.set_table, so writing through a const set_group still changes the database.
struct set_group {
  array1<std::string>& name;
  array1<int>& start;
  array1<int>& count;
  array1<int>& items;
  const char* set_overflow;
  const char* item_overflow;
};

set_group node_sets() {
  set_table& t = db.set_table;
  return {t.nset_name,
          t.nset_start,
          t.nset_count,
          t.nset_items,
          "node set count overflow",
          "node set item count overflow"};
}

set_group element_sets() {
  set_table& t = db.set_table;
  return {t.elset_name,
          t.elset_start,
          t.elset_count,
          t.elset_items,
          "element set count overflow",
          "element set item count overflow"};
}

void start_set(const set_group& g, int set_index, int item_pos, std::string_view name, int& ierr) {
  // The count pass sized the headers; a deck changed since then must not
  // write past them.
  if (!g.name.in_range(set_index) || !g.start.in_range(set_index) || !g.count.in_range(set_index)) {
    error_set(kor_err_internal, g.set_overflow, ierr);
    return;
  }
  g.name(set_index) = text_store(name, inp_value_length);
  // The run begins right after the last item stored: with item_pos 7 the set starts at 8, which is
  // where the next add_item writes.
  g.start(set_index) = item_pos + 1;
  g.count(set_index) = 0;
  ierr = kor_success;
}

// Appends at item_pos + 1, not at the set's start + count, so set_index must be the set opened
// last; an item for an earlier set would land outside its run. On failure neither item_pos nor the
// count moves.
void add_item(const set_group& g, int set_index, int& item_pos, std::int32_t value, int& ierr) {
  // Added in 64 bits, so that the sum cannot overflow before in_range has tested it.
  const std::int64_t pos = std::int64_t{item_pos} + 1;
  if (!g.items.in_range(pos) || !g.count.in_range(set_index)) {
    error_set(kor_err_internal, g.item_overflow, ierr);
    return;
  }
  item_pos = static_cast<int>(pos);
  g.items(item_pos) = value;
  // The address tells which kind g stands for. Only node set items get their deck line noted,
  // under their position in the flat list, which is why merging has to report where each of them
  // came from.
  if (&g.items == &db.set_table.nset_items) note_row_line(model_row_kind::nset_item, item_pos);
  ++g.count(set_index);
  ierr = kor_success;
}

void fill_set_keyword(const std::string& line, std::string_view key, const char* missing,
                      int& current, int item_pos, bool is_node_set, inp_fill_state& state,
                      int& ierr) {
  // Set anew by each set header, so a GENERATE on one set does not carry over to the data lines of
  // the next.
  state.generate_mode = has_parameter(line, "GENERATE");
  const std::string name = get_keyword_value(line, key);
  if (name.empty()) {
    error_set(kor_err_input, missing, ierr);
    return;
  }
  // current refers to the counter in the fill state. It advances only once a name is there, so a
  // header without one leaves the previous set current.
  ++current;
  start_set(is_node_set ? node_sets() : element_sets(), current, item_pos, name, ierr);
}

// The items of v from b on, each value kept at its first place; origin
// moves with v. Ascending runs (GENERATE, sorted lists) hold no repeat and
// are passed over.
void keep_first_items(std::vector<int>& v, std::vector<int>& origin, std::size_t b) {
  const std::size_t n = v.size() - b;
  bool ascending = true;
  // Strictly greater, so two equal neighbours also count as not ascending.
  for (std::size_t i = b + 1; i < v.size() && ascending; ++i)
    ascending = v[i] > v[i - 1];
  if (ascending) return;
  std::vector<std::pair<int, std::size_t>> by_value(n);
  for (std::size_t i = 0; i < n; ++i)
    by_value[i] = {v[b + i], i};
  // Equal values end up side by side, the earliest place first, so every one but the first of a
  // group is marked. For 5, 3, 5 the pairs sort to (3,1), (5,0), (5,2); offset 2 is marked and 5,
  // 3 remain.
  std::sort(by_value.begin(), by_value.end());
  std::vector<unsigned char> repeat(n, 0);
  for (std::size_t i = 1; i < n; ++i)
    if (by_value[i].first == by_value[i - 1].first) repeat[by_value[i].second] = 1;
  // out never runs ahead of b + i, so the items can be closed up in place without overwriting one
  // still to be read.
  std::size_t out = b;
  for (std::size_t i = 0; i < n; ++i) {
    if (repeat[i] != 0) continue;
    v[out] = v[b + i];
    origin[out] = origin[b + i];
    ++out;
  }
  v.resize(out);
  origin.resize(out);
}

// Merges the sets of g (count of them in use) by name; origin receives the
// old position of every item at its new place (1-based), empty when nothing
// changed.
void merge_set_group(const set_group& g, int& count, std::vector<int>& origin) {
  origin.clear();
  // count refers to the database counter and is rewritten at the end; n keeps the old number of
  // sets.
  const int n = count;
  // Sets of one name in deck order, by the first set of the name.
  std::unordered_map<std::string_view, int> first_of;
  std::vector<int> next(static_cast<std::size_t>(n) + 1, 0); // next set of the same name
  std::vector<int> last(static_cast<std::size_t>(n) + 1, 0); // last set of the name so far
  bool merge = false;
  first_of.reserve(static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) {
    // The keys are views into the strings of g.name, so no name may change until the last lookup
    // in first_of is done. Names that differ only in trailing blanks are one name.
    const auto [it, fresh] = first_of.try_emplace(text_view_trim_right(g.name(k)), k);
    if (fresh) {
      last[static_cast<std::size_t>(k)] = k;
      continue;
    }
    merge = true;
    // Hangs set k behind the last set of its name. For names A, B, A, A the links become next[1] =
    // 3 and next[3] = 4, and the 0 in next[4] ends the chain.
    next[static_cast<std::size_t>(last[static_cast<std::size_t>(it->second)])] = k;
    last[static_cast<std::size_t>(it->second)] = k;
  }
  if (!merge) {
    // Only a repeated item can need the work.
    for (int k = 1; k <= n && !merge; ++k)
      for (int i = 1; i < g.count(k) && !merge; ++i)
        merge = g.items(g.start(k) + i) <= g.items(g.start(k) + i - 1);
    if (!merge) return;
  }
  // The new lists are built aside, since the old runs are still being read and a failed allocation
  // must leave the table as it was. The writes to g begin after the last allocation.
  std::vector<int> items;
  std::vector<std::string> names;
  std::vector<int> starts, counts;
  items.reserve(g.items.size());
  origin.reserve(g.items.size());
  for (int k = 1; k <= n; ++k) {
    // A later set of a name was already gathered through the chain of its first one.
    if (first_of.at(text_view_trim_right(g.name(k))) != k) continue;
    const std::size_t b = items.size();
    // Say A holds 5, 3 at 1, B holds 9 at 3 and a second A holds 3, 7 at 4. The items become 5, 3,
    // 7, 9 with origin 1, 2, 5, 3; A starts at 1 with 3 items and B at 4 with 1.
    for (int j = k; j != 0; j = next[static_cast<std::size_t>(j)])
      for (int i = 0; i < g.count(j); ++i) {
        items.push_back(g.items(g.start(j) + i));
        origin.push_back(g.start(j) + i);
      }
    keep_first_items(items, origin, b);
    // Copied, not moved: first_of still looks at the old string.
    names.push_back(g.name(k));
    starts.push_back(static_cast<int>(b) + 1);
    counts.push_back(static_cast<int>(items.size() - b));
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    const int row = static_cast<int>(k) + 1;
    g.name(row) = std::move(names[k]);
    g.start(row) = starts[k];
    g.count(row) = counts[k];
  }
  // The arrays keep their size and only the counter shrinks, so the rows left over are made
  // nameless and empty, starting past the last item.
  for (int row = static_cast<int>(names.size()) + 1; row <= n; ++row) {
    g.name(row).clear();
    g.start(row) = static_cast<int>(items.size()) + 1;
    g.count(row) = 0;
  }
  std::copy(items.begin(), items.end(), g.items.data());
  count = static_cast<int>(names.size());
}

} // namespace

void inp_merge_sets(std::vector<int>& nset_item_origin, int& ierr) {
  // Needed only for the call and then dropped, as element set items have no noted lines to carry
  // over.
  std::vector<int> elset_item_origin;
  if (!array_obtain([&] {
        merge_set_group(node_sets(), db.n_nset, nset_item_origin);
        merge_set_group(element_sets(), db.n_elset, elset_item_origin);
      })) {
    error_set(kor_err_internal, "failed to allocate set merging workspace", ierr);
    return;
  }
  ierr = kor_success;
}

void start_nset(int set_index, int item_pos, std::string_view name, int& ierr) {
  start_set(node_sets(), set_index, item_pos, name, ierr);
}

void start_elset(int set_index, int item_pos, std::string_view name, int& ierr) {
  start_set(element_sets(), set_index, item_pos, name, ierr);
}

void add_set_item(int set_index, int& item_pos, bool is_node_set, std::int32_t item_value,
                  int& ierr) {
  add_item(is_node_set ? node_sets() : element_sets(), set_index, item_pos, item_value, ierr);
}

void add_elset_item(int set_index, int& item_pos, std::int32_t item_value, int& ierr) {
  add_item(element_sets(), set_index, item_pos, item_value, ierr);
}

std::int64_t generate_range_items(std::int32_t first, std::int32_t last, std::int32_t increment,
                                  std::span<const std::int32_t> ids,
                                  function_ref<bool(std::int32_t)> each) {
  if (increment == 0 || (increment > 0 ? first > last : first < last)) return 0;
  const std::int64_t step = increment;
  // Truncating division counts the steps that fit, in either direction: 1 to 10 by 3 gives 9 / 3 +
  // 1 = 4 values, 10 to 1 by -4 gives 2 + 1 = 3 (10, 6, 2).
  const std::int64_t size = (std::int64_t{last} - first) / step + 1;
  // A descending range has its larger end first, hence min and max. Both searches rely on ids
  // being sorted.
  const auto lo = std::lower_bound(ids.begin(), ids.end(), std::min(first, last));
  const auto hi = std::upper_bound(lo, ids.end(), std::max(first, last));
  std::int64_t count = 0;
  bool missing_given = false; // the first value that is no id
  const auto give = [&](std::int64_t v) {
    ++count;
    return each(static_cast<std::int32_t>(v));
  };
  if (size <= hi - lo) {
    // No more values than ids within them: each value looked up.
    for (std::int64_t k = 0; k < size; ++k) {
      // v lies between first and last, so narrowing it back to 32 bits loses nothing.
      const std::int64_t v = first + k * step;
      if (!std::binary_search(lo, hi, static_cast<std::int32_t>(v))) {
        if (missing_given) continue;
        missing_given = true;
      }
      if (!give(v)) break;
    }
    return count;
  }
  // Fewer ids than values: the ids on the range's stride, in range order;
  // next is the value the range reaches after the last id given.
  std::int64_t next = first;
  // For 1 to 10 by 3 with ids 4, 9, 10: id 4 is not the expected 1, so 1 is given as the missing
  // value, then 4; 9 is off the stride; 10 is given, while the missing 7 is passed over. The items
  // are 1, 4, 10, as the other branch would give them.
  const auto visit = [&](std::int32_t id) {
    if ((std::int64_t{id} - first) % step != 0) return true;
    if (id != next && !missing_given) {
      missing_given = true;
      if (!give(next)) return false;
    }
    next = std::int64_t{id} + step;
    return give(id);
  };
  bool going = true;
  if (step > 0) {
    for (auto it = lo; it != hi && going; ++it)
      going = visit(*it);
  } else {
    // Walks the ids downwards, so that a descending range also gets its items in range order.
    for (auto it = hi; it != lo && going;)
      going = visit(*--it);
  }
  // A gap after the last id shows up only here: 1 to 10 by 3 with ids 1 and 4 ends with next at 7,
  // which is given. With no ids in the range, next is still first.
  if (going && !missing_given && (step > 0 ? next <= last : next >= last)) give(next);
  return count;
}

void add_set_line(std::string_view line, bool generate_mode, std::span<const std::int32_t> ids,
                  int set_index, int& item_pos, bool is_node_set, int& ierr) {
  const set_group g = is_node_set ? node_sets() : element_sets();
  ierr = kor_success;
  if (generate_mode) {
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::int32_t increment = 0;
    parse_generate_line(line, first, last, increment, ierr);
    if (ierr != 0) return;
    // An empty range would leave its set, and the loads on it, empty.
    if (increment > 0 ? first > last : first < last) {
      error_set(kor_err_input, "GENERATE range is empty", ierr);
      return;
    }
    // add_item sets ierr through the capture, and returning false ends the range at the first item
    // that does not fit.
    generate_range_items(first, last, increment, ids, [&](std::int32_t v) {
      add_item(g, set_index, item_pos, v, ierr);
      return ierr == 0;
    });
    return;
  }
  // Every field, however many the line holds; blank fields may only end the
  // line (a trailing comma): one between items would hide those after it.
  std::size_t pos = 0;
  bool blank_seen = false;
  // pos may equal the size: after a trailing comma this reads one last empty field, which ends the
  // loop below. In "1,,3" the blank is remembered and the 3 then fails, with 1 already added.
  while (pos <= line.size()) {
    const std::size_t comma = line.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
    const std::string_view field = trim_blanks(line.substr(pos, end - pos));
    if (comma == std::string_view::npos && field.empty()) break;
    pos = comma + 1;
    if (field.empty()) {
      blank_seen = true;
      continue;
    }
    if (blank_seen) {
      error_set(kor_err_input, "set line has a blank field between items", ierr);
      return;
    }
    std::int32_t value = 0;
    if (!token_to_int(field, value)) {
      error_set(kor_err_input, "failed to parse set item", ierr);
      return;
    }
    add_item(g, set_index, item_pos, value, ierr);
    if (ierr != 0) return;
    // Has to leave the loop here: without a comma, comma + 1 has wrapped pos round to 0, and the
    // line would be read again from its start.
    if (comma == std::string_view::npos) break;
  }
}

void fill_nset_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  fill_set_keyword(line, "NSET", "*NSET is missing NSET parameter", state.current_nset,
                   state.nset_pos, true, state, ierr);
}

void fill_elset_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  fill_set_keyword(line, "ELSET", "*ELSET is missing ELSET parameter", state.current_elset,
                   state.elset_pos, false, state, ierr);
}

void fill_nset_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  // generate_mode is shared by both kinds of set and belongs to the header read last.
  // deck_node_ids must be complete and sorted before the first GENERATE line arrives.
  add_set_line(line, state.generate_mode, state.deck_node_ids, state.current_nset, state.nset_pos,
               true, ierr);
}

void fill_elset_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  add_set_line(line, state.generate_mode, state.deck_elem_ids, state.current_elset,
               state.elset_pos, false, ierr);
}

} // namespace kor
