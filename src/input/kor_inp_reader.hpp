// kor_inp_reader: reads one input deck into the model database and the run
// controls.
//
// A read takes the deck into memory once (so it may be a pipe or a FIFO)
// and makes two passes over that text. The count pass sizes every table; the
// model allocators create the tables at exactly those sizes; the fill pass
// stores the model. Then sections are bound to elements, the DOFs are
// numbered, the checks of kor_inp_checks run and the cyclic-symmetry
// constraints are built. The first failure stops the read; rows stored
// before it stay in the database until the next read. The text stays until
// the next read, for the reports that show a row's line.
//
// Deck lines are read whole (however long), in binary, without the line feed
// and a carriage return before it. Each is cleaned (leading blanks and
// everything from "**" on dropped); blank lines are skipped; a line beginning
// with "*" is a keyword line, recognised upper-cased by prefix, every other
// line a data line that belongs to the last keyword line. The mode set by a
// keyword line routes its data lines.
//
// Plugging in a keyword: every keyword the deck knows has one row in the
// keyword list of kor_inp_reader.cpp, in recognition order. A row names its
// spellings, the mode its keyword line opens, and two functions: what the
// keyword line does by itself (on_keyword) and how one of its data lines is
// stored (on_data). A row says which of the two its keyword needs; until
// every function it needs is in the row, the keyword is unsupported. An
// unsupported or unknown keyword ends the read (in the count pass already)
// with the input error "unsupported INP keyword: " and the keyword, so that
// a misspelt *CLOAD never runs as a model without its loads; only the
// ignored keywords of is_known_ignored_keyword pass without a message. A row
// also lists the parameters its keyword knows: any other ends the read with
// "unsupported INP parameter: " and the name (ignored keywords keep theirs
// ignored).
// Adding a handler is writing one function of the inp_keyword_handler or
// inp_data_handler shape and putting its name into its row.
//
// The reader keeps no model state between reads (only where the last read
// failed, for the error report): each pass builds its state anew,
// and each read first puts the deck-written static-step, buckling,
// cyclic-symmetry and continuation settings back to their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
  // The largest node and element ids of the deck, and the GENERATE range of
  // each kind that ends highest with its line: a range beyond every id of
  // its kind is refused before it is sized.
  std::int64_t max_node_id = 0;
  std::int64_t max_elem_id = 0;
  std::int64_t nset_generate_end = 0;
  std::int64_t elset_generate_end = 0;
  long long nset_generate_line = 0;
  long long elset_generate_line = 0;
  bool nodes_seen = false;
  bool elements_seen = false;
};

// State of the fill pass. Indexes are 1-based in deck order, 0 before the
// first; positions count the items stored so far in a flat item list.
struct inp_fill_state {
  int mode = inp_mode_none;
  bool generate_mode = false;
  bool current_element_elset_active = false;
  std::string current_elem_type; // canonical type of the current *ELEMENT block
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
  // External node id -> internal row of the nodes stored so far, and the
  // element ids stored so far: an id defined twice is refused.
  std::unordered_map<std::int32_t, int> node_rows;
  std::unordered_set<std::int32_t> elem_ids;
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

// Puts the run controls that deck keywords write for the static step,
// buckling, the buckling geometric lines, cyclic symmetry and nonlinear
// continuation, and the analysis kind, back to their defaults. The trust radii and the
// displacement-path switch, which the command line may set before the deck,
// keep the command line's values: an earlier deck's are undone
// (nlc_restore_pre_deck_settings).
void inp_reset_deck_settings();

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

// ---- Mesh handlers --------------------------------------------------------

// *ELEMENT: TYPE= required ("*ELEMENT is missing TYPE parameter"), turned
// into the canonical type; a nonblank ELSET= opens an element set.
void fill_element_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A node line: id, x, y, z into the next node row.
void fill_node_data_line(const std::string& line, inp_fill_state& state, int& ierr);
// An element line: id and node ids into the next element row; every node id
// must name a node stored above ("element references unknown node id").
void fill_element_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// ---- Node and element sets ------------------------------------------------
//
// Every set header opens a new set (a repeated name gives a second set, which
// lookups by name never reach); its items are the external ids of the data
// lines directly after it, stored as written, one contiguous run in the flat
// item list of its kind. Nothing is resolved here: users look the ids up.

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

// Adds the items of one data line to set set_index and advances item_pos.
// With generate_mode the line is start, end[, increment]: start,
// start + increment, ... while the value has not passed end in the
// direction of the increment (computed in 64 bits, so a range ending near the
// 32-bit limits stops there; a range that holds nothing fails with "GENERATE
// range is empty"); without, every field is an id ("failed to parse set
// item"; the items before it stay added), blank fields only at the end of the
// line ("set line has a blank field between items" else).
void add_set_line(std::string_view line, bool generate_mode, int set_index, int& item_pos,
                  bool is_node_set, int& ierr);

// Appends one item: item_pos + 1 becomes item_value and the set's count
// grows by one. A position beyond the counted items fails with 9000 "node
// set item count overflow" / "element set item count overflow".
void add_set_item(int set_index, int& item_pos, bool is_node_set, std::int32_t item_value,
                  int& ierr);
// The same for element sets (the ELSET= of *ELEMENT).
void add_elset_item(int set_index, int& item_pos, std::int32_t item_value, int& ierr);

// ---- Amplitudes -------------------------------------------------------------

// *AMPLITUDE: NAME= required ("*AMPLITUDE is missing NAME parameter"); opens
// the next amplitude with no points, its first point at amp_pos + 1. A
// repeated name gives a second amplitude, which lookups by name never reach.
// An index beyond the counted amplitudes fails with 9000 "amplitude count
// overflow".
void fill_amplitude_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A data line of the current amplitude (parse_amplitude_line).
void fill_amplitude_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// ---- Boundary conditions and loads -----------------------------------------
//
// *BOUNDARY, *CLOAD and *DLOAD read no parameter but AMPLITUDE=; each data
// line is the next record of its table, with the amplitude of its block.

// After every keyword line: in the boundary, cload and dload modes a
// nonblank AMPLITUDE= must name an amplitude defined above, whose index
// becomes current_load_amp ("load references unknown amplitude"); in every
// other mode nothing happens.
void fill_load_amplitude_ref(const std::string& line, int mode, int& current_load_amp, int& ierr);
// A data line: the next record (current_bc / current_cload / current_dload
// + 1) filled by parse_boundary_line / parse_cload_line / parse_dload_line.
void fill_boundary_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_cload_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_dload_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// ---- Analysis steps -----------------------------------------------------------
//
// The step keywords write the run controls, not the model; the last keyword
// that writes a control wins. *STATIC, *DYNAMIC and *BUCKLING read one data
// line, the geometric-line and cyclic-symmetry blocks every line up to the
// next keyword.

// *STATIC: set_static_defaults.
void fill_static_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *DYNAMIC: explicit dynamics.
void fill_dynamic_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *BUCKLING: a static preload is requested when the analysis is linear
// statics at this line (a *STATIC above with no other step keyword between);
// then buckling.
void fill_buckling_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *BUCKLING GEOMETRIC LINE: buckling; the block's members are preload
// members (area given) with PRELOAD, else explicit ones (force given).
void fill_buckling_geom_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *CYCLIC SYMMETRY: parse_cyclic_header.
void fill_cyclic_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// The data lines: parse_static_line, parse_dynamic_line, parse_buckling_line,
// parse_buckling_geom_line, parse_cyclic_pair_line.
void fill_static_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_dynamic_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_buckling_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_buckling_geom_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_cyclic_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// ---- Surfaces ---------------------------------------------------------------
//
// A surface is numbered when its name first appears; a later block of the
// same name adds to it (OP=ADD, the default, which must keep its type) or
// restarts it (OP=NEW: its earlier items are released to owner 0 and keep
// their places). Targets and faces are stored as text; the model validation
// resolves them.

// *SURFACE: NAME= required ("*SURFACE is missing NAME parameter"); TYPE=
// ELEMENT (default), NODE or ANALYTICAL ("only *SURFACE
// TYPE=ELEMENT/NODE/ANALYTICAL is supported"); OP= ADD (default) or NEW
// ("only *SURFACE OP=ADD/NEW is supported"); ADD on an existing surface of
// another type fails ("*SURFACE OP=ADD cannot change surface TYPE").
void fill_surface_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A data line of the current surface (add_surface_line).
void fill_surface_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// (Re)opens surface surface_index: name, type (cut to 16), plane cleared,
// start item_pos + 1, no items. The index must lie in the table.
void start_surface(int surface_index, int item_pos, std::string_view surface_name_value,
                   std::string_view surface_type_value);
// start_surface, then every item owned by the surface gets owner 0.
void reset_surface(int surface_index, int item_pos, std::string_view surface_name_value,
                   std::string_view surface_type_value);

// One data line of surface surface_index: target (field 1, quotes stripped,
// upper-cased, cut to 80) and face label (field 2, the same, cut to 16, blank
// when not given) as the next item. Lines of an analytical surface go to
// add_analytical_surface_line. Failures (1000): "*SURFACE index is out of
// range", "*SURFACE has more data lines than counted", "*SURFACE data line is
// missing target".
void add_surface_line(std::string_view line, int surface_index, int& item_pos, int& ierr);
// The one PLANE, nx, ny, nz, offset line of an analytical surface: "analytical
// surface supports one plane line", "analytical surface line must start with
// PLANE"; the numbers through read_surface_real.
void add_analytical_surface_line(std::string_view line, int surface_index, int& item_pos,
                                 int& ierr);
// Field field_index as a finite real: blank "analytical surface plane data is
// incomplete", otherwise unreadable "failed to parse analytical surface plane
// data".
void read_surface_real(std::string_view line, int field_index, double& value, int& ierr);

// ---- Contact properties, pairs and continuation --------------------------
//
// The parameters and data lines are parsed by kor_inp_contact_parser and
// kor_inp_nlc; these are the keyword rows' entries.

// *SURFACE INTERACTION / *CONTACT PROPERTY: the next property, filled from
// its header (parse_contact_property_header); data lines are ignored.
void fill_contact_property_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A *FRICTION data line, for the property opened last, wherever it stands.
void fill_friction_data_line(const std::string& line, inp_fill_state& state, int& ierr);
// *CONTACT PAIR: the next pair, filled from its header; a header naming both
// SLAVE= and MASTER= takes no data line (mode 0), otherwise one data line
// gives the targets.
void fill_contact_pair_keyword(const std::string& line, inp_fill_state& state, int& ierr);
void fill_contact_pair_data_line(const std::string& line, inp_fill_state& state, int& ierr);
// *NONLINEAR CONTINUATION: the header transaction (parse_nlc_header).
void fill_nlc_keyword(const std::string& line, inp_fill_state& state, int& ierr);

// ---- Materials --------------------------------------------------------------
//
// *MATERIAL opens the next material; every later material keyword and data
// line applies to the material opened last, even after other keywords.

// Every material keyword line: *MATERIAL (NAME= required, "*MATERIAL is
// missing NAME parameter"), *DENSITY, *ELASTIC, stress-dependent elasticity,
// *PLASTIC (Johnson-Cook hardening opens the Johnson-Cook line instead of the
// curve), *MOHR COULOMB, *DAMAGE INITIATION, *RATE DEPENDENT (Johnson-Cook
// only), *SPECIFIC HEAT, *INELASTIC HEAT FRACTION. The keywords that store a
// model code, and the three after them, need an open material.
void fill_material_keyword(const std::string& line, inp_fill_state& state, int& ierr);

// One data line of the current material mode, stored by its parser; *DENSITY
// and *ELASTIC lines need an open material.
void fill_material_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// ierr 0 when a material is open, else 1000 "<keyword_name> appears before
// *MATERIAL".
void require_material_keyword(int current_material, std::string_view keyword_name, int& ierr);

// ---- Sections -------------------------------------------------------------

// *SOLID SECTION / *SHELL SECTION: the next section, filled by
// fill_section_header with "SOLID" / "SHELL". The data lines of a shell
// section go to parse_shell_section_line; a plain shell section reads one,
// a composite one reads every line up to the next keyword as a layer.
void fill_solid_section_keyword(const std::string& line, inp_fill_state& state, int& ierr);
void fill_shell_section_keyword(const std::string& line, inp_fill_state& state, int& ierr);
void fill_shell_section_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// Fills section section_index from its keyword line: a "SHELL" line with the
// COMPOSITE parameter makes a "SHELL_COMPOSITE" section of thickness 0,
// any other takes type_name. ELSET= is required ("section is missing ELSET
// parameter"); MATERIAL= is required unless the section is composite
// ("section is missing MATERIAL parameter"). A section index beyond the
// counted sections fails with 9000 "section count overflow".
void fill_section_header(const std::string& line, int section_index, std::string_view type_name,
                         int& ierr);

// Binds the sections to the elements, after the fill pass: section by
// section in deck order, every element of the section's element set gets the
// section and its material, so a later section overrides an earlier one.
// Failures (1000): "section references unknown material", "section
// references unknown elset", "elset references unknown element id". Elements
// in no section keep 0; the model checks report them.
void inp_apply_sections(int& ierr);

} // namespace kor
