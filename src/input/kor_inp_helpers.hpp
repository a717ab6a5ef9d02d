// kor_inp_helpers: the lexical rules of the input deck, shared by every deck
// reader: cleaning a line, upper-casing, the keyword prefix test, the comma
// fields of data lines, KEY=VALUE parameters with their quotes, the bare-word
// parameter test, a few keyword classifications, and how a number is read
// from a field.
//
// Texts come and go without trailing blanks; lines are taken whole, however
// long. Only the blank is white space in a deck line: a tab is an ordinary
// character. Nothing here fails or reports: what is missing gives a blank
// text or false, and the caller gives its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kor {

// Longest name or parameter value the readers keep.
inline constexpr std::size_t inp_value_length = 80;

// The line without its leading blanks and without everything from the first
// "**" on (a comment).
std::string clean_line(std::string_view line);

// The letters a to z upper-cased; every other character unchanged.
std::string to_upper(std::string_view input);

// True when text begins with prefix (trailing blanks of both ignored),
// case-sensitively; a blank prefix matches every text.
bool starts_with(std::string_view text, std::string_view prefix);

// Field number field_index (from 1) of the line split at every comma, without
// its surrounding blanks; blank for an empty field, a field of blanks, or a
// field number outside the line. Quotes do not protect commas.
std::string csv_token(std::string_view line, int field_index);

// Removes one pair of enclosing quotes ('...' or "...") after left-adjusting;
// a lone quote or two different quotes are kept.
void strip_keyword_quotes(std::string& value);

// The value of parameter key (KEY=VALUE, key matched whole and without regard
// to case, blanks allowed around key and "="), with one pair of quotes
// stripped, upper-cased and cut to inp_value_length; blank when the key is
// absent or its value empty. The first field carrying the key wins; the
// search stops at the first empty field.
std::string get_keyword_value(std::string_view line, std::string_view key);

// True when one of the parameters after the keyword name is named key, as a
// bare word (GENERATE) or as the name of KEY=VALUE, without regard to case.
// Whole names only: a set named REGENERATED does not carry GENERATE.
bool has_parameter(std::string_view line, std::string_view key);

// Keyword classifications of an upper-cased keyword line.
bool is_sde_keyword(std::string_view line);
bool is_known_ignored_keyword(std::string_view line);
bool is_johnson_cook_plastic_keyword(std::string_view line);
bool is_johnson_cook_rate_keyword(std::string_view line);
bool is_johnson_cook_damage_keyword(std::string_view line);

// Reading a number from a field: blanks before it are skipped and the number
// ends at the first blank; an optionally signed 32-bit decimal integer, or a
// finite real with an optional E/D exponent. A blank field, or a first item
// that is not a number of the wanted kind, fails (false, value untouched).
bool token_to_int(std::string_view token, std::int32_t& value);
bool token_to_real(std::string_view token, double& value);

// The same for field number field_index of a data line (csv_token).
bool csv_int(std::string_view line, int field_index, std::int32_t& value);
bool csv_real(std::string_view line, int field_index, double& value);

} // namespace kor
