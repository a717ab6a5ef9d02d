// kor_inp_parameters: what the parameters of a keyword line may be. The
// rules of the format's standard parameters and the check of every
// parameter of a line against the names its keyword's handlers read and
// those rules, and the keywords the reader passes over with their data lines.
//
// A keyword's parameters are of two sorts: the names its handler reads (any
// value; the handler checks it), and the format's standard parameters, each
// with a rule saying what a deck's value of it does. A value that is what
// Korvane does is accepted silently; one that only steers how another
// program solves or writes is accepted and ignored, with a warning that
// gives the reason; one that would change the answer and that Korvane does
// not honour is refused, so that no standard line is read with another
// meaning.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kor {

// One value of a listed parameter.
struct inp_param_value {
  std::string_view value;        // upper-case, inner blanks as written ("SURFACE TO SURFACE")
  std::string_view ignored = {}; // not empty: accepted but ignored, for this reason
  bool first_block_only = false; // refused after an earlier line of the same keyword
};

// Which values of a standard parameter are accepted.
enum class inp_values : unsigned char {
  any,     // every value (or none: a bare word)
  listed,  // the listed ones; no value at all is the default and passes
  zero,    // a number equal to 0; no value passes
  refused, // none: the parameter changes the answer and is not honoured
};

struct inp_param_rule {
  std::string_view name; // upper-case, single inner blanks ("SMALL SLIDING")
  inp_values values = inp_values::any;
  std::span<const inp_param_value> listed = {};
  std::string_view ignored = {}; // not empty: accepted, whatever the value, but ignored
};

// A parameter accepted and ignored, for the warning that names it.
struct inp_ignored_parameter {
  std::string shown;       // NAME or NAME=VALUE as the line has it, upper-cased
  std::string_view reason; // why it can be ignored
};

// Checks every parameter after the keyword name of a keyword line. A name
// neither in read nor in standard fails with 1000 "unsupported INP
// parameter: NAME" unless unknown_passes (an ignored keyword keeps its other
// parameters ignored); a value its standard rule refuses fails with 1000
// "unsupported INP parameter value: NAME=VALUE" (NAME alone for a bare
// word). INPUT= (data from another file) is refused on every keyword. On a
// keyword the reader reads (not unknown_passes), a parameter named again on
// the line with another value (or once bare, once with a value) fails with
// 1000 "INP parameter given twice with different values: NAME=A, NAME=B";
// named again with the same value it passes. earlier_block says a line of the same keyword came before. The ignored
// parameters are appended to ignored when it is given.
void check_keyword_parameters(std::string_view line, std::span<const std::string_view> read,
                              std::span<const inp_param_rule> standard, bool unknown_passes,
                              bool earlier_block, std::vector<inp_ignored_parameter>* ignored,
                              int& ierr);

// The value of one parameter of a keyword line against its rule (a
// first-block-only value is taken as on the first block), with the same
// refusal: for a handler that reads the parameter itself, such as *PLASTIC's
// HARDENING= with the listed values {"ISOTROPIC"}, {"JOHNSON COOK"},
// {"JOHNSON_COOK"}.
void require_parameter_value(std::string_view line, const inp_param_rule& rule, int& ierr);

// A keyword the reader passes over with its data lines: output requests of
// another program, titles, step brackets, and controls that only steer how
// another program solves (those with a reason, which one warning gives).
struct inp_ignored_keyword {
  std::string_view name;
  std::string_view ignored = {};                 // not empty: warned, for this reason
  std::span<const inp_param_rule> standard = {}; // checked; other parameters pass
};

// The ignored keyword the upper-cased line is, or nullptr.
const inp_ignored_keyword* find_ignored_keyword(std::string_view line);

// True when the upper-cased line is one of the ignored keywords.
bool is_known_ignored_keyword(std::string_view line);

} // namespace kor
