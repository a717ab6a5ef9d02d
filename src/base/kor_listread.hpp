// kor_listread: the one free-format (list-directed) reader of numbers and
// fields, used for every free-format read (restart files, deck fields, target
// texts, command-line values).
//
// Fields of a line are separated by one or more blanks (or tabs), or by one
// comma with optional blanks around it. Two commas with only blanks between
// them enclose an empty field; a comma at the end of the line adds none. A
// slash is an ordinary character (it does not end the line: nothing on a line
// is silently dropped). Quotes have no special meaning.
//
// A real is an optional sign, digits with an optional decimal point (".5" and
// "5." are reals, "." is not), and an optional exponent: E, e, D or d with an
// optional sign, or a sign alone ("1.0-100", "1.0+5"), followed by digits.
// An integer is an optional sign and decimal digits within the 32-bit range;
// "17.0", "17A", "1E2" and "3*5" are not integers. Words such as nan and inf,
// repeat counts ("3*5"), and reals that round to infinity are rejected;
// a real that underflows reads as zero of its sign.
//
// Every parse returns true with the value, or false with the value untouched;
// the caller gives the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/kor_function_ref.hpp"

namespace kor {

// The whole text is one real / one 32-bit integer (no blanks around it).
bool listread_real(std::string_view text, double& value);
bool listread_int(std::string_view text, std::int32_t& value);

// Takes the field that starts at or after pos and moves pos past it and its
// separator. Returns false, with field empty, when the line has no further
// field.
bool listread_next_field(std::string_view line, std::size_t& pos, std::string_view& field);

// All fields of a line, in order (fields view into line).
void listread_fields(std::string_view line, std::vector<std::string_view>& fields);

// The first field of a text as a real / an integer; the rest of the text is
// ignored. An empty text or an empty first field fails.
bool listread_first_real(std::string_view text, double& value);
bool listread_first_int(std::string_view text, std::int32_t& value);

// One free-format record that may run over several lines: starts on the next
// line from get_line (false: no further line) and, while the lines taken hold
// fewer than n fields, goes on with the following ones, a line end acting as a
// blank. Fields after the n-th on the last line are kept (the caller ignores
// them); the next record starts on a new line. The lines are joined into
// buffer, which fields view. False, with fields of the lines read, when the
// lines end first.
bool listread_record(function_ref<bool(std::string&)> get_line, std::size_t n,
                     std::string& buffer, std::vector<std::string_view>& fields);

} // namespace kor
