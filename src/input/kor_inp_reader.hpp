// kor_inp_reader: reads one input deck into the model database and the run
// controls.
//
// A read takes the deck into memory once (so it may be a pipe or a FIFO)
// and makes two passes over that text. The count pass sizes every table; the
// model allocators create the tables at exactly those sizes; the fill pass
// stores the model. Then the sets of one name become one set, sections are
// bound to elements, the DOFs are numbered, the checks of kor_inp_checks run and the cyclic-symmetry
// constraints are built. The first failure stops the read; rows stored
// before it stay in the database until the next read. The text stays until
// the next read, for the reports that show a row's line.
//
// Deck lines are read whole (however long), in binary, without the line feed
// and a carriage return before it. Each is cleaned (leading blanks and
// everything from "**" on dropped); blank lines are skipped; a line beginning
// with "*" is a keyword line, recognised upper-cased and whole (keyword_is:
// "*NODE OUTPUT" is not "*NODE"), every other line a data line that belongs
// to the last keyword line. The mode set by a keyword line routes its data
// lines.
//
// Plugging in a keyword: every keyword the deck knows has one row in the
// keyword list of kor_inp_reader.cpp. A row names its spellings, the mode
// its keyword line opens, and two functions: what the
// keyword line does by itself (on_keyword) and how one of its data lines is
// stored (on_data). A row says which of the two its keyword needs; until
// every function it needs is in the row, the keyword is unsupported. An
// unsupported or unknown keyword ends the read (in the count pass already)
// with the input error "unsupported INP keyword: " and the keyword, so that
// a misspelt *CLOAD never runs as a model without its loads; only the
// ignored keywords of is_known_ignored_keyword pass without a message. A row
// also lists the parameters its handlers read and the format's standard
// parameters with their verdicts (check_keyword_parameters): any other ends
// the read with "unsupported INP parameter: " and the name (ignored keywords
// keep theirs ignored), a refused value with "unsupported INP parameter
// value: NAME=VALUE", and what is accepted but ignored is named once in a
// warning.
// Adding a handler is writing one function of the inp_keyword_handler or
// inp_data_handler shape, in the module of its family (kor_inp_mesh_parser,
// kor_inp_set_parser, kor_inp_load_parser, kor_inp_step_parser,
// kor_inp_surface_parser, kor_inp_material_parser, kor_inp_section_parser),
// and putting its name into its row.
//
// The reader keeps no model state between reads (only where the last read
// failed, for the error report): each pass builds its state anew,
// and each read first puts the deck-written static-step, buckling,
// cyclic-symmetry and continuation settings back to their defaults.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "input/kor_inp_load_parser.hpp"
#include "input/kor_inp_material_parser.hpp"
#include "input/kor_inp_mesh_parser.hpp"
#include "input/kor_inp_section_parser.hpp"
#include "input/kor_inp_set_parser.hpp"
#include "input/kor_inp_step_parser.hpp"
#include "input/kor_inp_surface_parser.hpp"
#include "mesh/kor_database_validation.hpp"

namespace kor {

// Data-line modes: what the data lines after a keyword line are.
inline constexpr int inp_mode_none = 0;
inline constexpr int inp_mode_node = 1;
inline constexpr int inp_mode_element = 2;
inline constexpr int inp_mode_nset = 3;
inline constexpr int inp_mode_elset = 4;
inline constexpr int inp_mode_density = 5;
inline constexpr int inp_mode_elastic = 6;
inline constexpr int inp_mode_shell_section = 7;
inline constexpr int inp_mode_boundary = 8;
inline constexpr int inp_mode_cload = 9;
inline constexpr int inp_mode_dload = 10;
inline constexpr int inp_mode_plastic_table = 11;
inline constexpr int inp_mode_damage_initiation = 12;
inline constexpr int inp_mode_dynamic = 13;
inline constexpr int inp_mode_amplitude = 14;
inline constexpr int inp_mode_plastic_johnson_cook = 15;
inline constexpr int inp_mode_rate_dependent = 16;
inline constexpr int inp_mode_specific_heat = 17;
inline constexpr int inp_mode_inelastic_heat_fraction = 18;
inline constexpr int inp_mode_static = 19;
inline constexpr int inp_mode_surface = 20;
inline constexpr int inp_mode_contact_pair = 21;
inline constexpr int inp_mode_friction = 22;
inline constexpr int inp_mode_mohr_coulomb = 23;
inline constexpr int inp_mode_stress_dependent_elastic = 24;
inline constexpr int inp_mode_buckling = 26;
inline constexpr int inp_mode_buckling_geometric_line = 27;
inline constexpr int inp_mode_cyclic_symmetry = 28;
inline constexpr int inp_mode_max = 28;

// True for the modes that take one data line and then drop to 0 (the frame
// drops them after a data line is stored). The shell-section mode is not one
// of them: its data handler sets the mode itself.
bool inp_mode_takes_one_line(int mode);

// The sizes the count pass finds. 64-bit, so that a deck whose counts pass
// the 32-bit range is refused instead of wrapping.
struct inp_model_counts {
  std::int64_t node_count = 0;
  std::int64_t elem_count = 0;
  std::int64_t nset_count_total = 0;
  std::int64_t elset_count_total = 0;
  std::int64_t nset_item_count = 0;
  std::int64_t elset_item_count = 0;
  std::int64_t material_count = 0;
  std::int64_t plastic_item_count = 0;
  std::int64_t section_count = 0;
  std::int64_t section_layer_count_total = 0;
  std::int64_t amplitude_count = 0;
  std::int64_t amplitude_item_count = 0;
  std::int64_t surface_count_total = 0;
  std::int64_t surface_item_count_total = 0;
  std::int64_t contact_pair_count = 0;
  std::int64_t contact_property_count = 0;
  std::int64_t bc_count = 0;
  std::int64_t cload_count = 0;
  std::int64_t dload_count = 0;
};

// State of the count pass.
struct inp_count_state {
  inp_model_counts counts;
  int mode = inp_mode_none;
  bool generate_mode = false;        // the current set header has GENERATE
  bool element_elset_active = false; // the current *ELEMENT header names ELSET=
  bool node_nset_active = false;     // the current *NODE header names NSET=
  // The largest and smallest node and element ids of the deck, and the
  // GENERATE ranges of each kind that end highest and start lowest, with
  // their lines: a range beyond every id of its kind, at either end, is
  // refused before it is sized.
  std::int64_t max_node_id = 0;
  std::int64_t max_elem_id = 0;
  std::int64_t min_node_id = 0;
  std::int64_t min_elem_id = 0;
  std::int64_t nset_generate_end = 0;
  std::int64_t elset_generate_end = 0;
  long long nset_generate_line = 0;
  long long elset_generate_line = 0;
  std::int64_t nset_generate_start = 0;
  std::int64_t elset_generate_start = 0;
  long long nset_generate_start_line = 0;
  long long elset_generate_start_line = 0;
  bool nodes_seen = false;
  bool elements_seen = false;
  std::vector<bool> keyword_seen; // by keyword row: a line of it came before
  // The node and element ids of the deck and its GENERATE ranges: a range
  // counts the ids it meets (generate_range_items), known after the pass.
  std::vector<std::int32_t> node_ids;
  std::vector<std::int32_t> elem_ids;
  struct generate_range {
    std::int32_t first, last, increment;
    bool nodes;
  };
  std::vector<generate_range> generate_ranges;
};

// State of the fill pass. Indexes are 1-based in deck order, 0 before the
// first; positions count the items stored so far in a flat item list.
struct inp_fill_state {
  int mode = inp_mode_none;
  bool generate_mode = false;
  bool current_element_elset_active = false;
  // The current *NODE header named NSET=: each node joins that set.
  bool current_node_nset_active = false;
  std::string current_elem_type; // canonical type of the current *ELEMENT block
  int current_elem_nnode = 0;    // its node count, 0 when not known
  int inode = 0;
  int ielem = 0;
  int current_nset = 0;
  int current_elset = 0;
  int current_material = 0;
  int current_section = 0;
  int current_amp = 0;
  int current_surface = 0;
  int current_contact_pair = 0;
  int current_contact_property = 0;
  int current_bc = 0;
  int current_cload = 0;
  int current_dload = 0;
  int current_load_amp = 0; // AMPLITUDE= of the current load keyword; 0 for none
  int nset_pos = 0;
  int elset_pos = 0;
  int plastic_pos = 0;
  int amp_pos = 0;
  int surface_pos = 0;
  int used_surface_count = 0; // surfaces actually created
  int step_count = 0;         // *STEP lines: more than one are merged into one step
  // The deck's clock over its *STEP blocks: the periods of the blocks above
  // the current one, the current block's period (its *STATIC or *DYNAMIC
  // total time, 0 without), and the first of them at the last analysis
  // keyword, where the merged step starts. The amplitudes of TIME=TOTAL
  // TIME are read on that clock.
  double steps_time = 0.0;
  double step_period = 0.0;
  double analysis_start_time = 0.0;
  std::vector<int> total_time_amps; // amplitude indexes
  bool dynamic_direct = false; // the current *DYNAMIC header has DIRECT: its increment is given
  // The deck's node and element ids, sorted and distinct, from the count
  // pass: what a GENERATE range is taken against.
  std::span<const std::int32_t> deck_node_ids;
  std::span<const std::int32_t> deck_elem_ids;
  // External node id -> internal row of the nodes stored so far, and the
  // element ids stored so far: an id defined twice is refused.
  std::unordered_map<std::int32_t, int> node_rows;
  std::unordered_set<std::int32_t> elem_ids;
  std::vector<bool> keyword_seen;         // by keyword row: a line of it came before
  std::unordered_set<std::string> warned; // warnings already given
  std::unordered_set<std::string> material_names; // a name opens one material only
  // The one-line mode whose line has been read, until the next keyword
  // line: a further line of *DENSITY or *ELASTIC is a temperature table.
  int spent_mode = inp_mode_none;
};

// A keyword line's own action: line is the upper-cased keyword line; the
// frame has already set state.mode to the row's mode, which the handler may
// change. Fails through ierr.
using inp_keyword_handler = void (*)(const std::string& line, inp_fill_state& state, int& ierr);

// Stores one data line (cleaned, not upper-cased) of the current mode.
using inp_data_handler = void (*)(const std::string& line, inp_fill_state& state, int& ierr);

// ---- The read -------------------------------------------------------------

// Reads the deck at filename (the path is used whole): count pass, model
// allocation, fill pass, section binding, DOF numbering, cyclic-symmetry
// constraints, then logs "INP model read completed".
void inp_read_file(std::string_view filename, int& ierr);

// Where the last read stopped: "at line 12 of deck.inp: 1, 0, 0" (the deck
// path as given, the line as written, long lines cut), or empty when the
// last read did not fail on a line of the deck. Each read starts it empty.
const std::string& inp_error_location();

// The deck line a model row came from, as inp_error_location gives it, for a
// fault the model checks found after the read (database_validation_failed_row):
// a material's or a section's header, a boundary, load, distributed-load,
// element, surface, contact pair or node-set line of the last deck read;
// empty when it is not known.
std::string inp_model_row_location(model_row_ref ref);

// ---- Count pass -----------------------------------------------------------

// Reads the deck into memory and counts it. Failures: 1000 "failed to open
// input file: <name>", "failed to read input file: <name>", "unsupported INP
// keyword/parameter: ...", "input file contains no nodes", "input file
// contains no elements", "GENERATE range ends beyond the largest node (element)
// id N: END"; 9000 when a count passes the 32-bit range.
void inp_count_model(std::string_view filename, inp_model_counts& counts, int& ierr);

// Classifies one keyword line of the count pass and adds to its counts.
void count_keyword(std::string_view line, inp_count_state& state);

// Adds what one data line counts in the current mode; the values are not read.
void count_data_line(std::string_view line, inp_count_state& state);

// 1000 "input file contains no nodes" / "input file contains no elements".
void validate_count_model_totals(std::int64_t node_count, std::int64_t elem_count, int& ierr);

// ---- Fill pass ------------------------------------------------------------

// Fills the allocated model from the deck the count pass read (read anew
// when it names another file); sets n_surface after a successful pass.
// Failures: those of opening and reading the deck and of the handlers.
void inp_fill_model(std::string_view filename, int& ierr);

// Clears a fill-pass state.
void fill_state_init(inp_fill_state& state);

// Routes one cleaned nonblank line: a keyword line upper-cased to
// fill_keyword, a data line unchanged to fill_data_line.
void fill_process_line(const std::string& clean, inp_fill_state& state, int& ierr);

// One upper-cased keyword line: resets the mode and the per-keyword flags,
// skips an ignored keyword silently, runs the keyword's row or warns that the
// keyword is unsupported.
void fill_keyword(const std::string& line, inp_fill_state& state, int& ierr);

// One data line: stored by the data handler of the current mode; ignored
// without a message in mode 0 and in a mode without data.
void fill_data_line(const std::string& clean, inp_fill_state& state, int& ierr);

// Where the rows come from, for the reports of the faults found after the
// read; the handlers note them while the fill pass runs. Row row (from 1) of
// kind comes from the line the pass is at.
void note_row_line(model_row_kind kind, int row);
// The section opened last has its header at the line the pass is at.
void note_section_line();

} // namespace kor
