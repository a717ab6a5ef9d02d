/*
 * Fills the material table from the material keywords of the deck and the data lines under them,
 * one row per *MATERIAL block. A keyword line goes to fill_material_keyword, which checks that a
 * material is open, stores a model code where the keyword selects one, and leaves a mode in the
 * fill state. A following data line goes to fill_material_data_line, which picks the line parser
 * by that mode. Both work on state.current_material, which open_material moves on, so *MATERIAL
 * has to come before the keywords that describe it. The Mohr-Coulomb line is read here, field by
 * field; the other data lines go to parsers declared elsewhere.
 */
#include "input/kor_inp_material_parser.hpp"

#include <string>

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_parameters.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

void parse_mc_required_real(std::string_view line, int field, double& value,
                            std::string_view message, int& ierr) {
  // The read goes into a local, so value keeps what it held when the field does not read.
  double v = 0.0;
  if (!csv_real(line, field, v)) {
    error_set(kor_err_input, std::string(message), ierr);
    return;
  }
  value = v;
  ierr = kor_success;
}

void parse_mc_optional_real(std::string_view line, int field, double& value, double default_value,
                            std::string_view message, int& ierr) {
  // Blank has to be tested first: the required reader would refuse a blank field with an error.
  if (csv_token(line, field).empty()) {
    value = default_value;
    ierr = kor_success;
    return;
  }
  parse_mc_required_real(line, field, value, message, ierr);
}

void parse_mc_required_angle(std::string_view line, int field, double scale, double& value,
                             std::string_view message, int& ierr) {
  // The failure return comes before the scaling, because value then still holds its former
  // content, which must not be scaled a second time. With the degree factor a field of 30 is
  // stored as about 0.5236.
  parse_mc_required_real(line, field, value, message, ierr);
  if (ierr != 0) return;
  value *= scale;
}

void parse_mc_optional_angle(std::string_view line, int field, double scale, double& value,
                             double default_value, std::string_view message, int& ierr) {
  // The default bypasses the scaling, so a caller must give it in the stored unit, radians for the
  // Mohr-Coulomb angles.
  if (csv_token(line, field).empty()) {
    value = default_value;
    ierr = kor_success;
    return;
  }
  parse_mc_required_angle(line, field, scale, value, message, ierr);
}

// Reads the fields in order straight into row m and stops at the first fault. A line "30, 5"
// stores a friction angle of about 0.5236 and a cohesion of 5, sets the next five values to 0 and
// the reduction factor to 1, and then sets mat_yield0 to 5.
void parse_mc_line(std::string_view line, int m, int& ierr) {
  material_table& t = db.material_table;
  // Both the number of materials in use and the extent of mat_name are checked; the other columns
  // are taken to be as long as mat_name.
  if (m > db.n_material || !t.mat_name.in_range(m)) {
    error_set(kor_err_internal, "material index is out of range", ierr);
    return;
  }
  const double deg = mc_degrees_to_radians;
  parse_mc_required_angle(line, 1, deg, t.mat_mc_phi(m),
                          "failed to parse Mohr-Coulomb friction angle", ierr);
  if (ierr != 0) return;
  parse_mc_required_real(line, 2, t.mat_mc_cohesion(m), "failed to parse Mohr-Coulomb cohesion",
                         ierr);
  if (ierr != 0) return;
  parse_mc_optional_angle(line, 3, deg, t.mat_mc_dilation(m), 0.0,
                          "failed to parse Mohr-Coulomb dilation angle", ierr);
  if (ierr != 0) return;
  parse_mc_optional_real(line, 4, t.mat_mc_tension(m), 0.0,
                         "failed to parse Mohr-Coulomb tensile strength", ierr);
  if (ierr != 0) return;
  parse_mc_optional_angle(line, 5, deg, t.mat_mc_res_phi(m), 0.0,
                          "failed to parse residual friction angle", ierr);
  if (ierr != 0) return;
  parse_mc_optional_real(line, 6, t.mat_mc_res_cohesion(m), 0.0,
                         "failed to parse residual cohesion", ierr);
  if (ierr != 0) return;
  parse_mc_optional_angle(line, 7, deg, t.mat_mc_res_dilation(m), 0.0,
                          "failed to parse residual dilation angle", ierr);
  if (ierr != 0) return;
  parse_mc_optional_real(line, 8, t.mat_mc_reduction(m), 1.0,
                         "failed to parse strength reduction factor", ierr);
  if (ierr != 0) return;
  // This is a copy made once per line: code that changes the cohesion later has to update
  // mat_yield0 itself.
  t.mat_yield0(m) = t.mat_mc_cohesion(m);
  ierr = kor_success;
}

// ---- Materials --------------------------------------------------------------------

namespace {

// Sets a model code of the open material.
void set_material_code(array1<std::string>& codes, int m, const char* code, int& ierr) {
  // The callers have only made sure that m is above 0; this check also catches a row past the end
  // of the column.
  if (!codes.in_range(m)) {
    error_set(kor_err_internal, "material index is out of range", ierr);
    return;
  }
  codes(m) = code;
  ierr = kor_success;
}

// The values that HARDENING= may take on *PLASTIC. Both spellings of Johnson-Cook are listed so
// that such a line passes the check and reaches is_johnson_cook_plastic_keyword, which selects the
// model.
constexpr inp_param_value hardening_values[] = {{"ISOTROPIC"}, {"JOHNSON COOK"}, {"JOHNSON_COOK"}};
constexpr inp_param_rule plastic_hardening{"HARDENING", inp_values::listed, hardening_values};

// Checks the name, the row and the uniqueness of the name before current_material moves, so a
// refused *MATERIAL leaves the material before it current. With two counted materials, a third
// block asks for row 3 and fails.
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
  // A second block of one name would leave one of the two unreachable by
  // name, and which one the sections get would be a matter of order.
  const std::string stored = text_store(name, db_name_length);
  // The set holds names in their stored form, so two names that text_store turns into the same
  // text count as duplicates, even if the deck writes them differently.
  if (!state.material_names.insert(stored).second) {
    error_set(kor_err_input, "duplicate material name " + stored, ierr);
    return;
  }
  state.current_material = m;
  note_row_line(model_row_kind::material, m);
  t.mat_name(m) = stored;
  ierr = kor_success;
}

} // namespace

// Rows count from 1, so a current_material of 0 means that no *MATERIAL has been accepted yet.
void require_material_keyword(int current_material, std::string_view keyword_name, int& ierr) {
  if (current_material > 0) {
    ierr = kor_success;
    return;
  }
  error_set(kor_err_input, text_trim_right(keyword_name) + " appears before *MATERIAL", ierr);
}

// Tests the line against each keyword by its beginning, so parameters may follow the name. A line
// that matches no branch leaves the mode as it was and returns 0.
void fill_material_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  material_table& t = db.material_table;
  const int m = state.current_material;
  ierr = kor_success;
  if (starts_with(line, "*MATERIAL")) {
    // Drops the mode of the material before; otherwise data lines directly under *MATERIAL would
    // go to the parser of its last keyword.
    state.mode = inp_mode_none;
    open_material(line, state, ierr);
  } else if (starts_with(line, "*DENSITY")) {
    require_material_keyword(m, "*DENSITY", ierr);
    if (ierr != 0) return;
    state.mode = inp_mode_density;
  } else if (starts_with(line, "*ELASTIC")) {
    require_material_keyword(m, "*ELASTIC", ierr);
    if (ierr != 0) return;
    // TYPE= is checked with the keyword's parameters: only isotropic
    // constants are read.
    state.mode = inp_mode_elastic;
  } else if (is_sde_keyword(line)) {
    require_material_keyword(m, "*STRESS DEPENDENT ELASTICITY", ierr);
    if (ierr != 0) return;
    // This code shares the mat_plastic_model column with *PLASTIC and *MOHR COULOMB, so the last
    // of these keywords in a material decides the model.
    set_material_code(t.mat_plastic_model, m, "STRESS_DEPENDENT_ELASTIC", ierr);
    state.mode = inp_mode_stress_dependent_elastic;
  } else if (starts_with(line, "*PLASTIC")) {
    require_material_keyword(m, "*PLASTIC", ierr);
    if (ierr != 0) return;
    // The curve is isotropic hardening; a kinematic or combined one would
    // run as isotropic and answer a load reversal wrongly.
    require_parameter_value(line, plastic_hardening, ierr);
    if (ierr != 0) return;
    // One test sets both the model code and the mode. They must agree, since the mode chooses the
    // parser of the data lines that belong to the stored model.
    const bool jc = is_johnson_cook_plastic_keyword(line);
    set_material_code(t.mat_plastic_model, m, jc ? "J2_JC" : "J2", ierr);
    state.mode = jc ? inp_mode_plastic_johnson_cook : inp_mode_plastic_table;
  } else if (starts_with(line, "*MOHR COULOMB") || starts_with(line, "*MOHR-COULOMB") ||
             starts_with(line, "*MOHR_COULOMB")) {
    // All three spellings are reported under this one name.
    require_material_keyword(m, "*MOHR COULOMB", ierr);
    if (ierr != 0) return;
    set_material_code(t.mat_plastic_model, m, "MOHR_COULOMB", ierr);
    state.mode = inp_mode_mohr_coulomb;
  } else if (starts_with(line, "*DAMAGE INITIATION")) {
    require_material_keyword(m, "*DAMAGE INITIATION", ierr);
    if (ierr != 0) return;
    // A criterion not recognized as Johnson-Cook is stored as EQPS, with no error.
    set_material_code(t.mat_failure_model, m,
                      is_johnson_cook_damage_keyword(line) ? "JOHNSON_COOK" : "EQPS", ierr);
    state.mode = inp_mode_damage_initiation;
  } else if (starts_with(line, "*RATE DEPENDENT")) {
    require_material_keyword(m, "*RATE DEPENDENT", ierr);
    if (ierr != 0) return;
    // Tested before the code and the mode are set, so a refused line changes neither.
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

void refuse_extra_material_line(int spent_mode, int& ierr) {
  ierr = kor_success;
  if (spent_mode == inp_mode_density || spent_mode == inp_mode_elastic)
    error_set(kor_err_input, "temperature-dependent material data is not supported", ierr);
}

// The mode is not changed here, so each further data line goes to the same parser until the mode
// is set anew. Only the plastic table also hands its parser a position, state.plastic_pos.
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
  // A data line under a mode that is not a material one, inp_mode_none included, is skipped with
  // ierr 0.
  default:
    break;
  }
}

} // namespace kor
