#include "input/kor_inp_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_cyclic_constraints.hpp"
#include "input/kor_inp_checks.hpp"
#include "input/kor_inp_contact_parser.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_material_parser.hpp"
#include "input/kor_inp_nlc.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// ---- Deck lines -----------------------------------------------------------

// The deck as read, whole: every pass and every report of a line works on
// this one copy, so the deck is read once (a pipe or a FIFO cannot be read
// twice) and the line a report shows is the line the passes saw.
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
// A read error is an input error, never a shorter deck.
void deck_load(std::string_view path, deck_text& deck, int& ierr) {
  deck = deck_text{};
  deck.path = std::string(path);
  std::FILE* file = std::fopen(deck.path.c_str(), "rb");
  if (file == nullptr) {
    error_set(kor_err_input, "failed to open input file: " + deck.path, ierr);
    return;
  }
  std::array<char, 65536> buffer{};
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    deck.bytes.append(buffer.data(), n);
    if (n < buffer.size()) break;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error_set(kor_err_input, "failed to read input file: " + deck.path, ierr);
    return;
  }
  for (std::size_t pos = 0; pos < deck.bytes.size();) {
    deck.line_starts.push_back(pos);
    const std::size_t lf = deck.bytes.find('\n', pos);
    pos = lf == std::string::npos ? deck.bytes.size() : lf + 1;
  }
  deck.line_starts.push_back(deck.bytes.size());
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
  // and of every node set item (by item position - 1).
  deck_text deck;
  std::array<std::vector<long long>, static_cast<std::size_t>(model_row_kind::nset_item) + 1>
      row_lines; // by kind
};

reader_state& reader_store() {
  static reader_state state;
  return state;
}

std::vector<long long>& row_lines(model_row_kind kind) {
  return reader_store().row_lines[static_cast<std::size_t>(kind)];
}

// Row row (from 1) of kind comes from the line the running pass is at.
void note_row_line(model_row_kind kind, int row) {
  std::vector<long long>& lines = row_lines(kind);
  if (row < 1) return;
  if (lines.size() < static_cast<std::size_t>(row)) lines.resize(static_cast<std::size_t>(row), 0);
  lines[static_cast<std::size_t>(row) - 1] = reader_store().line_number;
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

// ---- The keyword list -------------------------------------------------------

// What a keyword needs before it is supported: its line's own action, a
// store for its data lines, or both.
inline constexpr unsigned needs_keyword = 1;
inline constexpr unsigned needs_data = 2;

struct keyword_rule {
  std::array<std::string_view, 6> spellings; // alternatives, matched as prefixes
  int mode;                                  // opened by the keyword line
  int alt_mode;                              // a second mode its handler may open, 0 none
  unsigned needs;
  inp_keyword_handler on_keyword;
  inp_data_handler on_data;
  std::span<const std::string_view> params; // every parameter it knows
};

constexpr bool rule_supported(const keyword_rule& r) {
  return ((r.needs & needs_keyword) == 0 || r.on_keyword != nullptr) &&
         ((r.needs & needs_data) == 0 || r.on_data != nullptr);
}

// The parameters each keyword knows: what its handlers read, and COMPOSITE,
// which a solid section takes without effect. Any other is refused, so that a
// misspelt FRICTON is not a frictionless pair.
constexpr std::span<const std::string_view> no_params{};
constexpr std::string_view node_params[] = {"NSET"};
constexpr std::string_view element_params[] = {"TYPE", "ELSET"};
constexpr std::string_view nset_params[] = {"NSET", "GENERATE"};
constexpr std::string_view elset_params[] = {"ELSET", "GENERATE"};
constexpr std::string_view name_params[] = {"NAME"};
constexpr std::string_view type_params[] = {"TYPE"};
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
// clang-format on

// Every keyword of the deck, in recognition order: a line belongs to the
// first row one of whose spellings it begins with (so "*SURFACE INTERACTION"
// comes before "*SURFACE", "*BUCKLING GEOMETRIC LINE" before "*BUCKLING").
// The ignored keywords are tested before this list. A nullptr marks a handler
// still to be written; the comment names it.
constexpr keyword_rule keyword_rules[] = {
    // Mesh and sets.
    {{"*NODE"}, inp_mode_node, 0, needs_data, nullptr, fill_node_data_line, node_params},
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
     nset_params},
    {{"*ELSET"},
     inp_mode_elset,
     0,
     needs_keyword | needs_data,
     fill_elset_keyword,
     fill_elset_data_line,
     elset_params},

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
     type_params},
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
     section_params},
    // The data handler keeps mode 7 for a composite section.
    {{"*SHELL SECTION"},
     inp_mode_shell_section,
     0,
     needs_keyword | needs_data,
     fill_shell_section_keyword,
     fill_shell_section_data_line,
     section_params},
    // The keyword line's AMPLITUDE= is read by the load-amplitude step.
    {{"*BOUNDARY"},
     inp_mode_boundary,
     0,
     needs_data,
     nullptr,
     fill_boundary_data_line,
     load_params},
    {{"*CLOAD"}, inp_mode_cload, 0, needs_data, nullptr, fill_cload_data_line, load_params},
    {{"*DLOAD"}, inp_mode_dload, 0, needs_data, nullptr, fill_dload_data_line, load_params},
    {{"*DYNAMIC"},
     inp_mode_dynamic,
     0,
     needs_keyword | needs_data,
     fill_dynamic_keyword,
     fill_dynamic_data_line,
     no_params},
    {{"*STATIC"},
     inp_mode_static,
     0,
     needs_keyword | needs_data,
     fill_static_keyword,
     fill_static_data_line,
     no_params},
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
     name_params},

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
     contact_pair_params},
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
      if (!s.empty() && starts_with(line, s)) return &r;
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

void inp_reset_deck_settings() {
  const run_controls d;
  run_controls& c = control;
  c.analysis_type = d.analysis_type;

  // A *STATIC step of an earlier deck: a deck without one has no increments.
  c.static_initial_increment = d.static_initial_increment;
  c.static_min_increment = d.static_min_increment;
  c.static_max_increment = d.static_max_increment;
  c.max_increment = d.max_increment;
  c.load_factor = d.load_factor;
  c.static_ramp_load = d.static_ramp_load;

  c.buckling_num_modes = d.buckling_num_modes;
  c.buckling_static_preload_req = d.buckling_static_preload_req;
  c.buck_geom_line_parse = d.buck_geom_line_parse;
  c.buckling_geom_line_count = d.buckling_geom_line_count;
  c.buckling_geom_line_node1 = d.buckling_geom_line_node1;
  c.buckling_geom_line_node2 = d.buckling_geom_line_node2;
  c.buck_geom_line_kind = d.buck_geom_line_kind;
  c.buck_geom_line_area = d.buck_geom_line_area;
  c.buckling_geom_line_force = d.buckling_geom_line_force;

  c.cyclic_pair_count = d.cyclic_pair_count;
  c.cyclic_num_sectors = d.cyclic_num_sectors;
  c.cyclic_wave_number = d.cyclic_wave_number;
  c.cyclic_dof_count = d.cyclic_dof_count;
  c.cyclic_penalty = d.cyclic_penalty;
  c.cyclic_master_node = d.cyclic_master_node;
  c.cyclic_slave_node = d.cyclic_slave_node;

  c.nonlinear_continuation_method = d.nonlinear_continuation_method;
  c.nlc_target_newton = d.nlc_target_newton;
  c.nlc_growth_factor = d.nlc_growth_factor;
  c.nlc_shrink_factor = d.nlc_shrink_factor;
  c.nlc_trust_growth_factor = d.nlc_trust_growth_factor;
  c.nlc_trust_shrink_factor = d.nlc_trust_shrink_factor;
  c.nlc_trust_accept_ratio = d.nlc_trust_accept_ratio;
  c.nlc_trust_good_ratio = d.nlc_trust_good_ratio;
  c.nlc_arc_length_radius = d.nlc_arc_length_radius;
  c.nlc_arc_load_scale = d.nlc_arc_load_scale;
  c.nlc_mc_min_substeps = d.nlc_mc_min_substeps;
  c.nlc_mc_max_substeps = d.nlc_mc_max_substeps;
  c.nlc_mc_target_strain = d.nlc_mc_target_strain;
  c.nlc_mc_yield_tolerance = d.nlc_mc_yield_tolerance;
  c.nlc_mc_plastic_limit = d.nlc_mc_plastic_limit;
  c.shell_finite_strain_requested = d.shell_finite_strain_requested;
  // The trust radii and the displacement-path switch go back to what they
  // were before an earlier deck wrote them (the command line's values).
  nlc_restore_pre_deck_settings();
}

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
  if (ierr != 0) return;

  inp_apply_sections(ierr);
  if (ierr != 0) return;

  database_assign_dofs(ierr);
  if (ierr != 0) return;

  model_row_ref failed;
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

  if (is_known_ignored_keyword(line)) return;
  if (starts_with(line, "*NODE")) {
    st.mode = inp_mode_node;
  } else if (starts_with(line, "*ELEMENT")) {
    st.mode = inp_mode_element;
    if (!get_keyword_value(line, "ELSET").empty()) {
      ++c.elset_count_total;
      st.element_elset_active = true;
    }
  } else if (starts_with(line, "*NSET")) {
    st.mode = inp_mode_nset;
    st.generate_mode = has_parameter(line, "GENERATE");
    ++c.nset_count_total;
  } else if (starts_with(line, "*ELSET")) {
    st.mode = inp_mode_elset;
    st.generate_mode = has_parameter(line, "GENERATE");
    ++c.elset_count_total;
  } else if (starts_with(line, "*MATERIAL")) {
    ++c.material_count;
  } else if (is_sde_keyword(line)) {
    st.mode = inp_mode_stress_dependent_elastic;
  } else if (starts_with(line, "*PLASTIC")) {
    st.mode = is_johnson_cook_plastic_keyword(line) ? inp_mode_plastic_johnson_cook
                                                    : inp_mode_plastic_table;
  } else if (starts_with(line, "*MOHR COULOMB") || starts_with(line, "*MOHR-COULOMB") ||
             starts_with(line, "*MOHR_COULOMB")) {
    st.mode = inp_mode_mohr_coulomb;
  } else if (starts_with(line, "*DAMAGE INITIATION")) {
    st.mode = inp_mode_damage_initiation;
  } else if (starts_with(line, "*RATE DEPENDENT")) {
    st.mode = inp_mode_rate_dependent;
  } else if (starts_with(line, "*SPECIFIC HEAT")) {
    st.mode = inp_mode_specific_heat;
  } else if (starts_with(line, "*INELASTIC HEAT FRACTION")) {
    st.mode = inp_mode_inelastic_heat_fraction;
  } else if (starts_with(line, "*SOLID SECTION")) {
    ++c.section_count;
  } else if (starts_with(line, "*SHELL SECTION")) {
    ++c.section_count;
    // Every data line of a composite section is one layer.
    if (has_parameter(line, "COMPOSITE")) st.mode = inp_mode_shell_section;
  } else if (starts_with(line, "*BOUNDARY")) {
    st.mode = inp_mode_boundary;
  } else if (starts_with(line, "*CLOAD")) {
    st.mode = inp_mode_cload;
  } else if (starts_with(line, "*DLOAD")) {
    st.mode = inp_mode_dload;
  } else if (starts_with(line, "*DYNAMIC")) {
    st.mode = inp_mode_dynamic;
  } else if (starts_with(line, "*STATIC")) {
    st.mode = inp_mode_static;
  } else if (starts_with(line, "*CYCLIC SYMMETRY") || starts_with(line, "*CYCLIC-SYMMETRY") ||
             starts_with(line, "*CYCLIC_SYMMETRY") || starts_with(line, "*BUCKLING") ||
             starts_with(line, "*NONLINEAR CONTINUATION")) {
    // Nothing to count: their data lines size no table.
  } else if (starts_with(line, "*AMPLITUDE")) {
    st.mode = inp_mode_amplitude;
    ++c.amplitude_count;
  } else if (starts_with(line, "*SURFACE INTERACTION") || starts_with(line, "*CONTACT PROPERTY")) {
    ++c.contact_property_count;
  } else if (starts_with(line, "*SURFACE")) {
    st.mode = inp_mode_surface;
    ++c.surface_count_total;
  } else if (starts_with(line, "*CONTACT PAIR")) {
    ++c.contact_pair_count;
  }
}

namespace {

// The id in field 1 of a node or element line, kept when it is the largest
// so far; a line that does not parse is left to the fill pass.
void note_largest_id(std::string_view line, std::int64_t& largest, bool& seen) {
  std::int32_t id = 0;
  if (!csv_int(line, 1, id)) return;
  if (!seen || id > largest) largest = id;
  seen = true;
}

// The highest id a GENERATE line reaches, kept with its line when it is the
// highest so far.
void note_generate_end(std::string_view line, std::int64_t& highest, long long& at) {
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int32_t increment = 0;
  if (!read_generate_range(line, first, last, increment)) return;
  const std::int64_t top = std::max(first, last);
  if (at == 0 || top > highest) {
    highest = top;
    at = reader_store().line_number;
  }
}

} // namespace

void count_data_line(std::string_view line, inp_count_state& st) {
  inp_model_counts& c = st.counts;
  switch (st.mode) {
  case inp_mode_node:
    ++c.node_count;
    note_largest_id(line, st.max_node_id, st.nodes_seen);
    break;
  case inp_mode_element:
    ++c.elem_count;
    if (st.element_elset_active) ++c.elset_item_count;
    note_largest_id(line, st.max_elem_id, st.elements_seen);
    break;
  case inp_mode_nset:
    c.nset_item_count += count_set_items(line, st.generate_mode);
    if (st.generate_mode) note_generate_end(line, st.nset_generate_end, st.nset_generate_line);
    break;
  case inp_mode_elset:
    c.elset_item_count += count_set_items(line, st.generate_mode);
    if (st.generate_mode) note_generate_end(line, st.elset_generate_end, st.elset_generate_line);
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
// line is upper-cased.
void require_known_keyword(const std::string& line, int& ierr) {
  ierr = kor_success;
  if (is_known_ignored_keyword(line)) return;
  const keyword_rule* rule = find_keyword_rule(line);
  if (rule == nullptr || !rule_supported(*rule)) {
    error_set(kor_err_input, "unsupported INP keyword: " + keyword_name(line), ierr);
    return;
  }
  const std::string unknown = first_unknown_parameter(line, rule->params);
  if (!unknown.empty()) error_set(kor_err_input, "unsupported INP parameter: " + unknown, ierr);
}

} // namespace

void inp_count_model(std::string_view filename, inp_model_counts& counts, int& ierr) {
  inp_count_state st;
  // The first pass reads the deck; the fill pass and the reports use what it read.
  for_each_deck_line(filename, true, ierr, [&st](const std::string& clean, int& status) {
    if (clean[0] == '*') {
      // Refused in this pass already, so that a misspelt *NODE is named
      // rather than reported as a deck without nodes.
      require_known_keyword(to_upper(clean), status);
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
  // A range beyond every id of its kind names no item of the model beyond
  // that id, and could ask for billions of items.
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
  if (refuse_range(st.nset_generate_end, st.max_node_id, st.nset_generate_line, "node")) return;
  if (refuse_range(st.elset_generate_end, st.max_elem_id, st.elset_generate_line, "element"))
    return;
  check_count_range(counts, ierr);
}

// ---- Fill pass ------------------------------------------------------------------

void fill_state_init(inp_fill_state& state) {
  state = inp_fill_state{};
}

void inp_fill_model(std::string_view filename, int& ierr) {
  inp_fill_state st;
  fill_state_init(st);
  for_each_deck_line(filename, false, ierr, [&st](const std::string& clean, int& status) {
    fill_process_line(clean, st, status);
  });
  if (ierr != 0) return;
  db.n_surface = st.used_surface_count;
  if (st.step_count > 1) {
    log_warning("deck has " + std::to_string(st.step_count) +
                " *STEP blocks: they are read as one merged step, the last analysis keyword "
                "deciding the analysis");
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
  state.current_load_amp = 0;
  ierr = kor_success;

  if (starts_with(line, "*STEP")) note_step_keyword(line, state);
  require_known_keyword(line, ierr);
  if (ierr != 0) return;
  if (!is_known_ignored_keyword(line)) {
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
  if (mode < 1 || mode > inp_mode_max) return;
  const inp_data_handler store = data_handlers[static_cast<std::size_t>(mode)];
  if (store == nullptr) return;
  store(clean, state, ierr);
  if (ierr != 0) return;
  if (inp_mode_takes_one_line(mode)) state.mode = inp_mode_none;
}

// ---- Mesh handlers --------------------------------------------------------------

void fill_element_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  const std::string type = get_keyword_value(line, "TYPE");
  if (type.empty()) {
    error_set(kor_err_input, "*ELEMENT is missing TYPE parameter", ierr);
    return;
  }
  element_canonical_name(text_cut(type, element_type_length), state.current_elem_type, ierr);
  if (ierr != 0) return;
  const std::string elset = get_keyword_value(line, "ELSET");
  if (!elset.empty()) {
    ++state.current_elset;
    start_elset(state.current_elset, state.elset_pos, elset, ierr);
    if (ierr != 0) return;
    state.current_element_elset_active = true;
  }
  ierr = kor_success;
}

void fill_node_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  node_table& nt = db.node_table;
  const int row = state.inode + 1;
  // The count pass sized the table; a deck changed since then must not
  // write past it.
  if (!nt.node_id_ext.in_range(row) || !nt.coord0.col_in_range(row) ||
      !nt.coord.col_in_range(row)) {
    error_set(kor_err_internal, "node data count overflow", ierr);
    return;
  }
  std::int32_t id = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  parse_node_line(line, id, x, y, z, ierr);
  if (ierr != 0) return;
  // A second node of one id would be found by no lookup and still carry mass
  // and equations of its own.
  if (!state.node_rows.try_emplace(id, row).second) {
    error_set(kor_err_input, "duplicate node id " + std::to_string(id), ierr);
    return;
  }
  state.inode = row;
  nt.node_id_ext(row) = id;
  nt.coord0(1, row) = x;
  nt.coord0(2, row) = y;
  nt.coord0(3, row) = z;
  nt.coord(1, row) = x;
  nt.coord(2, row) = y;
  nt.coord(3, row) = z;
}

void fill_element_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  element_table& et = db.element_table;
  const int row = state.ielem + 1;
  if (!et.elem_id_ext.in_range(row) || !et.elem_conn.col_in_range(row) ||
      !et.elem_type.in_range(row) || !et.elem_nnode.in_range(row) ||
      !et.elem_status.in_range(row) || !et.elem_mat.in_range(row) || !et.elem_sec.in_range(row)) {
    error_set(kor_err_internal, "element data count overflow", ierr);
    return;
  }
  std::int32_t id = 0;
  std::int32_t nodes[inp_element_max_nodes];
  int nconn = 0;
  parse_element_line(line, id, nodes, nconn, ierr);
  if (ierr != 0) return;
  if (!state.elem_ids.insert(id).second) {
    error_set(kor_err_input, "duplicate element id " + std::to_string(id), ierr);
    return;
  }
  state.ielem = row;
  note_row_line(model_row_kind::element, row);
  et.elem_id_ext(row) = id;
  et.elem_type(row) = state.current_elem_type;
  et.elem_nnode(row) = nconn;
  et.elem_status(row) = 0;
  et.elem_mat(row) = 0;
  et.elem_sec(row) = 0;
  int* conn = et.elem_conn.col(row);
  for (int k = 0; k < nconn; ++k) {
    const auto found = state.node_rows.find(nodes[k]);
    if (found == state.node_rows.end()) {
      error_set(kor_err_input, "element references unknown node id", ierr);
      return;
    }
    conn[k] = found->second;
  }
  if (state.current_element_elset_active) {
    add_elset_item(state.current_elset, state.elset_pos, id, ierr);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

// ---- Node and element sets -------------------------------------------------------

namespace {

std::string_view trim_field(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && s[b] == ' ')
    ++b;
  while (e > b && s[e - 1] == ' ')
    --e;
  return s.substr(b, e - b);
}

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
  g.start(set_index) = item_pos + 1;
  g.count(set_index) = 0;
  ierr = kor_success;
}

void add_item(const set_group& g, int set_index, int& item_pos, std::int32_t value, int& ierr) {
  const std::int64_t pos = std::int64_t{item_pos} + 1;
  if (!g.items.in_range(pos) || !g.count.in_range(set_index)) {
    error_set(kor_err_internal, g.item_overflow, ierr);
    return;
  }
  item_pos = static_cast<int>(pos);
  g.items(item_pos) = value;
  if (&g.items == &db.set_table.nset_items) note_row_line(model_row_kind::nset_item, item_pos);
  ++g.count(set_index);
  ierr = kor_success;
}

void fill_set_keyword(const std::string& line, std::string_view key, const char* missing,
                      int& current, int item_pos, bool is_node_set, inp_fill_state& state,
                      int& ierr) {
  state.generate_mode = has_parameter(line, "GENERATE");
  const std::string name = get_keyword_value(line, key);
  if (name.empty()) {
    error_set(kor_err_input, missing, ierr);
    return;
  }
  ++current;
  start_set(is_node_set ? node_sets() : element_sets(), current, item_pos, name, ierr);
}

} // namespace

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

void add_set_line(std::string_view line, bool generate_mode, int set_index, int& item_pos,
                  bool is_node_set, int& ierr) {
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
    // 64 bits: the value after the last item may lie beyond the 32-bit range.
    for (std::int64_t v = first; increment > 0 ? v <= last : v >= last; v += increment) {
      add_item(g, set_index, item_pos, static_cast<std::int32_t>(v), ierr);
      if (ierr != 0) return;
    }
    return;
  }
  // Every field, however many the line holds; blank fields may only end the
  // line (a trailing comma): one between items would hide those after it.
  std::size_t pos = 0;
  bool blank_seen = false;
  while (pos <= line.size()) {
    const std::size_t comma = line.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
    const std::string_view field = trim_field(line.substr(pos, end - pos));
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
  add_set_line(line, state.generate_mode, state.current_nset, state.nset_pos, true, ierr);
}

void fill_elset_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  add_set_line(line, state.generate_mode, state.current_elset, state.elset_pos, false, ierr);
}

// ---- Amplitudes --------------------------------------------------------------------

void fill_amplitude_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  const std::string name = get_keyword_value(line, "NAME");
  if (name.empty()) {
    error_set(kor_err_input, "*AMPLITUDE is missing NAME parameter", ierr);
    return;
  }
  amplitude_table& t = db.amplitude_table;
  const int a = state.current_amp + 1;
  // The count pass sized the table; a deck changed since then must not
  // write past it.
  if (a > db.n_amp || !t.amp_name.in_range(a) || !t.amp_start.in_range(a) ||
      !t.amp_count.in_range(a)) {
    error_set(kor_err_internal, "amplitude count overflow", ierr);
    return;
  }
  state.current_amp = a;
  t.amp_name(a) = text_store(name, db_name_length);
  t.amp_start(a) = state.amp_pos + 1;
  t.amp_count(a) = 0;
  ierr = kor_success;
}

void fill_amplitude_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  parse_amplitude_line(line, state.current_amp, state.amp_pos, ierr);
}

// ---- Boundary conditions and loads ------------------------------------------------

void fill_load_amplitude_ref(const std::string& line, int mode, int& current_load_amp, int& ierr) {
  ierr = kor_success;
  if (mode != inp_mode_boundary && mode != inp_mode_cload && mode != inp_mode_dload) return;
  const std::string name = get_keyword_value(line, "AMPLITUDE");
  if (name.empty()) return;
  // Names are blank until their *AMPLITUDE line is read: only an amplitude
  // above the load can be found.
  const int a = database_find_amplitude(name);
  if (a == 0) {
    error_set(kor_err_input, "load references unknown amplitude", ierr);
    return;
  }
  current_load_amp = a;
}

void fill_boundary_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_bc;
  note_row_line(model_row_kind::boundary, state.current_bc);
  parse_boundary_line(line, state.current_bc, state.current_load_amp, ierr);
}

void fill_cload_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_cload;
  note_row_line(model_row_kind::cload, state.current_cload);
  parse_cload_line(line, state.current_cload, state.current_load_amp, ierr);
}

void fill_dload_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_dload;
  note_row_line(model_row_kind::dload, state.current_dload);
  parse_dload_line(line, state.current_dload, state.current_load_amp, ierr);
}

// ---- Analysis steps -----------------------------------------------------------------

void fill_static_keyword(const std::string&, inp_fill_state&, int& ierr) {
  set_static_defaults();
  ierr = kor_success;
}

void fill_dynamic_keyword(const std::string&, inp_fill_state&, int& ierr) {
  control.analysis_type = analysis_explicit_dynamic;
  ierr = kor_success;
}

void fill_buckling_keyword(const std::string&, inp_fill_state&, int& ierr) {
  // Only *STATIC sets linear statics while a deck is read.
  control.buckling_static_preload_req = control.analysis_type == analysis_static_linear;
  control.analysis_type = analysis_buckling;
  ierr = kor_success;
}

void fill_buckling_geom_keyword(const std::string& line, inp_fill_state&, int& ierr) {
  control.analysis_type = analysis_buckling;
  control.buck_geom_line_parse =
      has_parameter(line, "PRELOAD") ? buck_geom_preload : buck_geom_explicit;
  ierr = kor_success;
}

void fill_cyclic_keyword(const std::string& line, inp_fill_state&, int& ierr) {
  parse_cyclic_header(line, ierr);
}

void fill_static_data_line(const std::string& line, inp_fill_state&, int& ierr) {
  parse_static_line(line, ierr);
}

void fill_dynamic_data_line(const std::string& line, inp_fill_state&, int& ierr) {
  parse_dynamic_line(line, ierr);
}

void fill_buckling_data_line(const std::string& line, inp_fill_state&, int& ierr) {
  parse_buckling_line(line, ierr);
}

void fill_buckling_geom_data_line(const std::string& line, inp_fill_state&, int& ierr) {
  parse_buckling_geom_line(line, ierr);
}

void fill_cyclic_data_line(const std::string& line, inp_fill_state&, int& ierr) {
  parse_cyclic_pair_line(line, ierr);
}

// ---- Surfaces ---------------------------------------------------------------------

namespace {

// Field field_index of a data line, quotes stripped, upper-cased and cut.
std::string surface_text(std::string_view line, int field_index, std::size_t length) {
  std::string value = csv_token(line, field_index);
  strip_keyword_quotes(value);
  return text_store(to_upper(value), length);
}

bool surface_row_exists(const surface_table& t, int s) {
  return s >= 1 && s <= db.n_surface && t.surface_name.in_range(s) && t.surface_type.in_range(s) &&
         t.surface_start.in_range(s) && t.surface_count.in_range(s) &&
         t.surface_plane_normal.col_in_range(s) && t.surface_plane_offset.in_range(s);
}

// Checks what every data line needs: a surface in the table and an item left.
void check_surface_line(int s, int item_pos, int& ierr) {
  const surface_table& t = db.surface_table;
  if (!surface_row_exists(t, s)) {
    error_set(kor_err_input, "*SURFACE index is out of range", ierr);
    return;
  }
  if (item_pos >= db.n_surface_item || !t.surface_owner.in_range(item_pos + 1) ||
      !t.surface_target.in_range(item_pos + 1) || !t.surface_face.in_range(item_pos + 1)) {
    error_set(kor_err_input, "*SURFACE has more data lines than counted", ierr);
    return;
  }
  ierr = kor_success;
}

void append_surface_item(int s, int& item_pos, std::string target, std::string face) {
  surface_table& t = db.surface_table;
  ++item_pos;
  note_row_line(model_row_kind::surface_item, item_pos);
  t.surface_owner(item_pos) = s;
  t.surface_target(item_pos) = std::move(target);
  t.surface_face(item_pos) = std::move(face);
  ++t.surface_count(s);
}

} // namespace

void start_surface(int s, int item_pos, std::string_view surface_name_value,
                   std::string_view surface_type_value) {
  surface_table& t = db.surface_table;
  t.surface_name(s) = text_store(surface_name_value, db_name_length);
  t.surface_type(s) = text_store(surface_type_value, db_label_length);
  for (int k = 1; k <= 3; ++k)
    t.surface_plane_normal(k, s) = 0.0;
  t.surface_plane_offset(s) = 0.0;
  t.surface_start(s) = item_pos + 1;
  t.surface_count(s) = 0;
}

void reset_surface(int s, int item_pos, std::string_view surface_name_value,
                   std::string_view surface_type_value) {
  start_surface(s, item_pos, surface_name_value, surface_type_value);
  surface_table& t = db.surface_table;
  for (int i = 1; i <= db.n_surface_item && t.surface_owner.in_range(i); ++i) {
    if (t.surface_owner(i) == s) t.surface_owner(i) = 0;
  }
}

void fill_surface_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  const std::string name = get_keyword_value(line, "NAME");
  if (name.empty()) {
    error_set(kor_err_input, "*SURFACE is missing NAME parameter", ierr);
    return;
  }
  std::string type = get_keyword_value(line, "TYPE");
  if (type.empty()) type = "ELEMENT";
  if (type != "ELEMENT" && type != "NODE" && type != "ANALYTICAL") {
    error_set(kor_err_input, "only *SURFACE TYPE=ELEMENT/NODE/ANALYTICAL is supported", ierr);
    return;
  }
  std::string op = get_keyword_value(line, "OP");
  if (op.empty()) op = "ADD";
  if (op != "ADD" && op != "NEW") {
    error_set(kor_err_input, "only *SURFACE OP=ADD/NEW is supported", ierr);
    return;
  }
  const surface_table& t = db.surface_table;
  // Names of surfaces not yet opened are blank: only earlier blocks are found.
  const int s = database_find_surface(name);
  if (s > 0) {
    state.current_surface = s;
    if (op == "NEW") {
      reset_surface(s, state.surface_pos, name, type);
    } else if (t.surface_type(s) != type) {
      error_set(kor_err_input, "*SURFACE OP=ADD cannot change surface TYPE", ierr);
      return;
    }
    ierr = kor_success;
    return;
  }
  const int next = state.used_surface_count + 1;
  // The count pass sized the table; a deck changed since then must not write
  // past it.
  if (!surface_row_exists(t, next)) {
    error_set(kor_err_input, "*SURFACE index is out of range", ierr);
    return;
  }
  state.used_surface_count = next;
  state.current_surface = next;
  start_surface(next, state.surface_pos, name, type);
  ierr = kor_success;
}

void fill_surface_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  add_surface_line(line, state.current_surface, state.surface_pos, ierr);
}

void add_surface_line(std::string_view line, int s, int& item_pos, int& ierr) {
  check_surface_line(s, item_pos, ierr);
  if (ierr != 0) return;
  if (db.surface_table.surface_type(s) == "ANALYTICAL") {
    add_analytical_surface_line(line, s, item_pos, ierr);
    return;
  }
  if (csv_token(line, 1).empty()) {
    error_set(kor_err_input, "*SURFACE data line is missing target", ierr);
    return;
  }
  append_surface_item(s, item_pos, surface_text(line, 1, db_name_length),
                      surface_text(line, 2, db_label_length));
  ierr = kor_success;
}

void add_analytical_surface_line(std::string_view line, int s, int& item_pos, int& ierr) {
  check_surface_line(s, item_pos, ierr);
  if (ierr != 0) return;
  surface_table& t = db.surface_table;
  if (t.surface_count(s) > 0) {
    error_set(kor_err_input, "analytical surface supports one plane line", ierr);
    return;
  }
  if (surface_text(line, 1, db_name_length) != "PLANE") {
    error_set(kor_err_input, "analytical surface line must start with PLANE", ierr);
    return;
  }
  double plane[4] = {0.0, 0.0, 0.0, 0.0}; // nx, ny, nz, offset
  for (int k = 0; k < 4; ++k) {
    read_surface_real(line, k + 2, plane[k], ierr);
    if (ierr != 0) return;
  }
  append_surface_item(s, item_pos, "PLANE", std::string());
  for (int k = 1; k <= 3; ++k)
    t.surface_plane_normal(k, s) = plane[k - 1];
  t.surface_plane_offset(s) = plane[3];
  ierr = kor_success;
}

void read_surface_real(std::string_view line, int field_index, double& value, int& ierr) {
  const std::string field = csv_token(line, field_index);
  if (field.empty()) {
    error_set(kor_err_input, "analytical surface plane data is incomplete", ierr);
    return;
  }
  if (!token_to_real(field, value)) {
    error_set(kor_err_input, "failed to parse analytical surface plane data", ierr);
    return;
  }
  ierr = kor_success;
}

// ---- Contact properties, pairs and continuation ---------------------------------

void fill_contact_property_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_contact_property;
  parse_contact_property_header(line, state.current_contact_property, ierr);
}

void fill_friction_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  parse_contact_friction_line(line, state.current_contact_property, ierr);
}

void fill_contact_pair_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_contact_pair;
  note_row_line(model_row_kind::contact_pair, state.current_contact_pair);
  bool has_targets = false;
  parse_contact_pair_header(line, state.current_contact_pair, has_targets, ierr);
  if (ierr != 0) return;
  state.mode = has_targets ? inp_mode_none : inp_mode_contact_pair;
}

void fill_contact_pair_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  // The data line names the pair's surfaces: their faults are reported here.
  note_row_line(model_row_kind::contact_pair, state.current_contact_pair);
  parse_contact_pair_data_line(line, state.current_contact_pair, ierr);
}

void fill_nlc_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  state.mode = inp_mode_none;
  parse_nlc_header(line, ierr);
}

// ---- Materials --------------------------------------------------------------------

namespace {

// Sets a model code of the open material.
void set_material_code(array1<std::string>& codes, int m, const char* code, int& ierr) {
  if (!codes.in_range(m)) {
    error_set(kor_err_internal, "material index is out of range", ierr);
    return;
  }
  codes(m) = code;
  ierr = kor_success;
}

void open_material(const std::string& line, inp_fill_state& state, int& ierr) {
  const std::string name = get_keyword_value(line, "NAME");
  if (name.empty()) {
    error_set(kor_err_input, "*MATERIAL is missing NAME parameter", ierr);
    return;
  }
  material_table& t = db.material_table;
  const int m = state.current_material + 1;
  // The count pass sized the table; a deck changed since then must not
  // write past it.
  if (m > db.n_material || !t.mat_name.in_range(m)) {
    error_set(kor_err_internal, "material count overflow", ierr);
    return;
  }
  state.current_material = m;
  note_row_line(model_row_kind::material, m);
  t.mat_name(m) = text_store(name, db_name_length);
  ierr = kor_success;
}

} // namespace

void require_material_keyword(int current_material, std::string_view keyword_name, int& ierr) {
  if (current_material > 0) {
    ierr = kor_success;
    return;
  }
  error_set(kor_err_input, text_trim_right(keyword_name) + " appears before *MATERIAL", ierr);
}

void fill_material_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  material_table& t = db.material_table;
  const int m = state.current_material;
  ierr = kor_success;
  if (starts_with(line, "*MATERIAL")) {
    state.mode = inp_mode_none;
    open_material(line, state, ierr);
  } else if (starts_with(line, "*DENSITY")) {
    require_material_keyword(m, "*DENSITY", ierr);
    if (ierr != 0) return;
    state.mode = inp_mode_density;
  } else if (starts_with(line, "*ELASTIC")) {
    require_material_keyword(m, "*ELASTIC", ierr);
    if (ierr != 0) return;
    // Only isotropic constants are stored: orthotropic or anisotropic data
    // read as E and nu would be a different material without a word.
    const std::string type = get_keyword_value(line, "TYPE");
    if (!type.empty() && type != "ISOTROPIC") {
      error_set(kor_err_input,
                "unsupported *ELASTIC TYPE=" + type + ": only TYPE=ISOTROPIC is supported", ierr);
      return;
    }
    state.mode = inp_mode_elastic;
  } else if (is_sde_keyword(line)) {
    require_material_keyword(m, "*STRESS DEPENDENT ELASTICITY", ierr);
    if (ierr != 0) return;
    set_material_code(t.mat_plastic_model, m, "STRESS_DEPENDENT_ELASTIC", ierr);
    state.mode = inp_mode_stress_dependent_elastic;
  } else if (starts_with(line, "*PLASTIC")) {
    require_material_keyword(m, "*PLASTIC", ierr);
    if (ierr != 0) return;
    const bool jc = is_johnson_cook_plastic_keyword(line);
    set_material_code(t.mat_plastic_model, m, jc ? "J2_JC" : "J2", ierr);
    state.mode = jc ? inp_mode_plastic_johnson_cook : inp_mode_plastic_table;
  } else if (starts_with(line, "*MOHR COULOMB") || starts_with(line, "*MOHR-COULOMB") ||
             starts_with(line, "*MOHR_COULOMB")) {
    require_material_keyword(m, "*MOHR COULOMB", ierr);
    if (ierr != 0) return;
    set_material_code(t.mat_plastic_model, m, "MOHR_COULOMB", ierr);
    state.mode = inp_mode_mohr_coulomb;
  } else if (starts_with(line, "*DAMAGE INITIATION")) {
    require_material_keyword(m, "*DAMAGE INITIATION", ierr);
    if (ierr != 0) return;
    set_material_code(t.mat_failure_model, m,
                      is_johnson_cook_damage_keyword(line) ? "JOHNSON_COOK" : "EQPS", ierr);
    state.mode = inp_mode_damage_initiation;
  } else if (starts_with(line, "*RATE DEPENDENT")) {
    require_material_keyword(m, "*RATE DEPENDENT", ierr);
    if (ierr != 0) return;
    if (!is_johnson_cook_rate_keyword(line)) {
      error_set(kor_err_input, "only Johnson-Cook rate dependence is supported", ierr);
      return;
    }
    set_material_code(t.mat_rate_model, m, "JOHNSON_COOK", ierr);
    state.mode = inp_mode_rate_dependent;
  } else if (starts_with(line, "*SPECIFIC HEAT")) {
    require_material_keyword(m, "*SPECIFIC HEAT", ierr);
    state.mode = inp_mode_specific_heat;
  } else if (starts_with(line, "*INELASTIC HEAT FRACTION")) {
    require_material_keyword(m, "*INELASTIC HEAT FRACTION", ierr);
    state.mode = inp_mode_inelastic_heat_fraction;
  }
}

void fill_material_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  const int m = state.current_material;
  ierr = kor_success;
  switch (state.mode) {
  case inp_mode_density: // the keyword line found the material open
    parse_density_line(line, m, ierr);
    break;
  case inp_mode_elastic:
    parse_elastic_line(line, m, ierr);
    break;
  case inp_mode_stress_dependent_elastic:
    parse_sde_line(line, m, ierr);
    break;
  case inp_mode_plastic_table:
    parse_plastic_line(line, m, state.plastic_pos, ierr);
    break;
  case inp_mode_plastic_johnson_cook:
    parse_jc_plastic_line(line, m, ierr);
    break;
  case inp_mode_mohr_coulomb:
    parse_mc_line(line, m, ierr);
    break;
  case inp_mode_damage_initiation:
    parse_damage_init_line(line, m, ierr);
    break;
  case inp_mode_rate_dependent:
    parse_rate_dependent_line(line, m, ierr);
    break;
  case inp_mode_specific_heat:
    parse_specific_heat_line(line, m, ierr);
    break;
  case inp_mode_inelastic_heat_fraction:
    parse_heat_fraction_line(line, m, ierr);
    break;
  default:
    break;
  }
}

// ---- Sections ---------------------------------------------------------------------

void fill_section_header(const std::string& line, int s, std::string_view type_name, int& ierr) {
  section_table& st = db.section_table;
  if (s > db.n_section || !st.section_type.in_range(s)) {
    error_set(kor_err_internal, "section count overflow", ierr);
    return;
  }
  const bool composite = type_name == "SHELL" && has_parameter(line, "COMPOSITE");
  if (composite) {
    st.section_type(s) = "SHELL_COMPOSITE";
    st.section_thickness(s) = 0.0;
  } else {
    st.section_type(s) = text_store(type_name, db_label_length);
  }
  const std::string elset = get_keyword_value(line, "ELSET");
  if (elset.empty()) {
    error_set(kor_err_input, "section is missing ELSET parameter", ierr);
    return;
  }
  st.section_elset_name(s) = text_store(elset, db_name_length);
  const std::string material = get_keyword_value(line, "MATERIAL");
  if (material.empty() && !composite) {
    error_set(kor_err_input, "section is missing MATERIAL parameter", ierr);
    return;
  }
  if (!material.empty()) st.section_material_name(s) = text_store(material, db_name_length);
  ierr = kor_success;
}

void fill_solid_section_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_section;
  reader_store().section_locations.push_back(current_line_location());
  fill_section_header(line, state.current_section, "SOLID", ierr);
}

void fill_shell_section_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_section;
  reader_store().section_locations.push_back(current_line_location());
  fill_section_header(line, state.current_section, "SHELL", ierr);
}

void fill_shell_section_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  const int s = state.current_section;
  parse_shell_section_line(line, s, ierr);
  if (ierr != 0) return;
  // One line for a plain section; one layer a line for a composite one.
  state.mode = db.section_table.section_type(s) == "SHELL_COMPOSITE" ? inp_mode_shell_section
                                                                     : inp_mode_none;
}

void inp_apply_sections(int& ierr) {
  const section_table& st = db.section_table;
  const set_table& sets = db.set_table;
  element_table& et = db.element_table;
  ierr = kor_success;
  if (db.n_section < 1 || !st.section_elset_name.has_storage()) return;

  // External element id -> first internal row, as database_find_elem gives,
  // built once instead of a search per set item.
  std::unordered_map<std::int32_t, int> elem_rows;
  elem_rows.reserve(static_cast<std::size_t>(db.nelem > 0 ? db.nelem : 0));
  for (int e = 1; e <= db.nelem && et.elem_id_ext.in_range(e); ++e)
    elem_rows.try_emplace(et.elem_id_ext(e), e);

  // A fault of a section is reported at its header line.
  const auto fail_at_section = [&](int s, const char* message) {
    error_set(kor_err_input, message, ierr);
    const auto& lines = reader_store().section_locations;
    if (s >= 1 && static_cast<std::size_t>(s) <= lines.size() &&
        !lines[static_cast<std::size_t>(s) - 1].empty())
      reader_store().error_location = lines[static_cast<std::size_t>(s) - 1];
  };
  for (int s = 1; s <= db.n_section && st.section_elset_name.in_range(s); ++s) {
    const int mat = database_find_material(st.section_material_name(s));
    if (mat == 0) {
      fail_at_section(s, "section references unknown material");
      return;
    }
    const int k = database_find_elset(st.section_elset_name(s));
    if (k == 0) {
      fail_at_section(s, "section references unknown elset");
      return;
    }
    const std::int64_t first = sets.elset_start(k);
    const std::int64_t n = sets.elset_count(k);
    if (n > 0 && (!sets.elset_items.in_range(first) || !sets.elset_items.in_range(first + n - 1))) {
      error_set(kor_err_internal, "element set item range is invalid", ierr);
      return;
    }
    for (std::int64_t i = first; i < first + n; ++i) {
      const auto found = elem_rows.find(sets.elset_items(static_cast<int>(i)));
      if (found == elem_rows.end()) {
        fail_at_section(s, "elset references unknown element id");
        return;
      }
      et.elem_sec(found->second) = s;
      et.elem_mat(found->second) = mat;
    }
  }
  ierr = kor_success;
}

} // namespace kor
