/*
 * Reads the *NONLINEAR CONTINUATION header line and moves its settings into the global run
 * controls. parse_nlc_header copies the current controls into a set of candidates, lets one parser
 * per group of keys overwrite and check them, and applies the whole set only when no parser has
 * failed. A key left out therefore keeps the value in force, except METHOD=, which falls back to
 * nlc_two_stage. Four of the settings are also recorded in a static memory as they are written, so
 * that nlc_restore_pre_deck_settings can undo them before another deck is read.
 */
#include "input/kor_inp_nlc.hpp"

#include <cstdint>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"

namespace kor {

namespace {

// A value the deck wrote over, kept until the next deck is read.
template <class T> struct replaced_value {
  // While this is false, before and written carry no information.
  bool held = false;
  T before{};  // the value before the first deck write
  T written{}; // the value the deck wrote last
};

// Holds the settings that can be put back after a deck. The other settings applied from a header
// are written without a record, so a restore leaves them as they are.
struct nlc_deck_memory {
  replaced_value<double> trust_radius;
  replaced_value<double> trust_min_radius;
  replaced_value<double> trust_max_radius;
  replaced_value<bool> disp_path_adaptive;
};

// One memory for the whole program, built at the first call and kept between decks; writing,
// restoring and resetting share it.
nlc_deck_memory& deck_memory() {
  static nlc_deck_memory memory;
  return memory;
}

// Takes the former value at the first write only, so several headers in one deck still lead back
// to the value before the deck. With 0.5 in force, headers writing 1 and then 2 leave before at
// 0.5 and written at 2.
template <class T> void write_remembered(replaced_value<T>& r, T& control_value, T value) {
  if (!r.held) {
    r.held = true;
    r.before = control_value;
  }
  r.written = value;
  control_value = value;
}

// Puts the former value back only if the control still equals what the deck wrote last; a value
// set since then by other code stays. Continuing the example, a control of 2 returns to 0.5, but
// one changed to 3 remains 3. The record is cleared either way, so a second restore does nothing.
template <class T> void restore_remembered(replaced_value<T>& r, T& control_value) {
  if (r.held && control_value == r.written) control_value = r.before;
  r = replaced_value<T>{};
}

void fail(std::string_view message, int& ierr) {
  error_set(kor_err_input, message, ierr);
}

// An optional real under the first given key; unreadable fails with message.
void read_optional_real(const std::string& value, double& value_out, std::string_view message,
                        int& ierr) {
  // An empty value means that the key was not given: value_out keeps what the caller put there,
  // and that is no error.
  ierr = kor_success;
  if (value.empty()) return;
  double x = 0.0;
  if (!read_real_value(value, x)) {
    fail(message, ierr);
    return;
  }
  value_out = x;
}

} // namespace

// The first key has priority: if the line gives both, the second is ignored without a message.
std::string keyword_value2(std::string_view line, std::string_view key1, std::string_view key2) {
  std::string value = get_keyword_value(line, key1);
  if (value.empty()) value = get_keyword_value(line, key2);
  return value;
}

std::string keyword_value3(std::string_view line, std::string_view key1, std::string_view key2,
                           std::string_view key3) {
  std::string value = keyword_value2(line, key1, key2);
  if (value.empty()) value = get_keyword_value(line, key3);
  return value;
}

bool read_real_value(std::string_view value, double& parsed) {
  return token_to_real(value, parsed);
}

// parsed is written only on success, so a caller's value survives text that is not an integer.
bool read_int_value(std::string_view value, int& parsed) {
  std::int32_t v = 0;
  if (!token_to_int(value, v)) return false;
  parsed = v;
  return true;
}

// Surrounding blanks and letter case do not matter, but the word must match whole: "yes" is true,
// while "1.0" is refused. parsed is left alone when the word is refused.
bool parse_bool_value(std::string_view value, bool& parsed) {
  const std::string word = to_upper(text_trim(value));
  if (word == "1" || word == "ON" || word == "TRUE" || word == "YES") {
    parsed = true;
    return true;
  }
  if (word == "0" || word == "OFF" || word == "FALSE" || word == "NO") {
    parsed = false;
    return true;
  }
  return false;
}

// Only the reading is checked here. The range is tested by the caller, which usually passes the
// same message for both faults.
void parse_trust_real(std::string_view line, std::string_view primary, std::string_view alias,
                      double& value_out, std::string_view message, int& ierr) {
  read_optional_real(keyword_value2(line, primary, alias), value_out, message, ierr);
}

void parse_mc_real(std::string_view line, std::string_view primary, std::string_view alias,
                   double& value_out, std::string_view message, int& ierr) {
  read_optional_real(keyword_value2(line, primary, alias), value_out, message, ierr);
}

// Needs a whole number of at least 1, so 0 is refused. The message names the primary key even when
// the alias was the one written.
void parse_mc_integer(std::string_view line, std::string_view primary, std::string_view alias,
                      int& value_out, int& ierr) {
  ierr = kor_success;
  const std::string value = keyword_value2(line, primary, alias);
  if (value.empty()) return;
  int n = 0;
  if (!read_int_value(value, n) || n < 1) {
    fail("nonlinear continuation " + std::string(primary) + " must be positive", ierr);
    return;
  }
  value_out = n;
}

// Starting from the controls in force is what lets a header name only the keys it changes. The
// checks that follow thus also see values that the header itself did not write.
void init_nlc_candidates(nlc_header_candidates& cand) {
  const run_controls& c = control;
  cand.method = nlc_two_stage; // every header selects its method anew
  cand.target_newton = c.nlc_target_newton;
  cand.mc_min_substeps = c.nlc_mc_min_substeps;
  cand.mc_max_substeps = c.nlc_mc_max_substeps;
  cand.growth_factor = c.nlc_growth_factor;
  cand.shrink_factor = c.nlc_shrink_factor;
  cand.trust_radius = c.nlc_trust_radius;
  cand.trust_min_radius = c.nlc_trust_min_radius;
  cand.trust_max_radius = c.nlc_trust_max_radius;
  cand.trust_growth = c.nlc_trust_growth_factor;
  cand.trust_shrink = c.nlc_trust_shrink_factor;
  cand.trust_accept = c.nlc_trust_accept_ratio;
  cand.trust_good = c.nlc_trust_good_ratio;
  cand.arc_radius = c.nlc_arc_length_radius;
  cand.arc_load_scale = c.nlc_arc_load_scale;
  cand.mc_target_strain = c.nlc_mc_target_strain;
  cand.mc_yield_tol = c.nlc_mc_yield_tolerance;
  cand.mc_plastic_limit = c.nlc_mc_plastic_limit;
  cand.shell_finite_strain = c.shell_finite_strain_requested;
  cand.disp_path_adaptive = c.use_disp_path_adaptive;
}

// Must be given candidates that began with init_nlc_candidates, since every field is copied,
// changed or not. A radius that the header left out is written back with its own value; if that is
// the first write, before and written are equal and a restore changes nothing.
void apply_nlc_candidates(const nlc_header_candidates& cand) {
  run_controls& c = control;
  nlc_deck_memory& m = deck_memory();
  c.nonlinear_continuation_method = cand.method;
  c.nlc_target_newton = cand.target_newton;
  c.nlc_mc_min_substeps = cand.mc_min_substeps;
  c.nlc_mc_max_substeps = cand.mc_max_substeps;
  c.nlc_growth_factor = cand.growth_factor;
  c.nlc_shrink_factor = cand.shrink_factor;
  write_remembered(m.trust_radius, c.nlc_trust_radius, cand.trust_radius);
  write_remembered(m.trust_min_radius, c.nlc_trust_min_radius, cand.trust_min_radius);
  write_remembered(m.trust_max_radius, c.nlc_trust_max_radius, cand.trust_max_radius);
  c.nlc_trust_growth_factor = cand.trust_growth;
  c.nlc_trust_shrink_factor = cand.trust_shrink;
  c.nlc_trust_accept_ratio = cand.trust_accept;
  c.nlc_trust_good_ratio = cand.trust_good;
  c.nlc_arc_length_radius = cand.arc_radius;
  c.nlc_arc_load_scale = cand.arc_load_scale;
  c.nlc_mc_target_strain = cand.mc_target_strain;
  c.nlc_mc_yield_tolerance = cand.mc_yield_tol;
  c.nlc_mc_plastic_limit = cand.mc_plastic_limit;
  c.shell_finite_strain_requested = cand.shell_finite_strain;
  write_remembered(m.disp_path_adaptive, c.use_disp_path_adaptive, cand.disp_path_adaptive);
}

// Belongs before the headers of the next deck are parsed: called later, it would take back what
// the new deck has just set. Since it clears the records, the next deck starts with the restored
// values as its baseline.
void nlc_restore_pre_deck_settings() {
  run_controls& c = control;
  nlc_deck_memory& m = deck_memory();
  restore_remembered(m.trust_radius, c.nlc_trust_radius);
  restore_remembered(m.trust_min_radius, c.nlc_trust_min_radius);
  restore_remembered(m.trust_max_radius, c.nlc_trust_max_radius);
  restore_remembered(m.disp_path_adaptive, c.use_disp_path_adaptive);
}

// Forgets the records without touching the controls, so the present values become the ones a later
// restore leads back to.
void nlc_reset_deck_memory() {
  deck_memory() = nlc_deck_memory{};
}

// The range test relies on the method ids being consecutive, with nlc_two_stage the lowest and
// nlc_mc_substep the highest; an id added outside that span would be refused here.
void parse_nlc_method_id(int parsed, int& method, int& ierr) {
  if (parsed < nlc_two_stage || parsed > nlc_mc_substep) {
    fail("invalid *NONLINEAR CONTINUATION METHOD id", ierr);
    return;
  }
  method = parsed;
  ierr = kor_success;
}

// The token is trimmed and put in upper case and then compared exactly, so the names in
// nlc_method_names must be in upper case to be found.
void parse_nlc_method_name(std::string_view token, int& method, int& ierr) {
  const std::string name = to_upper(text_trim(token));
  for (const nlc_method_name& n : nlc_method_names) {
    if (n.name == name) {
      method = n.method;
      ierr = kor_success;
      return;
    }
  }
  fail("invalid *NONLINEAR CONTINUATION METHOD name", ierr);
}

// A value that reads as an integer is treated as an id and is not tried as a name, so an id out of
// range gives the id message.
void parse_nlc_method_value(std::string_view value, int& method, int& ierr) {
  int parsed = 0;
  if (read_int_value(value, parsed)) {
    parse_nlc_method_id(parsed, method, ierr);
  } else {
    parse_nlc_method_name(value, method, ierr);
  }
}

void parse_nlc_method_field(std::string_view line, int& method, int& ierr) {
  ierr = kor_success;
  // Set before the lookup, so a header without METHOD= selects the two-stage method whatever an
  // earlier header chose.
  method = nlc_two_stage;
  const std::string value = get_keyword_value(line, "METHOD");
  if (value.empty()) return;
  parse_nlc_method_value(value, method, ierr);
}

// Each value reaches the candidates only after its check. A fault in a later key leaves the
// earlier ones stored in cand, which parse_nlc_header then drops.
void parse_nlc_step_fields(std::string_view line, nlc_header_candidates& cand, int& ierr) {
  ierr = kor_success;
  std::string value = keyword_value2(line, "TARGET_NEWTON", "TARGET");
  if (!value.empty()) {
    int n = 0;
    if (!read_int_value(value, n) || n < 1) {
      fail("nonlinear continuation TARGET_NEWTON must be positive", ierr);
      return;
    }
    cand.target_newton = n;
  }
  value = keyword_value2(line, "GROWTH", "GROWTH_FACTOR");
  if (!value.empty()) {
    double x = 0.0;
    // Written as a negated comparison so that a NaN would fail too. A factor of 1 is refused and
    // 1.5 is stored.
    if (!read_real_value(value, x) || !(x > 1.0)) {
      fail("nonlinear continuation GROWTH must be greater than 1", ierr);
      return;
    }
    cand.growth_factor = x;
  }
  value = keyword_value2(line, "SHRINK", "SHRINK_FACTOR");
  if (!value.empty()) {
    double x = 0.0;
    // Both ends are excluded: 0.5 passes, while 0 and 1 are refused.
    if (!read_real_value(value, x) || !(x > 0.0 && x < 1.0)) {
      fail("nonlinear continuation SHRINK must be in (0,1)", ierr);
      return;
    }
    cand.shrink_factor = x;
  }
}

// A trust_radius or trust_max_radius of 0 is exempt from the comparison with the minimum. With a
// minimum of 0.1, a radius of 0.05 fails but a radius of 0 passes. The caller has already made
// sure that the minimum is positive and the radius not negative.
void validate_trust_bounds(const nlc_header_candidates& cand, int& ierr) {
  if (cand.trust_max_radius < 0.0) {
    fail("nonlinear continuation TRUST_MAX_RADIUS must be nonnegative", ierr);
    return;
  }
  if (cand.trust_radius > 0.0 && cand.trust_radius < cand.trust_min_radius) {
    fail("nonlinear continuation TRUST_RADIUS must be at least TRUST_MIN_RADIUS", ierr);
    return;
  }
  if (cand.trust_max_radius > 0.0 && cand.trust_max_radius < cand.trust_min_radius) {
    fail("nonlinear continuation TRUST_MAX_RADIUS must be at least TRUST_MIN_RADIUS", ierr);
    return;
  }
  ierr = kor_success;
}

void validate_trust_shrink(double value, int& ierr) {
  if (!(value > 0.0 && value < 1.0)) {
    fail("nonlinear continuation TRUST_SHRINK must be in (0,1)", ierr);
    return;
  }
  ierr = kor_success;
}

// Checks each ratio by itself and then the pair. Accept 0.8 with good 0.5 passes the first two
// tests and fails the third; equal ratios are allowed, as long as accept stays below 1.
void validate_trust_ratios(const nlc_header_candidates& cand, int& ierr) {
  if (!(cand.trust_accept >= 0.0 && cand.trust_accept < 1.0)) {
    fail("nonlinear continuation TRUST_ACCEPT_RATIO must be in [0,1)", ierr);
    return;
  }
  if (!(cand.trust_good > 0.0 && cand.trust_good <= 1.0)) {
    fail("nonlinear continuation TRUST_GOOD_RATIO must be in (0,1]", ierr);
    return;
  }
  if (cand.trust_accept > cand.trust_good) {
    fail("nonlinear continuation TRUST_GOOD_RATIO must be at least TRUST_ACCEPT_RATIO", ierr);
    return;
  }
  ierr = kor_success;
}

// Both ratios are read before either is checked, so one header can move the pair together without
// the new value of one being held against the old value of the other.
void parse_trust_ratios(std::string_view line, nlc_header_candidates& cand, int& ierr) {
  parse_trust_real(line, "TRUST_ACCEPT_RATIO", "MERIT_ACCEPT_RATIO", cand.trust_accept,
                   "nonlinear continuation TRUST_ACCEPT_RATIO must be in [0,1)", ierr);
  if (ierr != 0) return;
  parse_trust_real(line, "TRUST_GOOD_RATIO", "MERIT_GOOD_RATIO", cand.trust_good,
                   "nonlinear continuation TRUST_GOOD_RATIO must be in (0,1]", ierr);
  if (ierr != 0) return;
  validate_trust_ratios(cand, ierr);
}

void parse_nlc_trust_fields(std::string_view line, nlc_header_candidates& cand, int& ierr) {
  const char* radius_msg = "nonlinear continuation TRUST_RADIUS must be nonnegative";
  // RADIUS counts here under every method, so in an arc length header it can set the trust radius
  // as well as the arc radius.
  parse_trust_real(line, "TRUST_RADIUS", "RADIUS", cand.trust_radius, radius_msg, ierr);
  if (ierr != 0) return;
  if (cand.trust_radius < 0.0) {
    fail(radius_msg, ierr);
    return;
  }
  const char* min_msg = "nonlinear continuation TRUST_MIN_RADIUS must be positive";
  parse_trust_real(line, "TRUST_MIN_RADIUS", "MIN_RADIUS", cand.trust_min_radius, min_msg, ierr);
  if (ierr != 0) return;
  // Unlike the other two radii, the minimum may not be 0.
  if (!(cand.trust_min_radius > 0.0)) {
    fail(min_msg, ierr);
    return;
  }
  parse_trust_real(line, "TRUST_MAX_RADIUS", "MAX_RADIUS", cand.trust_max_radius,
                   "nonlinear continuation TRUST_MAX_RADIUS must be nonnegative", ierr);
  if (ierr != 0) return;
  // Has to wait until all three radii are read, because it compares them with each other. A header
  // that gives only TRUST_MIN_RADIUS can fail here against a radius already in force.
  validate_trust_bounds(cand, ierr);
  if (ierr != 0) return;
  const char* growth_msg = "nonlinear continuation TRUST_GROWTH must be greater than 1";
  parse_trust_real(line, "TRUST_GROWTH", "TRUST_GROWTH_FACTOR", cand.trust_growth, growth_msg,
                   ierr);
  if (ierr != 0) return;
  if (!(cand.trust_growth > 1.0)) {
    fail(growth_msg, ierr);
    return;
  }
  parse_trust_real(line, "TRUST_SHRINK", "TRUST_SHRINK_FACTOR", cand.trust_shrink,
                   "nonlinear continuation TRUST_SHRINK must be in (0,1)", ierr);
  if (ierr != 0) return;
  validate_trust_shrink(cand.trust_shrink, ierr);
  if (ierr != 0) return;
  parse_trust_ratios(line, cand, ierr);
}

// Depends on cand.method, so the METHOD= field must have been parsed before this is called.
void parse_nlc_arc_fields(std::string_view line, nlc_header_candidates& cand, int& ierr) {
  ierr = kor_success;
  std::string value = keyword_value2(line, "ARC_LENGTH", "ARC_RADIUS");
  // Under arc length a plain RADIUS is the arc radius too.
  if (value.empty() && cand.method == nlc_arc_disp) value = get_keyword_value(line, "RADIUS");
  if (!value.empty()) {
    double x = 0.0;
    // An arc radius of 0 is accepted, whereas the load scale below must be above 0.
    if (!read_real_value(value, x) || x < 0.0) {
      fail("nonlinear continuation ARC_LENGTH must be nonnegative", ierr);
      return;
    }
    cand.arc_radius = x;
  }
  value = keyword_value3(line, "ARC_LOAD_SCALE", "RIKS_LOAD_SCALE", "LOAD_SCALE");
  if (!value.empty()) {
    double x = 0.0;
    if (!read_real_value(value, x) || !(x > 0.0)) {
      fail("nonlinear continuation ARC_LOAD_SCALE must be positive", ierr);
      return;
    }
    cand.arc_load_scale = x;
  }
}

void parse_nlc_disp_fields(std::string_view line, nlc_header_candidates& cand, int& ierr) {
  ierr = kor_success;
  const std::string value =
      keyword_value3(line, "DISP_ADAPTIVE", "DISPLACEMENT_ADAPTIVE", "PATH_ADAPTIVE");
  if (value.empty()) return;
  // The candidate can be passed directly, because parse_bool_value leaves it unchanged when it
  // refuses the word.
  if (!parse_bool_value(value, cand.disp_path_adaptive))
    fail("nonlinear continuation DISP_ADAPTIVE must be YES or NO", ierr);
}

// The strain target and the plastic limit are checked whether or not the header gives them, so a
// value already in force has to pass as well. The yield tolerance is checked only when it is
// given.
void parse_mc_tail_fields(std::string_view line, nlc_header_candidates& cand, int& ierr) {
  const char* target_msg = "nonlinear continuation MC_TARGET_STRAIN must be positive";
  parse_mc_real(line, "MC_TARGET_STRAIN", "TARGET_STRAIN", cand.mc_target_strain, target_msg, ierr);
  if (ierr != 0) return;
  if (!(cand.mc_target_strain > 0.0)) {
    fail(target_msg, ierr);
    return;
  }
  const char* tol_msg = "nonlinear continuation MC_YIELD_TOL must be nonnegative";
  // Read here and not through parse_mc_real because it has three keys, and that reader takes two.
  const std::string tol = keyword_value3(line, "MC_YIELD_TOL", "MC_YIELD_TOLERANCE", "YIELD_TOL");
  if (!tol.empty()) {
    double x = 0.0;
    if (!read_real_value(tol, x) || x < 0.0) {
      fail(tol_msg, ierr);
      return;
    }
    cand.mc_yield_tol = x;
  }
  const char* limit_msg = "nonlinear continuation MC_PLASTIC_LIMIT must be positive";
  parse_mc_real(line, "MC_PLASTIC_LIMIT", "PLASTIC_LIMIT", cand.mc_plastic_limit, limit_msg, ierr);
  if (ierr != 0) return;
  if (!(cand.mc_plastic_limit > 0.0)) {
    fail(limit_msg, ierr);
    return;
  }
  ierr = kor_success;
}

void parse_nlc_mc_fields(std::string_view line, nlc_header_candidates& cand, int& ierr) {
  parse_mc_integer(line, "MC_MIN_SUBSTEPS", "MIN_SUBSTEPS", cand.mc_min_substeps, ierr);
  if (ierr != 0) return;
  parse_mc_integer(line, "MC_MAX_SUBSTEPS", "MAX_SUBSTEPS", cand.mc_max_substeps, ierr);
  if (ierr != 0) return;
  // Compares the limits after both are read. If the maximum in force is 10, a header with only
  // MC_MIN_SUBSTEPS=20 fails until it raises MC_MAX_SUBSTEPS too.
  if (cand.mc_max_substeps < cand.mc_min_substeps) {
    fail("nonlinear continuation MC_MAX_SUBSTEPS must be at least MC_MIN_SUBSTEPS", ierr);
    return;
  }
  parse_mc_tail_fields(line, cand, ierr);
}

void parse_nlc_shell_field(std::string_view line, bool& finite_strain, int& ierr) {
  ierr = kor_success;
  // Any nonblank value under one of these keys stops the header, even one that would switch the
  // option off, so such a key is not passed over in silence.
  if (!keyword_value3(line, "GEOMETRIC_SHELL", "COROTATIONAL_SHELL", "S4_COROTATIONAL").empty()) {
    fail("GEOMETRIC_SHELL/COROTATIONAL_SHELL/S4_COROTATIONAL are removed; use "
         "SHELL_GEOMETRIC=FINITE_STRAIN or SHELL_GEOMETRIC=LINEAR",
         ierr);
    return;
  }
  const std::string value = get_keyword_value(line, "SHELL_GEOMETRIC");
  if (value.empty()) return;
  // Compared exactly as get_keyword_value returns it; no trimming or change of case is done here,
  // unlike for method names and yes/no words.
  if (value == "FINITE_STRAIN") {
    finite_strain = true;
  } else if (value == "LINEAR") {
    finite_strain = false;
  } else {
    fail("SHELL_GEOMETRIC must be FINITE_STRAIN or LINEAR", ierr);
  }
}

void parse_nlc_header(std::string_view line, int& ierr) {
  nlc_header_candidates cand;
  init_nlc_candidates(cand);
  // The method comes first because the arc length fields depend on it. Every stage stops at its
  // first fault, and until the last one has passed neither the run controls nor the deck memory
  // has changed.
  parse_nlc_method_field(line, cand.method, ierr);
  if (ierr != 0) return;
  parse_nlc_step_fields(line, cand, ierr);
  if (ierr != 0) return;
  parse_nlc_trust_fields(line, cand, ierr);
  if (ierr != 0) return;
  parse_nlc_arc_fields(line, cand, ierr);
  if (ierr != 0) return;
  parse_nlc_disp_fields(line, cand, ierr);
  if (ierr != 0) return;
  parse_nlc_mc_fields(line, cand, ierr);
  if (ierr != 0) return;
  parse_nlc_shell_field(line, cand.shell_finite_strain, ierr);
  if (ierr != 0) return;
  // Only a header without any fault reaches the run controls.
  apply_nlc_candidates(cand);
  ierr = kor_success;
}

} // namespace kor
