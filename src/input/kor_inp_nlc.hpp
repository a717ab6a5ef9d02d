// kor_inp_nlc: the *NONLINEAR CONTINUATION keyword line, a transaction over
// the continuation settings of the run controls.
//
// Every setting is staged in a candidate record filled from the current run
// controls; each given parameter is read and checked against the staged
// record, and only when every check has passed is the whole record written
// back to kor::control. A refused header changes no run control. The method
// is not carried over: a header without METHOD= selects method 1.
//
// Parameters are KEY=VALUE, keys matched as whole names (RADIUS is a key of
// its own, not part of TRUST_RADIUS); where a setting has aliases the first
// given key wins; parameters not named here are ignored. A value that does
// not read as a finite number (an integer for the integer keys) fails with
// the message of an out-of-range value of its key. Every failure is 1000.
//
// The trust radii and the displacement-path switch may also come from the
// command line. The value a deck replaced is remembered, so that
// nlc_restore_pre_deck_settings (run before each deck is read) gives a new
// deck the command line's value, not an earlier deck's; a value changed by
// someone else after the deck wrote it is left alone.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kor {

// Every parameter the header reads, primary keys and aliases; the removed
// shell switches stay known, so that their own message says what replaced
// them.
// clang-format off
inline constexpr std::string_view nlc_header_parameters[] = {
    "METHOD", "TARGET_NEWTON", "TARGET", "GROWTH", "GROWTH_FACTOR", "SHRINK", "SHRINK_FACTOR",
    "TRUST_RADIUS", "RADIUS", "TRUST_MIN_RADIUS", "MIN_RADIUS", "TRUST_MAX_RADIUS", "MAX_RADIUS",
    "TRUST_GROWTH", "TRUST_GROWTH_FACTOR", "TRUST_SHRINK", "TRUST_SHRINK_FACTOR",
    "TRUST_ACCEPT_RATIO", "MERIT_ACCEPT_RATIO", "TRUST_GOOD_RATIO", "MERIT_GOOD_RATIO",
    "ARC_LENGTH", "ARC_RADIUS", "ARC_LOAD_SCALE", "RIKS_LOAD_SCALE", "LOAD_SCALE",
    "DISP_ADAPTIVE", "DISPLACEMENT_ADAPTIVE", "PATH_ADAPTIVE", "MC_MIN_SUBSTEPS", "MIN_SUBSTEPS",
    "MC_MAX_SUBSTEPS", "MAX_SUBSTEPS", "MC_TARGET_STRAIN", "TARGET_STRAIN", "MC_YIELD_TOL",
    "MC_YIELD_TOLERANCE", "YIELD_TOL", "MC_PLASTIC_LIMIT", "PLASTIC_LIMIT", "SHELL_GEOMETRIC",
    "GEOMETRIC_SHELL", "COROTATIONAL_SHELL", "S4_COROTATIONAL"};
// clang-format on

// The staged settings, in the order of their run controls.
// Filled by init_nlc_candidates; the initial values only keep it defined.
struct nlc_header_candidates {
  int method = 1;                   // nonlinear_continuation_method
  int target_newton = 0;            // nlc_target_newton
  int mc_min_substeps = 0;          // nlc_mc_min_substeps
  int mc_max_substeps = 0;          // nlc_mc_max_substeps
  double growth_factor = 0.0;       // nlc_growth_factor
  double shrink_factor = 0.0;       // nlc_shrink_factor
  double trust_radius = 0.0;        // nlc_trust_radius
  double trust_min_radius = 0.0;    // nlc_trust_min_radius
  double trust_max_radius = 0.0;    // nlc_trust_max_radius
  double trust_growth = 0.0;        // nlc_trust_growth_factor
  double trust_shrink = 0.0;        // nlc_trust_shrink_factor
  double trust_accept = 0.0;        // nlc_trust_accept_ratio
  double trust_good = 0.0;          // nlc_trust_good_ratio
  double arc_radius = 0.0;          // nlc_arc_length_radius
  double arc_load_scale = 0.0;      // nlc_arc_load_scale
  double mc_target_strain = 0.0;    // nlc_mc_target_strain
  double mc_yield_tol = 0.0;        // nlc_mc_yield_tolerance
  double mc_plastic_limit = 0.0;    // nlc_mc_plastic_limit
  bool shell_finite_strain = false; // shell_finite_strain_requested
  bool disp_path_adaptive = false;  // use_disp_path_adaptive
};

struct nlc_method_name {
  std::string_view name;
  int method;
};

// The METHOD= names, upper case, matched exactly.
inline constexpr std::array<nlc_method_name, 26> nlc_method_names = {{
    {"LOAD-STRENGTH", 1},
    {"LOAD_STRENGTH", 1},
    {"TWO-STAGE-LOAD-STRENGTH", 1},
    {"TWO_STAGE_LOAD_STRENGTH", 1},
    {"ADAPTIVE-TARGET-NEWTON", 2},
    {"ADAPTIVE_TARGET_NEWTON", 2},
    {"TARGET-NEWTON", 2},
    {"TARGET_NEWTON", 2},
    {"DAMPED-NEWTON", 3},
    {"DAMPED_NEWTON", 3},
    {"TRUST-REGION", 3},
    {"TRUST_REGION", 3},
    {"TRUST-REGION-DAMPED-NEWTON", 3},
    {"TRUST_REGION_DAMPED_NEWTON", 3},
    {"ARC-LENGTH", 4},
    {"ARC_LENGTH", 4},
    {"ARC-LENGTH-OR-DISPLACEMENT-CONTROL", 4},
    {"ARC_LENGTH_OR_DISPLACEMENT_CONTROL", 4},
    {"DISPLACEMENT-CONTROL", 4},
    {"DISPLACEMENT_CONTROL", 4},
    {"MC-SUBSTEPPING-SEMISMOOTH", 5},
    {"MC_SUBSTEPPING_SEMISMOOTH", 5},
    {"MOHR-COULOMB-SUBSTEPPING", 5},
    {"MOHR_COULOMB_SUBSTEPPING", 5},
    {"SUBSTEPPING-SEMISMOOTH", 5},
    {"SUBSTEPPING_SEMISMOOTH", 5},
}};

// The whole transaction for one keyword line, in this order: method,
// adaptive stepping, trust region, arc length, displacement path,
// Mohr-Coulomb sub-stepping, shell kinematics, then the apply step. Only the
// first fault is reported.
void parse_nlc_header(std::string_view line, int& ierr);

// Run controls into the record (method 1) / the record into the run controls.
void init_nlc_candidates(nlc_header_candidates& cand);
void apply_nlc_candidates(const nlc_header_candidates& cand);

// Gives the trust radii and the displacement-path switch back the values a
// deck replaced (where nobody changed them since) and forgets them.
void nlc_restore_pre_deck_settings();
// Forgets the replaced values without restoring them.
void nlc_reset_deck_memory();

// METHOD=: absent 1; an integer must be 1..5 ("invalid *NONLINEAR
// CONTINUATION METHOD id"), anything else a name of nlc_method_names
// ("invalid *NONLINEAR CONTINUATION METHOD name").
void parse_nlc_method_field(std::string_view line, int& method, int& ierr);
void parse_nlc_method_value(std::string_view value, int& method, int& ierr);
void parse_nlc_method_id(int parsed, int& method, int& ierr);
void parse_nlc_method_name(std::string_view token, int& method, int& ierr);

// TARGET_NEWTON (TARGET) >= 1, GROWTH (GROWTH_FACTOR) > 1, SHRINK
// (SHRINK_FACTOR) in (0,1), each checked when given.
void parse_nlc_step_fields(std::string_view line, nlc_header_candidates& cand, int& ierr);
// TRUST_RADIUS (RADIUS), TRUST_MIN_RADIUS (MIN_RADIUS), TRUST_MAX_RADIUS
// (MAX_RADIUS), TRUST_GROWTH (TRUST_GROWTH_FACTOR), TRUST_SHRINK
// (TRUST_SHRINK_FACTOR), then parse_trust_ratios; every check runs on the
// staged value, given or carried over.
void parse_nlc_trust_fields(std::string_view line, nlc_header_candidates& cand, int& ierr);
// TRUST_ACCEPT_RATIO (MERIT_ACCEPT_RATIO), TRUST_GOOD_RATIO
// (MERIT_GOOD_RATIO), then validate_trust_ratios.
void parse_trust_ratios(std::string_view line, nlc_header_candidates& cand, int& ierr);
// ARC_LENGTH, ARC_RADIUS, or RADIUS under method 4: >= 0; ARC_LOAD_SCALE,
// RIKS_LOAD_SCALE, LOAD_SCALE: > 0; each when given.
void parse_nlc_arc_fields(std::string_view line, nlc_header_candidates& cand, int& ierr);
// DISP_ADAPTIVE, DISPLACEMENT_ADAPTIVE, PATH_ADAPTIVE: a flag word.
void parse_nlc_disp_fields(std::string_view line, nlc_header_candidates& cand, int& ierr);
// MC_MIN_SUBSTEPS (MIN_SUBSTEPS), MC_MAX_SUBSTEPS (MAX_SUBSTEPS) >= 1 when
// given, largest not below smallest; then parse_mc_tail_fields.
void parse_nlc_mc_fields(std::string_view line, nlc_header_candidates& cand, int& ierr);
// MC_TARGET_STRAIN (TARGET_STRAIN) > 0, MC_YIELD_TOL (MC_YIELD_TOLERANCE,
// YIELD_TOL) >= 0 when given, MC_PLASTIC_LIMIT (PLASTIC_LIMIT) > 0.
void parse_mc_tail_fields(std::string_view line, nlc_header_candidates& cand, int& ierr);
// The removed GEOMETRIC_SHELL, COROTATIONAL_SHELL, S4_COROTATIONAL are
// refused; SHELL_GEOMETRIC= FINITE_STRAIN (true) or LINEAR (false).
void parse_nlc_shell_field(std::string_view line, bool& finite_strain, int& ierr);

// Radius >= 0; largest radius >= 0; a positive radius or largest radius not
// below the smallest.
void validate_trust_bounds(const nlc_header_candidates& cand, int& ierr);
// Shrink factor in (0,1).
void validate_trust_shrink(double value, int& ierr);
// Accept ratio in [0,1), good ratio in (0,1], accept not above good.
void validate_trust_ratios(const nlc_header_candidates& cand, int& ierr);

// The value of the first given key, blank when none is.
std::string keyword_value2(std::string_view line, std::string_view key1, std::string_view key2);
std::string keyword_value3(std::string_view line, std::string_view key1, std::string_view key2,
                           std::string_view key3);
// A finite real / a 32-bit integer / a flag word ("1", "ON", "TRUE", "YES";
// "0", "OFF", "FALSE", "NO"); false when the value is none.
bool read_real_value(std::string_view value, double& parsed);
bool read_int_value(std::string_view value, int& parsed);
bool parse_bool_value(std::string_view value, bool& parsed);

// An optional real under primary or alias into value_out; unreadable fails
// with message. Range checks are the caller's.
void parse_trust_real(std::string_view line, std::string_view primary, std::string_view alias,
                      double& value_out, std::string_view message, int& ierr);
void parse_mc_real(std::string_view line, std::string_view primary, std::string_view alias,
                   double& value_out, std::string_view message, int& ierr);
// An optional integer of at least 1 ("nonlinear continuation <primary> must
// be positive").
void parse_mc_integer(std::string_view line, std::string_view primary, std::string_view alias,
                      int& value_out, int& ierr);

} // namespace kor
