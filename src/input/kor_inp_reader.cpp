#include "input/kor_inp_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_cyclic_constraints.hpp"
#include "input/kor_inp_checks.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_load_parser.hpp"
#include "input/kor_inp_material_parser.hpp"
#include "input/kor_inp_mesh_parser.hpp"
#include "input/kor_inp_nlc.hpp"
#include "input/kor_inp_parameters.hpp"
#include "input/kor_inp_section_parser.hpp"
#include "input/kor_inp_set_parser.hpp"
#include "input/kor_inp_step_loads.hpp"
#include "input/kor_inp_step_parser.hpp"
#include "input/kor_inp_surface_parser.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// ---- Deck lines -----------------------------------------------------------

// The deck as read, whole: every pass and every report of a line works on
// this one copy, so the deck is read once (a pipe or a FIFO cannot be read
// twice) and the line a report shows is the line the passes saw.
// Limits far above any real deck (lines are read whole, however long, up to
// these), at which a deck is refused before it exhausts the memory.
inline constexpr std::size_t deck_byte_limit = std::size_t{8} << 30;         // 8 GiB
inline constexpr std::size_t deck_line_length_limit = text_line_length_limit; // 64 MiB
inline constexpr std::size_t deck_line_count_limit = std::size_t{1} << 28;    // 268 M lines

struct deck_text {
  std::string path;
  std::string bytes;
  std::vector<std::size_t> line_starts; // offset of each line; one past the last at the end
  bool loaded = false;

  std::size_t line_count() const { return line_starts.empty() ? 0 : line_starts.size() - 1; }
  // Line n (from 0) without its line feed and a carriage return before it.
  std::string_view line(std::size_t n) const {
    std::size_t b = line_starts[n];
    std::size_t e = line_starts[n + 1];
    if (e > b && bytes[e - 1] == '\n') --e;
    if (e > b && bytes[e - 1] == '\r') --e;
    return std::string_view(bytes).substr(b, e - b);
  }
};

// Reads the deck at path in binary, whole; the last line needs no line feed.
// A read error is an input error, never a shorter deck. A deck beyond one
// of the limits (a device or an endless stream named as the deck) is
// refused when the limit is reached, and memory that runs out while it is
// read ends the read with a message, never the program.
void deck_load(std::string_view path, deck_text& deck, int& ierr) {
  deck = deck_text{};
  deck.path = std::string(path);
  std::FILE* file = std::fopen(deck.path.c_str(), "rb");
  if (file == nullptr) {
    error_set(kor_err_input, "failed to open input file: " + deck.path, ierr);
    return;
  }
  std::array<char, 65536> buffer{};
  std::size_t line_start = 0; // where the line being read begins
  std::string fault;
  try {
    for (;;) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
      const std::size_t base = deck.bytes.size();
      if (n > deck_byte_limit - base) {
        fault = "input file is larger than " + std::to_string(deck_byte_limit) + " bytes: ";
        break;
      }
      for (const char* p = buffer.data(); (p = static_cast<const char*>(
                                               std::memchr(p, '\n', buffer.data() + n - p)));
           ++p) {
        deck.line_starts.push_back(line_start);
        line_start = base + static_cast<std::size_t>(p - buffer.data()) + 1;
      }
      if (deck.line_starts.size() >= deck_line_count_limit) {
        fault = "input file has more than " + std::to_string(deck_line_count_limit) + " lines: ";
        break;
      }
      if (base + n - line_start > deck_line_length_limit) {
        fault = "input file line " + std::to_string(deck.line_starts.size() + 1) +
                " is longer than " + std::to_string(deck_line_length_limit) + " bytes: ";
        break;
      }
      deck.bytes.append(buffer.data(), n);
      if (n < buffer.size()) break;
    }
    if (fault.empty()) {
      if (line_start < deck.bytes.size()) deck.line_starts.push_back(line_start);
      deck.line_starts.push_back(deck.bytes.size());
      // A UTF-8 byte-order mark that an editor put before the first line is
      // no part of it.
      if (deck.bytes.starts_with("\xEF\xBB\xBF")) deck.line_starts.front() = 3;
    }
  } catch (const std::bad_alloc&) {
    fault = "out of memory while reading input file: ";
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (!fault.empty()) {
    deck = deck_text{};
    error_set(kor_err_input, fault + std::string(path), ierr);
    return;
  }
  if (failed) {
    error_set(kor_err_input, "failed to read input file: " + deck.path, ierr);
    return;
  }
  deck.loaded = true;
  ierr = kor_success;
}

// Where the last read failed on a deck line, for the error report; while a
// pass runs, the line it is at, and after the fill pass the line of every
// section header, for the faults found when the sections are applied.
struct reader_state {
  std::string error_location;
  long long line_number = 0;                  // of the running pass, from 1; 0 outside a pass
  std::vector<std::string> section_locations; // by section index - 1
  // The deck as read, and for the faults the checks find after the passes
  // the line (from 1) of every material header, boundary, load,
  // distributed-load, element, surface and contact pair line (by row - 1)
  // and of every node set item and composite layer (by position - 1).
  deck_text deck;
  std::array<std::vector<long long>, static_cast<std::size_t>(model_row_kind::section_layer) + 1>
      row_lines;                     // by kind
  std::vector<long long> step_lines; // of every *STEP line, in deck order
  // The deck's node and element ids, sorted and distinct, from the count
  // pass, for the fill pass's GENERATE ranges.
  std::vector<std::int32_t> node_ids;
  std::vector<std::int32_t> elem_ids;
};

reader_state& reader_store() {
  static reader_state state;
  return state;
}

std::vector<long long>& row_lines(model_row_kind kind) {
  return reader_store().row_lines[static_cast<std::size_t>(kind)];
}

// The lines noted for rows of kind follow rows that moved: origin gives,
// for each row at its new position, its position before (both from 1).
void move_row_lines(model_row_kind kind, const std::vector<int>& origin) {
  if (origin.empty()) return;
  std::vector<long long>& lines = row_lines(kind);
  std::vector<long long> moved(origin.size(), 0);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    const auto from = static_cast<std::size_t>(origin[i]) - 1;
    if (from < lines.size()) moved[i] = lines[from];
  }
  lines.swap(moved);
}

// The *STEP block of each of count rows of kind: the *STEP lines above the
// row's line.
std::vector<int> row_blocks(model_row_kind kind, int count) {
  const std::vector<long long>& steps = reader_store().step_lines;
  const std::vector<long long>& lines = row_lines(kind);
  std::vector<int> block(static_cast<std::size_t>(count > 0 ? count : 0), 0);
  for (std::size_t i = 0; i < block.size() && i < lines.size(); ++i)
    block[i] = static_cast<int>(std::upper_bound(steps.begin(), steps.end(), lines[i]) -
                                steps.begin());
  return block;
}

// A deck line as the report shows it: without surrounding blanks, cut so
// that one runaway line does not flood the console.
std::string shown_line(std::string_view raw) {
  constexpr std::size_t shown_length = 120;
  std::string text = text_trim(raw);
  if (text.size() > shown_length) text = text.substr(0, shown_length) + "...";
  return text;
}

// "at line N of FILE: TEXT" for line n (from 1) of the deck read last; empty
// when there is no such line.
std::string deck_line_location(long long n) {
  const deck_text& deck = reader_store().deck;
  if (n < 1 || static_cast<std::size_t>(n) > deck.line_count()) return {};
  return "at line " + std::to_string(n) + " of " + deck.path + ": " +
         shown_line(deck.line(static_cast<std::size_t>(n) - 1));
}

// The same for the line the running pass is at; empty outside a pass.
std::string current_line_location() {
  return deck_line_location(reader_store().line_number);
}

// Runs visit(clean) for every cleaned nonblank line of the deck until visit
// sets ierr, which records the line. The deck is read when the pass names
// another file than the one read last, or when reload asks for it.
template <class Visit>
void for_each_deck_line(std::string_view filename, bool reload, int& ierr, Visit visit) {
  reader_state& rs = reader_store();
  if (reload || !rs.deck.loaded || rs.deck.path != filename) {
    deck_load(filename, rs.deck, ierr);
    if (ierr != 0) return;
  }
  ierr = kor_success;
  struct pass_scope {
    reader_state& rs;
    ~pass_scope() { rs.line_number = 0; }
  } scope{rs};
  const deck_text& deck = rs.deck;
  const std::size_t n = deck.line_count();
  for (std::size_t k = 0; k < n; ++k) {
    rs.line_number = static_cast<long long>(k) + 1;
    const std::string clean = clean_line(deck.line(k));
    if (clean.empty()) continue;
    visit(clean, ierr);
    if (ierr != 0) {
      rs.error_location = current_line_location();
      return;
    }
  }
}

} // namespace

void note_row_line(model_row_kind kind, int row) {
  std::vector<long long>& lines = row_lines(kind);
  if (row < 1) return;
  if (lines.size() < static_cast<std::size_t>(row)) lines.resize(static_cast<std::size_t>(row), 0);
  lines[static_cast<std::size_t>(row) - 1] = reader_store().line_number;
}

void note_section_line() {
  reader_store().section_locations.push_back(current_line_location());
}

namespace {

// ---- The keyword list -------------------------------------------------------

// What a keyword needs before it is supported: its line's own action, a
// store for its data lines, or both.
inline constexpr unsigned needs_keyword = 1;
inline constexpr unsigned needs_data = 2;

struct keyword_rule {
  std::array<std::string_view, 6> spellings; // alternatives, each the keyword whole
  int mode;                                  // opened by the keyword line
  int alt_mode;                              // a second mode its handler may open, 0 none
  unsigned needs;
  inp_keyword_handler on_keyword;
  inp_data_handler on_data;
  std::span<const std::string_view> params;      // the parameters its handlers read
  std::span<const inp_param_rule> standard = {}; // the format's others, with their verdicts
};

constexpr bool rule_supported(const keyword_rule& r) {
  return ((r.needs & needs_keyword) == 0 || r.on_keyword != nullptr) &&
         ((r.needs & needs_data) == 0 || r.on_data != nullptr);
}

// The parameters each keyword knows: what its handlers read, and COMPOSITE,
// which a solid section takes without effect. Any other is refused, so that a
// misspelt FRICTON is not a frictionless pair. The format's standard
// parameters follow, each with what its values do here.
constexpr std::span<const std::string_view> no_params{};
constexpr std::string_view node_params[] = {"NSET"};
constexpr std::string_view element_params[] = {"TYPE", "ELSET"};
constexpr std::string_view nset_params[] = {"NSET", "GENERATE"};
constexpr std::string_view elset_params[] = {"ELSET", "GENERATE"};
constexpr std::string_view name_params[] = {"NAME"};
constexpr std::string_view plastic_params[] = {"HARDENING"};
constexpr std::string_view damage_params[] = {"CRITERION", "JOHNSON COOK", "JOHNSON_COOK"};
constexpr std::string_view rate_params[] = {"TYPE", "JOHNSON COOK", "JOHNSON_COOK"};
constexpr std::string_view section_params[] = {"ELSET", "MATERIAL", "COMPOSITE"};
constexpr std::string_view load_params[] = {"AMPLITUDE"};
constexpr std::string_view cyclic_params[] = {"SECTORS", "WAVE", "DOF", "PENALTY"};
constexpr std::string_view geometric_line_params[] = {"PRELOAD"};
constexpr std::string_view surface_params[] = {"NAME", "TYPE", "OP"};
// clang-format off
constexpr std::string_view contact_property_params[] = {
    "NAME", "PENALTY", "DAMPING", "SEARCH", "FRICTION", "FRICTION_REGULARIZATION", "FRICTION_REG",
    "AUGMENT", "AUGMENT_FACTOR"};
constexpr std::string_view contact_pair_params[] = {
    "SLAVE", "MASTER", "INTERACTION", "PROPERTY", "PENALTY", "DAMPING", "SEARCH", "FRICTION",
    "FRICTION_REGULARIZATION", "FRICTION_REG", "AUGMENT", "AUGMENT_FACTOR"};
constexpr std::string_view restart_params[] = {"FREQUENCY", "OVERLAY", "NUMBER INTERVAL",
                                                "TIME MARKS"};
// clang-format on

constexpr std::string_view another_solver = "it steers only how another program solves";
constexpr std::string_view own_pairing = "Korvane pairs facets surface to surface";

// OP=NEW on the first block of a keyword removes nothing; after an earlier
// block it would remove what that block set, which the deck's blocks here
// always keep.
constexpr inp_param_value op_values[] = {{"MOD"}, {"NEW", {}, true}};
constexpr inp_param_rule load_standard[] = {{"OP", inp_values::listed, op_values}};
constexpr inp_param_value boundary_types[] = {{"DISPLACEMENT"}};
constexpr inp_param_rule boundary_standard[] = {{"OP", inp_values::listed, op_values},
                                                {"TYPE", inp_values::listed, boundary_types}};
// Bare words take no value: "listed" with nothing listed.
constexpr inp_param_rule set_standard[] = {{"INTERNAL", inp_values::listed},
                                           {"UNSORTED", inp_values::listed}};
constexpr inp_param_value elastic_types[] = {{"ISOTROPIC"}, {"ISO"}};
constexpr inp_param_rule elastic_standard[] = {{"TYPE", inp_values::listed, elastic_types}};
constexpr inp_param_rule solid_section_standard[] = {{"OFFSET", inp_values::zero}};
constexpr inp_param_rule shell_section_standard[] = {
    {"OFFSET", inp_values::zero},
    {"SECTION INTEGRATION",
     inp_values::any,
     {},
     "Korvane integrates through the thickness by its own rule"}};
// The increments are the ones given: DIRECT asks for no growth, which is
// what both analyses do.
constexpr inp_param_rule static_standard[] = {{"DIRECT", inp_values::listed},
                                              {"SOLVER", inp_values::any, {}, another_solver}};
constexpr inp_param_rule dynamic_standard[] = {{"EXPLICIT", inp_values::listed},
                                               {"DIRECT", inp_values::listed},
                                               {"SOLVER", inp_values::any, {}, another_solver}};
// Both clocks are followed: the total time is the merged step's time plus
// the periods of the steps before it (shift_total_time_amplitudes).
constexpr inp_param_value amplitude_times[] = {{"STEP TIME"}, {"TOTAL TIME"}};
constexpr inp_param_rule amplitude_standard[] = {{"TIME", inp_values::listed, amplitude_times}};
constexpr inp_param_value contact_types[] = {{"SURFACE TO SURFACE"},
                                             {"NODE TO SURFACE", own_pairing}};
constexpr inp_param_rule contact_pair_standard[] = {
    {"TYPE", inp_values::listed, contact_types},
    {"SMALL SLIDING", inp_values::any, {}, own_pairing},
    {"ADJUST", inp_values::refused}};
constexpr inp_param_rule restart_standard[] = {
    {"WRITE", inp_values::any, {}, "restart files are written through the library"},
    {"READ", inp_values::refused}};

// Every keyword of the deck. A line is the row one of whose spellings it is
// whole (keyword_is): "*SURFACE INTERACTION" is not "*SURFACE". The ignored
// keywords are tested before this list. A nullptr marks a handler still to
// be written; the comment names it.
constexpr keyword_rule keyword_rules[] = {
    // Mesh and sets.
    {{"*NODE"},
     inp_mode_node,
     0,
     needs_keyword | needs_data,
     fill_node_keyword,
     fill_node_data_line,
     node_params},
    {{"*ELEMENT"},
     inp_mode_element,
     0,
     needs_keyword | needs_data,
     fill_element_keyword,
     fill_element_data_line,
     element_params},
    {{"*NSET"},
     inp_mode_nset,
     0,
     needs_keyword | needs_data,
     fill_nset_keyword,
     fill_nset_data_line,
     nset_params,
     set_standard},
    {{"*ELSET"},
     inp_mode_elset,
     0,
     needs_keyword | needs_data,
     fill_elset_keyword,
     fill_elset_data_line,
     elset_params,
     set_standard},

    // Materials: one keyword handler and one data router serve every row.
    {{"*MATERIAL"}, inp_mode_none, 0, needs_keyword, fill_material_keyword, nullptr, name_params},
    {{"*DENSITY"},
     inp_mode_density,
     0,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     no_params},
    {{"*ELASTIC"},
     inp_mode_elastic,
     0,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     no_params,
     elastic_standard},
    {{"*STRESS DEPENDENT ELASTICITY", "*STRESS-DEPENDENT ELASTICITY",
      "*STRESS_DEPENDENT_ELASTICITY", "*STRESS DEPENDENT ELASTIC", "*STRESS-DEPENDENT ELASTIC",
      "*STRESS_DEPENDENT_ELASTIC"},
     inp_mode_stress_dependent_elastic,
     0,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     no_params},
    // The header opens the Johnson-Cook mode when its hardening asks for it.
    {{"*PLASTIC"},
     inp_mode_plastic_table,
     inp_mode_plastic_johnson_cook,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     plastic_params},
    {{"*MOHR COULOMB", "*MOHR-COULOMB", "*MOHR_COULOMB"},
     inp_mode_mohr_coulomb,
     0,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     no_params},
    {{"*DAMAGE INITIATION"},
     inp_mode_damage_initiation,
     0,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     damage_params},
    {{"*RATE DEPENDENT"},
     inp_mode_rate_dependent,
     0,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     rate_params},
    {{"*SPECIFIC HEAT"},
     inp_mode_specific_heat,
     0,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     no_params},
    {{"*INELASTIC HEAT FRACTION"},
     inp_mode_inelastic_heat_fraction,
     0,
     needs_keyword | needs_data,
     fill_material_keyword,
     fill_material_data_line,
     no_params},

    // Sections, loads, steps and controls.
    {{"*SOLID SECTION"},
     inp_mode_none,
     0,
     needs_keyword,
     fill_solid_section_keyword,
     nullptr,
     section_params,
     solid_section_standard},
    // The data handler keeps mode 7 for a composite section.
    {{"*SHELL SECTION"},
     inp_mode_shell_section,
     0,
     needs_keyword | needs_data,
     fill_shell_section_keyword,
     fill_shell_section_data_line,
     section_params,
     shell_section_standard},
    // The keyword line's AMPLITUDE= is read by the load-amplitude step.
    {{"*BOUNDARY"},
     inp_mode_boundary,
     0,
     needs_data,
     nullptr,
     fill_boundary_data_line,
     load_params,
     boundary_standard},
    {{"*CLOAD"},
     inp_mode_cload,
     0,
     needs_data,
     nullptr,
     fill_cload_data_line,
     load_params,
     load_standard},
    {{"*DLOAD"},
     inp_mode_dload,
     0,
     needs_data,
     nullptr,
     fill_dload_data_line,
     load_params,
     load_standard},
    {{"*DYNAMIC"},
     inp_mode_dynamic,
     0,
     needs_keyword | needs_data,
     fill_dynamic_keyword,
     fill_dynamic_data_line,
     no_params,
     dynamic_standard},
    {{"*STATIC"},
     inp_mode_static,
     0,
     needs_keyword | needs_data,
     fill_static_keyword,
     fill_static_data_line,
     no_params,
     static_standard},
    {{"*CYCLIC SYMMETRY", "*CYCLIC-SYMMETRY", "*CYCLIC_SYMMETRY"},
     inp_mode_cyclic_symmetry,
     0,
     needs_keyword | needs_data,
     fill_cyclic_keyword,
     fill_cyclic_data_line,
     cyclic_params},
    {{"*BUCKLING GEOMETRIC LINE", "*BUCKLING GEOMETRIC-LINE", "*BUCKLING GEOMETRIC_LINE"},
     inp_mode_buckling_geometric_line,
     0,
     needs_keyword | needs_data,
     fill_buckling_geom_keyword,
     fill_buckling_geom_data_line,
     geometric_line_params},
    {{"*BUCKLING"},
     inp_mode_buckling,
     0,
     needs_keyword | needs_data,
     fill_buckling_keyword,
     fill_buckling_data_line,
     no_params},
    {{"*NONLINEAR CONTINUATION"},
     inp_mode_none,
     0,
     needs_keyword,
     fill_nlc_keyword,
     nullptr,
     nlc_header_parameters},
    {{"*AMPLITUDE"},
     inp_mode_amplitude,
     0,
     needs_keyword | needs_data,
     fill_amplitude_keyword,
     fill_amplitude_data_line,
     name_params,
     amplitude_standard},

    // Surfaces and contact.
    {{"*SURFACE INTERACTION", "*CONTACT PROPERTY"},
     inp_mode_none,
     0,
     needs_keyword,
     fill_contact_property_keyword,
     nullptr,
     contact_property_params},
    // The data line belongs to the property opened last; parameters are ignored.
    {{"*FRICTION"}, inp_mode_friction, 0, needs_data, nullptr, fill_friction_data_line, no_params},
    {{"*SURFACE"},
     inp_mode_surface,
     0,
     needs_keyword | needs_data,
     fill_surface_keyword,
     fill_surface_data_line,
     surface_params},
    // The header sets mode 0 when it names both surfaces itself.
    {{"*CONTACT PAIR"},
     inp_mode_contact_pair,
     0,
     needs_keyword | needs_data,
     fill_contact_pair_keyword,
     fill_contact_pair_data_line,
     contact_pair_params,
     contact_pair_standard},
    // Written restart files come from the library, never from the deck.
    {{"*RESTART"}, inp_mode_none, 0, 0, nullptr, nullptr, restart_params, restart_standard},
};

// The data store of each mode, from the rows that open it.
constexpr std::array<inp_data_handler, inp_mode_max + 1> data_handlers = [] {
  std::array<inp_data_handler, inp_mode_max + 1> table{};
  for (const keyword_rule& r : keyword_rules) {
    if (r.mode > 0) table[static_cast<std::size_t>(r.mode)] = r.on_data;
    if (r.alt_mode > 0) table[static_cast<std::size_t>(r.alt_mode)] = r.on_data;
  }
  return table;
}();

const keyword_rule* find_keyword_rule(std::string_view line) {
  for (const keyword_rule& r : keyword_rules) {
    for (std::string_view s : r.spellings) {
      if (!s.empty() && keyword_is(line, s)) return &r;
    }
  }
  return nullptr;
}

// ---- Count pass -------------------------------------------------------------

// The counts are handed to 32-bit allocators: refuse any beyond that range.
void check_count_range(const inp_model_counts& c, int& ierr) {
  struct named_count {
    const char* name;
    std::int64_t value;
  };
  const named_count counts[] = {{"nodes", c.node_count},
                                {"elements", c.elem_count},
                                {"node sets", c.nset_count_total},
                                {"element sets", c.elset_count_total},
                                {"node set items", c.nset_item_count},
                                {"element set items", c.elset_item_count},
                                {"materials", c.material_count},
                                {"plastic table rows", c.plastic_item_count},
                                {"sections", c.section_count},
                                {"shell section layers", c.section_layer_count_total},
                                {"amplitudes", c.amplitude_count},
                                {"amplitude points", c.amplitude_item_count},
                                {"surfaces", c.surface_count_total},
                                {"surface items", c.surface_item_count_total},
                                {"contact pairs", c.contact_pair_count},
                                {"contact properties", c.contact_property_count},
                                {"boundary lines", c.bc_count},
                                {"concentrated loads", c.cload_count},
                                {"distributed loads", c.dload_count}};
  for (const named_count& n : counts) {
    if (n.value > std::numeric_limits<std::int32_t>::max()) {
      error_set(kor_err_internal,
                std::string("failed to allocate model arrays: too many ") + n.name, ierr);
      return;
    }
  }
  ierr = kor_success;
}

int as_count(std::int64_t n) {
  return static_cast<int>(n);
}

} // namespace

bool inp_mode_takes_one_line(int mode) {
  switch (mode) {
  case inp_mode_density:
  case inp_mode_elastic:
  case inp_mode_damage_initiation:
  case inp_mode_dynamic:
  case inp_mode_plastic_johnson_cook:
  case inp_mode_rate_dependent:
  case inp_mode_specific_heat:
  case inp_mode_inelastic_heat_fraction:
  case inp_mode_static:
  case inp_mode_contact_pair:
  case inp_mode_friction:
  case inp_mode_mohr_coulomb:
  case inp_mode_stress_dependent_elastic:
  case inp_mode_buckling:
    return true;
  default:
    return false;
  }
}

// ---- The read -----------------------------------------------------------------

const std::string& inp_error_location() {
  return reader_store().error_location;
}

std::string inp_model_row_location(model_row_ref ref) {
  const reader_state& rs = reader_store();
  if (ref.row < 1) return {};
  const auto row = static_cast<std::size_t>(ref.row) - 1;
  if (ref.kind == model_row_kind::section)
    return row < rs.section_locations.size() ? rs.section_locations[row] : std::string();
  if (ref.kind == model_row_kind::none) return {};
  const std::vector<long long>* lines = &rs.row_lines[static_cast<std::size_t>(ref.kind)];
  if (row >= lines->size()) return {};
  return deck_line_location((*lines)[row]);
}

void inp_read_file(std::string_view filename, int& ierr) {
  reader_state& rs = reader_store();
  rs.error_location.clear();
  rs.section_locations.clear();
  for (std::vector<long long>& lines : rs.row_lines)
    lines.clear();
  rs.step_lines.clear();
  inp_reset_deck_settings();

  inp_model_counts c;
  inp_count_model(filename, c, ierr);
  if (ierr != 0) return;

  database_allocate_model(
      as_count(c.node_count), as_count(c.elem_count), as_count(c.nset_count_total),
      as_count(c.elset_count_total), as_count(c.nset_item_count), as_count(c.elset_item_count),
      as_count(c.material_count), as_count(c.plastic_item_count), as_count(c.section_count),
      as_count(c.amplitude_count), as_count(c.amplitude_item_count), as_count(c.bc_count),
      as_count(c.cload_count), as_count(c.dload_count), ierr);
  if (ierr != 0) return;
  database_allocate_sec_layers(as_count(c.section_layer_count_total), ierr);
  if (ierr != 0) return;
  database_allocate_surfaces(as_count(c.surface_count_total), as_count(c.surface_item_count_total),
                             ierr);
  if (ierr != 0) return;
  database_allocate_contact_pair(as_count(c.contact_pair_count), ierr);
  if (ierr != 0) return;
  database_allocate_contact_props(as_count(c.contact_property_count), ierr);
  if (ierr != 0) return;

  inp_fill_model(filename, ierr);
  // The ids serve the fill pass's GENERATE ranges only.
  rs.node_ids = {};
  rs.elem_ids = {};
  if (ierr != 0) return;

  // A repeated set name adds to the set; the lines noted per node set item
  // move with the items.
  std::vector<int> nset_item_origin;
  inp_merge_sets(nset_item_origin, ierr);
  if (ierr != 0) return;
  if (!array_obtain([&] { move_row_lines(model_row_kind::nset_item, nset_item_origin); })) {
    error_set(kor_err_internal, "failed to allocate set merging workspace", ierr);
    return;
  }

  // A fault of a section is reported at its header line.
  model_row_ref failed;
  inp_apply_sections(failed, ierr);
  if (ierr != 0) {
    rs.error_location = inp_model_row_location(failed);
    return;
  }

  database_assign_dofs(ierr);
  if (ierr != 0) return;

  // The loads of later *STEP blocks replace what earlier ones put on the
  // same node and component (element and label).
  if (rs.step_lines.size() > 1) {
    std::vector<int> cload_origin;
    std::vector<int> dload_origin;
    std::vector<int> cload_block;
    std::vector<int> dload_block;
    if (!array_obtain([&] {
          cload_block = row_blocks(model_row_kind::cload, db.ncload);
          dload_block = row_blocks(model_row_kind::dload, db.ndload);
        })) {
      error_set(kor_err_internal, "failed to allocate step load workspace", ierr);
      return;
    }
    inp_merge_step_loads(cload_block, dload_block, cload_origin, dload_origin, ierr);
    if (ierr != 0) return;
    if (!array_obtain([&] {
          move_row_lines(model_row_kind::cload, cload_origin);
          move_row_lines(model_row_kind::dload, dload_origin);
        })) {
      error_set(kor_err_internal, "failed to allocate step load workspace", ierr);
      return;
    }
  }

  inp_check_model(failed, ierr);
  if (ierr != 0) {
    rs.error_location = inp_model_row_location(failed);
    return;
  }

  cyclic_constraints_build_mpc(ierr);
  if (ierr != 0) return;

  log_info("INP model read completed");
  ierr = kor_success;
}

// ---- Count pass -----------------------------------------------------------------

void count_keyword(std::string_view line_in, inp_count_state& st) {
  const std::string line = to_upper(line_in);
  inp_model_counts& c = st.counts;
  st.mode = inp_mode_none;
  st.generate_mode = false;
  st.element_elset_active = false;
  st.node_nset_active = false;

  if (is_known_ignored_keyword(line)) return;
  if (keyword_is(line, "*NODE")) {
    st.mode = inp_mode_node;
    if (!get_keyword_value(line, "NSET").empty()) {
      ++c.nset_count_total;
      st.node_nset_active = true;
    }
  } else if (keyword_is(line, "*ELEMENT")) {
    st.mode = inp_mode_element;
    if (!get_keyword_value(line, "ELSET").empty()) {
      ++c.elset_count_total;
      st.element_elset_active = true;
    }
  } else if (keyword_is(line, "*NSET")) {
    st.mode = inp_mode_nset;
    st.generate_mode = has_parameter(line, "GENERATE");
    ++c.nset_count_total;
  } else if (keyword_is(line, "*ELSET")) {
    st.mode = inp_mode_elset;
    st.generate_mode = has_parameter(line, "GENERATE");
    ++c.elset_count_total;
  } else if (keyword_is(line, "*MATERIAL")) {
    ++c.material_count;
  } else if (is_sde_keyword(line)) {
    st.mode = inp_mode_stress_dependent_elastic;
  } else if (keyword_is(line, "*PLASTIC")) {
    st.mode = is_johnson_cook_plastic_keyword(line) ? inp_mode_plastic_johnson_cook
                                                    : inp_mode_plastic_table;
  } else if (keyword_is(line, "*MOHR COULOMB") || keyword_is(line, "*MOHR-COULOMB") ||
             keyword_is(line, "*MOHR_COULOMB")) {
    st.mode = inp_mode_mohr_coulomb;
  } else if (keyword_is(line, "*DAMAGE INITIATION")) {
    st.mode = inp_mode_damage_initiation;
  } else if (keyword_is(line, "*RATE DEPENDENT")) {
    st.mode = inp_mode_rate_dependent;
  } else if (keyword_is(line, "*SPECIFIC HEAT")) {
    st.mode = inp_mode_specific_heat;
  } else if (keyword_is(line, "*INELASTIC HEAT FRACTION")) {
    st.mode = inp_mode_inelastic_heat_fraction;
  } else if (keyword_is(line, "*SOLID SECTION")) {
    ++c.section_count;
  } else if (keyword_is(line, "*SHELL SECTION")) {
    ++c.section_count;
    // Every data line of a composite section is one layer.
    if (has_parameter(line, "COMPOSITE")) st.mode = inp_mode_shell_section;
  } else if (keyword_is(line, "*BOUNDARY")) {
    st.mode = inp_mode_boundary;
  } else if (keyword_is(line, "*CLOAD")) {
    st.mode = inp_mode_cload;
  } else if (keyword_is(line, "*DLOAD")) {
    st.mode = inp_mode_dload;
  } else if (keyword_is(line, "*DYNAMIC")) {
    st.mode = inp_mode_dynamic;
  } else if (keyword_is(line, "*STATIC")) {
    st.mode = inp_mode_static;
  } else if (keyword_is(line, "*CYCLIC SYMMETRY") || keyword_is(line, "*CYCLIC-SYMMETRY") ||
             keyword_is(line, "*CYCLIC_SYMMETRY") || keyword_is(line, "*BUCKLING") ||
             keyword_is(line, "*BUCKLING GEOMETRIC LINE") ||
             keyword_is(line, "*BUCKLING GEOMETRIC-LINE") ||
             keyword_is(line, "*BUCKLING GEOMETRIC_LINE") ||
             keyword_is(line, "*NONLINEAR CONTINUATION")) {
    // Nothing to count: their data lines size no table.
  } else if (keyword_is(line, "*AMPLITUDE")) {
    st.mode = inp_mode_amplitude;
    ++c.amplitude_count;
  } else if (keyword_is(line, "*SURFACE INTERACTION") || keyword_is(line, "*CONTACT PROPERTY")) {
    ++c.contact_property_count;
  } else if (keyword_is(line, "*SURFACE")) {
    st.mode = inp_mode_surface;
    ++c.surface_count_total;
  } else if (keyword_is(line, "*CONTACT PAIR")) {
    ++c.contact_pair_count;
  }
}

namespace {

// The id in field 1 of a node or element line, kept when it is the largest
// or the smallest so far; a line that does not parse is left to the fill
// pass.
void note_id(std::string_view line, std::int64_t& largest, std::int64_t& smallest, bool& seen,
             std::vector<std::int32_t>& ids) {
  std::int32_t id = 0;
  if (!csv_int(line, 1, id)) return;
  ids.push_back(id);
  if (!seen || id > largest) largest = id;
  if (!seen || id < smallest) smallest = id;
  seen = true;
}

// A GENERATE line's range, for its count after the pass, and the highest
// and the lowest id it reaches, each kept with its line when it is the
// highest (lowest) so far.
void note_generate_range(std::string_view line, bool nodes, inp_count_state& st,
                         std::int64_t& highest, long long& at_highest, std::int64_t& lowest,
                         long long& at_lowest) {
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int32_t increment = 0;
  if (!read_generate_range(line, first, last, increment)) return;
  st.generate_ranges.push_back({first, last, increment, nodes});
  const std::int64_t top = std::max(first, last);
  const std::int64_t bottom = std::min(first, last);
  if (at_highest == 0 || top > highest) {
    highest = top;
    at_highest = reader_store().line_number;
  }
  if (at_lowest == 0 || bottom < lowest) {
    lowest = bottom;
    at_lowest = reader_store().line_number;
  }
}

} // namespace

void count_data_line(std::string_view line, inp_count_state& st) {
  inp_model_counts& c = st.counts;
  switch (st.mode) {
  case inp_mode_node:
    ++c.node_count;
    if (st.node_nset_active) ++c.nset_item_count;
    note_id(line, st.max_node_id, st.min_node_id, st.nodes_seen, st.node_ids);
    break;
  case inp_mode_element:
    ++c.elem_count;
    if (st.element_elset_active) ++c.elset_item_count;
    note_id(line, st.max_elem_id, st.min_elem_id, st.elements_seen, st.elem_ids);
    break;
  case inp_mode_nset:
    if (st.generate_mode)
      note_generate_range(line, true, st, st.nset_generate_end, st.nset_generate_line,
                          st.nset_generate_start, st.nset_generate_start_line);
    else
      c.nset_item_count += count_set_items(line, false);
    break;
  case inp_mode_elset:
    if (st.generate_mode)
      note_generate_range(line, false, st, st.elset_generate_end, st.elset_generate_line,
                          st.elset_generate_start, st.elset_generate_start_line);
    else
      c.elset_item_count += count_set_items(line, false);
    break;
  case inp_mode_shell_section:
    ++c.section_layer_count_total;
    break;
  case inp_mode_boundary:
    ++c.bc_count;
    break;
  case inp_mode_cload:
    ++c.cload_count;
    break;
  case inp_mode_dload:
    ++c.dload_count;
    break;
  case inp_mode_plastic_table:
    ++c.plastic_item_count;
    break;
  case inp_mode_amplitude:
    c.amplitude_item_count += count_amplitude_items(line);
    break;
  case inp_mode_surface:
    ++c.surface_item_count_total;
    break;
  default:
    break;
  }
}

void validate_count_model_totals(std::int64_t node_count, std::int64_t elem_count, int& ierr) {
  if (node_count < 1) {
    error_set(kor_err_input, "input file contains no nodes", ierr);
    return;
  }
  if (elem_count < 1) {
    error_set(kor_err_input, "input file contains no elements", ierr);
    return;
  }
  ierr = kor_success;
}

namespace {

// The keyword of a keyword line without its parameters: "*CLAOD" of
// "*CLAOD, AMPLITUDE=RAMP".
std::string keyword_name(std::string_view line) {
  return text_trim(line.substr(0, std::min(line.find(','), line.size())));
}

// A keyword the reader does not know (or cannot store yet) is an input
// error: skipped, a misspelt *CLOAD would run as a model without its load.
// Its parameters must pass their checks (check_keyword_parameters); seen
// marks the rows met before, for the values allowed on a keyword's first
// block only. ignored, when given, receives what is accepted and ignored.
// line is upper-cased.
void require_known_keyword(const std::string& line, std::vector<bool>& seen,
                           std::vector<inp_ignored_parameter>* ignored, int& ierr) {
  ierr = kor_success;
  if (const inp_ignored_keyword* k = find_ignored_keyword(line)) {
    check_keyword_parameters(line, {}, k->standard, true, false, ignored, ierr);
    return;
  }
  const keyword_rule* rule = find_keyword_rule(line);
  if (rule == nullptr || !rule_supported(*rule)) {
    error_set(kor_err_input, "unsupported INP keyword: " + keyword_name(line), ierr);
    return;
  }
  const auto row = static_cast<std::size_t>(rule - std::begin(keyword_rules));
  seen.resize(std::size(keyword_rules), false);
  check_keyword_parameters(line, rule->params, rule->standard, false, seen[row], ignored, ierr);
  seen[row] = true;
}

} // namespace

void inp_count_model(std::string_view filename, inp_model_counts& counts, int& ierr) {
  inp_count_state st;
  // The first pass reads the deck; the fill pass and the reports use what it read.
  for_each_deck_line(filename, true, ierr, [&st](const std::string& clean, int& status) {
    if (clean[0] == '*') {
      // Refused in this pass already, so that a misspelt *NODE is named
      // rather than reported as a deck without nodes.
      require_known_keyword(to_upper(clean), st.keyword_seen, nullptr, status);
      if (status != 0) return;
      count_keyword(clean, st);
    } else {
      count_data_line(clean, st);
    }
  });
  counts = st.counts;
  if (ierr != 0) return;
  validate_count_model_totals(counts.node_count, counts.elem_count, ierr);
  if (ierr != 0) return;
  // A range beyond every id of its kind, at either end, names no item of the
  // model there, and could ask for billions of items.
  const auto refuse_range = [&ierr](std::int64_t end, std::int64_t largest, long long line,
                                    const char* kind) {
    if (line == 0 || end <= largest) return false;
    error_set(kor_err_input,
              "GENERATE range ends beyond the largest " + std::string(kind) + " id " +
                  std::to_string(largest) + ": " + std::to_string(end),
              ierr);
    reader_store().error_location = deck_line_location(line);
    return true;
  };
  const auto refuse_start = [&ierr](std::int64_t start, std::int64_t smallest, long long line,
                                    const char* kind) {
    if (line == 0 || start >= smallest) return false;
    error_set(kor_err_input,
              "GENERATE range starts below the smallest " + std::string(kind) + " id " +
                  std::to_string(smallest) + ": " + std::to_string(start),
              ierr);
    reader_store().error_location = deck_line_location(line);
    return true;
  };
  if (refuse_range(st.nset_generate_end, st.max_node_id, st.nset_generate_line, "node")) return;
  if (refuse_start(st.nset_generate_start, st.min_node_id, st.nset_generate_start_line, "node"))
    return;
  if (refuse_range(st.elset_generate_end, st.max_elem_id, st.elset_generate_line, "element"))
    return;
  if (refuse_start(st.elset_generate_start, st.min_elem_id, st.elset_generate_start_line,
                   "element"))
    return;
  // A range holds the ids it meets, and its first value that is none.
  for (std::vector<std::int32_t>* ids : {&st.node_ids, &st.elem_ids}) {
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  }
  for (const inp_count_state::generate_range& r : st.generate_ranges)
    (r.nodes ? counts.nset_item_count : counts.elset_item_count) +=
        generate_range_items(r.first, r.last, r.increment, r.nodes ? st.node_ids : st.elem_ids,
                             [](std::int32_t) { return true; });
  reader_store().node_ids = std::move(st.node_ids);
  reader_store().elem_ids = std::move(st.elem_ids);
  check_count_range(counts, ierr);
}

// ---- Fill pass ------------------------------------------------------------------

void fill_state_init(inp_fill_state& state) {
  state = inp_fill_state{};
}

void inp_fill_model(std::string_view filename, int& ierr) {
  inp_fill_state st;
  fill_state_init(st);
  st.deck_node_ids = reader_store().node_ids;
  st.deck_elem_ids = reader_store().elem_ids;
  for_each_deck_line(filename, false, ierr, [&st](const std::string& clean, int& status) {
    fill_process_line(clean, st, status);
  });
  if (ierr != 0) return;
  db.n_surface = st.used_surface_count;
  shift_total_time_amplitudes(st);
  if (st.step_count > 1) {
    log_warning("deck has " + std::to_string(st.step_count) +
                " *STEP blocks: they are read as one merged step, the last analysis keyword "
                "deciding the analysis; every load and support takes its last value from the "
                "start of the run, so a history (load, then unload) is not followed");
  }
}

void fill_process_line(const std::string& clean, inp_fill_state& state, int& ierr) {
  if (!clean.empty() && clean[0] == '*') {
    fill_keyword(to_upper(clean), state, ierr);
  } else {
    fill_data_line(clean, state, ierr);
  }
}

void note_step_keyword(const std::string& line, inp_fill_state& state) {
  ++state.step_count;
  state.steps_time += state.step_period;
  state.step_period = 0.0;
  reader_store().step_lines.push_back(reader_store().line_number);
  // NLGEOM alone or =YES asks for large displacements, which the reader
  // does not turn on; NLGEOM=NO asks for what is run anyway.
  if (has_parameter(line, "NLGEOM") && get_keyword_value(line, "NLGEOM") != "NO") {
    log_warning("*STEP NLGEOM is not followed: the step runs with small-displacement kinematics");
  }
}

void fill_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  state.mode = inp_mode_none;
  state.generate_mode = false;
  state.current_element_elset_active = false;
  state.current_node_nset_active = false;
  state.current_load_amp = 0;
  state.spent_mode = inp_mode_none;
  ierr = kor_success;

  if (keyword_is(line, "*STEP")) note_step_keyword(line, state);
  std::vector<inp_ignored_parameter> ignored;
  require_known_keyword(line, state.keyword_seen, &ignored, ierr);
  if (ierr != 0) return;
  // What only steers another program is named once per deck.
  const auto warn_once = [&state](const std::string& text) {
    if (state.warned.insert(text).second) log_warning(text);
  };
  for (const inp_ignored_parameter& p : ignored)
    warn_once(keyword_name(line) + ", " + p.shown + " is ignored: " + std::string(p.reason));
  if (const inp_ignored_keyword* k = find_ignored_keyword(line)) {
    if (!k->ignored.empty())
      warn_once(keyword_name(line) + " is ignored with its data lines: " + std::string(k->ignored));
  } else {
    const keyword_rule* rule = find_keyword_rule(line);
    state.mode = rule->mode;
    if (rule->on_keyword != nullptr) {
      rule->on_keyword(line, state, ierr);
      if (ierr != 0) return;
    }
  }

  // Load-amplitude step, for every keyword line that did not fail.
  fill_load_amplitude_ref(line, state.mode, state.current_load_amp, ierr);
}

void fill_data_line(const std::string& clean, inp_fill_state& state, int& ierr) {
  ierr = kor_success;
  const int mode = state.mode;
  if (mode == inp_mode_none) {
    refuse_extra_material_line(state.spent_mode, ierr);
    return;
  }
  if (mode < 1 || mode > inp_mode_max) return;
  const inp_data_handler store = data_handlers[static_cast<std::size_t>(mode)];
  if (store == nullptr) return;
  store(clean, state, ierr);
  if (ierr != 0) return;
  if (inp_mode_takes_one_line(mode)) {
    state.mode = inp_mode_none;
    state.spent_mode = mode;
  }
}

} // namespace kor
