#include "input/kor_inp_step_parser.hpp"

#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_nlc.hpp"
#include "input/kor_inp_reader.hpp"

namespace kor {

// ---- Analysis steps -----------------------------------------------------------------

namespace {

// The merged step starts at the block of the last timed analysis keyword. A
// buckling block takes no time and leaves that start alone: its preload is
// the *STATIC before it, read at that block's time.
void note_analysis_keyword(inp_fill_state& state, bool timed) {
  if (!timed) return;
  state.analysis_start_time = state.steps_time;
  state.step_period = control.time_end;
}

} // namespace

void fill_static_keyword(const std::string&, inp_fill_state& state, int& ierr) {
  set_static_defaults();
  note_analysis_keyword(state, true);
  ierr = kor_success;
}

void fill_dynamic_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  control.analysis_type = analysis_explicit_dynamic;
  state.dynamic_direct = has_parameter(line, "DIRECT");
  note_analysis_keyword(state, true);
  ierr = kor_success;
}

void fill_buckling_keyword(const std::string&, inp_fill_state& state, int& ierr) {
  // Only *STATIC sets linear statics while a deck is read.
  control.buckling_static_preload_req = control.analysis_type == analysis_static_linear;
  control.analysis_type = analysis_buckling;
  note_analysis_keyword(state, false);
  ierr = kor_success;
}

void fill_buckling_geom_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  control.analysis_type = analysis_buckling;
  note_analysis_keyword(state, false);
  control.buck_geom_line_parse =
      has_parameter(line, "PRELOAD") ? buck_geom_preload : buck_geom_explicit;
  ierr = kor_success;
}

void fill_cyclic_keyword(const std::string& line, inp_fill_state&, int& ierr) {
  parse_cyclic_header(line, ierr);
}

void fill_static_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  parse_static_line(line, ierr);
  if (ierr == 0) state.step_period = control.time_end;
}

void fill_dynamic_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  const bool increment_blank = csv_token(line, 1).empty();
  if (state.dynamic_direct && increment_blank && !csv_token(line, 2).empty()) {
    error_set(kor_err_input,
              "*DYNAMIC, DIRECT needs the time increment: field 1 of its data line is blank",
              ierr);
    return;
  }
  parse_dynamic_line(line, ierr);
  if (ierr != 0) return;
  state.step_period = control.time_end;
  if (increment_blank || !csv_token(line, 2).empty()) return;
  // Where this format gives the total time alone, decks of the other
  // reading give the increment (with a total time of their own default).
  const std::string value = text_trim(fmt_es(control.time_end, 12, 5));
  log_warning("*DYNAMIC data line with one value is read as the total time " + value +
              " (the time step estimated), where decks of this format mean the time increment " +
              value + ": write \", " + value + "\" for the total time alone, or the increment and "
              "the total time");
}

void fill_buckling_data_line(const std::string& line, inp_fill_state&, int& ierr) {
  parse_buckling_line(line, ierr);
}

void fill_buckling_geom_data_line(const std::string& line, inp_fill_state&, int& ierr) {
  parse_buckling_geom_line(line, ierr);
}

void fill_cyclic_data_line(const std::string& line, inp_fill_state&, int& ierr) {
  parse_cyclic_pair_line(line, ierr);
  if (ierr == 0) note_row_line(model_row_kind::cyclic_pair, control.cyclic_pair_count);
}

void fill_nlc_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  state.mode = inp_mode_none;
  parse_nlc_header(line, ierr);
}

// ---- Settings of an earlier deck -----------------------------------------------------

void inp_reset_deck_settings() {
  const run_controls d;
  run_controls& c = control;
  c.analysis_type = d.analysis_type;

  // A *STATIC step of an earlier deck: a deck without one has no increments.
  c.static_initial_increment = d.static_initial_increment;
  c.static_min_increment = d.static_min_increment;
  c.static_max_increment = d.static_max_increment;
  c.static_max_increment_given = d.static_max_increment_given;
  c.max_increment = d.max_increment;
  c.load_factor = d.load_factor;
  c.static_ramp_load = d.static_ramp_load;

  control_reset_deck_tables();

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

} // namespace kor
