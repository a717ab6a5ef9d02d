// kor_inp_set_parser: the node and element sets of the deck. The *NSET and
// *ELSET keyword lines, their data lines (GENERATE ranges among them) and the
// set items the ELSET= of *ELEMENT adds.
//
// The keyword list of kor_inp_reader names these handlers; the reader reads
// each deck line once and hands it down with the fill-pass state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/kor_function_ref.hpp"

namespace kor {

struct inp_fill_state;

// ---- Node and element sets ------------------------------------------------
//
// Every set header opens a new set; its items are the external ids of the
// data lines directly after it, stored as written, one contiguous run in the
// flat item list of its kind. After the fill pass inp_merge_sets makes the
// sets of one name one set. Nothing is resolved here: users look the ids up.

// *NSET: NSET= required ("*NSET is missing NSET parameter"); GENERATE
// switches the data lines to start, end, increment triples.
void fill_nset_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *ELSET: the same with ELSET= ("*ELSET is missing ELSET parameter").
void fill_elset_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A data line of the current node set / element set (add_set_line).
void fill_nset_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_elset_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// Opens set set_index (1-based) with its first item at item_pos + 1 and no
// items; the name is cut to 80 characters. A set index beyond the counted
// sets fails with 9000 "node set count overflow" / "element set count
// overflow".
void start_nset(int set_index, int item_pos, std::string_view name, int& ierr);
void start_elset(int set_index, int item_pos, std::string_view name, int& ierr);

// The items a GENERATE range stands for against ids, the sorted distinct
// ids of its kind in the deck. The range is first, first + increment, ...
// while the value has not passed last in the direction of the increment
// (computed in 64 bits, so a range ending near the 32-bit limits stops
// there). Its items, in range order, are the values that are ids and, at its
// place, the first value that is none: a set that names an id the model
// lacks is refused by that id where it is used, and the range's other such
// values add nothing to that. The work follows the smaller of the range and
// the ids within it, never the range alone. each(item) is called on each
// item until it returns false; the items given to it are counted. 0 for an
// empty range or a zero increment.
std::int64_t generate_range_items(std::int32_t first, std::int32_t last, std::int32_t increment,
                                  std::span<const std::int32_t> ids,
                                  function_ref<bool(std::int32_t)> each);

// Adds the items of one data line to set set_index and advances item_pos.
// With generate_mode the line is start, end[, increment] and its items are
// those of generate_range_items against ids (the sorted ids of the set's
// kind; a range that holds nothing fails with "GENERATE range is empty");
// without, every field is an id ("failed to parse set item"; the items
// before it stay added), blank fields only at the end of the line ("set line
// has a blank field between items" else).
void add_set_line(std::string_view line, bool generate_mode, std::span<const std::int32_t> ids,
                  int set_index, int& item_pos, bool is_node_set, int& ierr);

// Appends one item: item_pos + 1 becomes item_value and the set's count
// grows by one. A position beyond the counted items fails with 9000 "node
// set item count overflow" / "element set item count overflow".
void add_set_item(int set_index, int& item_pos, bool is_node_set, std::int32_t item_value,
                  int& ierr);
// The same for element sets (the ELSET= of *ELEMENT).
void add_elset_item(int set_index, int& item_pos, std::int32_t item_value, int& ierr);

// After the fill pass: the blocks of one name (*NSET blocks; *ELSET blocks
// and *ELEMENT blocks with that ELSET=) become one set, the format's meaning
// of a repeated name. The set keeps the place of the name's first block and
// holds the items of all its blocks in deck order, each value once, at its
// first place; the later blocks' rows leave the table (n_nset and n_elset
// count the names). Sets stay contiguous in their flat item lists.
// nset_item_origin receives, for every node set item at its new position
// (from 1), its position before (from 1), for what was noted per item; it is
// empty when nothing moved. The storage for the work missing: 9000 "failed to
// allocate set merging workspace".
void inp_merge_sets(std::vector<int>& nset_item_origin, int& ierr);

} // namespace kor
