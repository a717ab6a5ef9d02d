#include "input/kor_inp_parameters.hpp"

#include <string>
#include <unordered_map>

#include "base/kor_error.hpp"
#include "input/kor_inp_helpers.hpp"

namespace kor {

namespace {

// NAME=VALUE as a refusal or a warning shows it; NAME alone for a bare word.
std::string shown_parameter(std::string_view name, std::string_view value, bool has_value) {
  std::string shown = to_upper(name);
  if (has_value) {
    shown += '=';
    shown.append(value);
  }
  return shown;
}

// Data from another file would be a model this deck does not show.
constexpr inp_param_rule every_keyword_params[] = {{"INPUT", inp_values::refused}};

const inp_param_rule* find_param_rule(std::span<const inp_param_rule> rules,
                                      std::string_view name) {
  for (const inp_param_rule& r : rules) {
    if (equals_upper(name, r.name)) return &r;
  }
  return nullptr;
}

// The verdict of rule on one value (upper-cased, quotes stripped): false when
// refused; otherwise reason is the reason it is ignored, or empty.
bool param_value_accepted(const inp_param_rule& rule, std::string_view value, bool earlier_block,
                          std::string_view& reason) {
  reason = rule.ignored;
  switch (rule.values) {
  case inp_values::any:
    return true;
  case inp_values::refused:
    return false;
  case inp_values::zero: {
    double x = 0.0;
    return value.empty() || (token_to_real(value, x) && x == 0.0);
  }
  case inp_values::listed:
    if (value.empty()) return true;
    for (const inp_param_value& v : rule.listed) {
      if (v.value != value) continue;
      if (v.first_block_only && earlier_block) return false;
      if (!v.ignored.empty()) reason = v.ignored;
      return true;
    }
    return false;
  }
  return false;
}

// Whether rule takes the value; refused with the parameter shown otherwise.
bool parameter_value_passes(const inp_param_rule& rule, std::string_view name,
                            const std::string& value, bool has_value, bool earlier_block,
                            std::string_view& reason, int& ierr) {
  if (param_value_accepted(rule, value, earlier_block, reason)) return true;
  error_set(kor_err_input,
            "unsupported INP parameter value: " + shown_parameter(name, value, has_value), ierr);
  return false;
}

} // namespace

void check_keyword_parameters(std::string_view line, std::span<const std::string_view> read,
                              std::span<const inp_param_rule> standard, bool unknown_passes,
                              bool earlier_block, std::vector<inp_ignored_parameter>* ignored,
                              int& ierr) {
  ierr = kor_success;
  // The first of each name on the line, as shown: a handler reads the first,
  // so a second with another value would be dropped unseen.
  std::unordered_map<std::string, std::string> first_shown;
  for_each_keyword_parameter(line, [&](const inp_parameter& p) {
    const inp_param_rule* rule = find_param_rule(every_keyword_params, p.name);
    if (rule == nullptr) rule = find_param_rule(standard, p.name);
    if (rule == nullptr) {
      bool known = unknown_passes;
      for (std::string_view k : read) {
        if (known) break;
        known = equals_upper(p.name, k);
      }
      if (!known) {
        error_set(kor_err_input, "unsupported INP parameter: " + to_upper(p.name), ierr);
        return false;
      }
    } else {
      std::string_view reason;
      if (!parameter_value_passes(*rule, p.name, p.value, p.has_value, earlier_block, reason,
                                  ierr))
        return false;
      if (!reason.empty() && ignored != nullptr)
        ignored->push_back({shown_parameter(p.name, p.value, p.has_value), reason});
    }
    if (unknown_passes) return true; // an ignored keyword's line is not read
    std::string shown = shown_parameter(p.name, p.value, p.has_value);
    const auto [first, fresh] = first_shown.try_emplace(to_upper(p.name), shown);
    if (fresh || first->second == shown) return true; // the same again means the same
    error_set(kor_err_input,
              "INP parameter given twice with different values: " + first->second + ", " + shown,
              ierr);
    return false;
  });
}

void require_parameter_value(std::string_view line, const inp_param_rule& rule, int& ierr) {
  ierr = kor_success;
  for_each_keyword_parameter(line, [&](const inp_parameter& p) {
    if (!equals_upper(p.name, rule.name)) return true;
    std::string_view reason;
    return parameter_value_passes(rule, p.name, p.value, p.has_value, false, reason, ierr);
  });
}

namespace {

constexpr std::string_view another_solver = "it steers only how another program solves";
constexpr inp_param_rule step_params[] = {{"UNSYMM", inp_values::any, {}, another_solver}};

// Output requests first, then titles and step brackets, then controls.
constexpr inp_ignored_keyword ignored_keywords[] = {
    {"*OUTPUT"},         {"*NODE OUTPUT"},
    {"*ELEMENT OUTPUT"}, {"*CONTACT OUTPUT"},
    {"*NODE PRINT"},     {"*EL PRINT"},
    {"*CONTACT PRINT"},  {"*ENERGY PRINT"},
    {"*SECTION PRINT"},  {"*NODE FILE"},
    {"*EL FILE"},        {"*CONTACT FILE"},
    {"*TIME POINTS"},    {"*HEADING"},
    {"*PREPRINT"},       {"*STEP", {}, step_params},
    {"*END STEP"},       {"*CONTROLS", another_solver},
};

} // namespace

const inp_ignored_keyword* find_ignored_keyword(std::string_view line) {
  for (const inp_ignored_keyword& k : ignored_keywords) {
    if (keyword_is(line, k.name)) return &k;
  }
  return nullptr;
}

bool is_known_ignored_keyword(std::string_view line) {
  return find_ignored_keyword(line) != nullptr;
}

} // namespace kor
