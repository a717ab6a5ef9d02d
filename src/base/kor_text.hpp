// kor_text: the text helpers every module uses for fixed-length fields.
//
// Texts are held as std::string without trailing blanks; a field length of the
// file formats or the model (names 80, labels 16, messages 256) is applied with
// text_cut, and text_field pads or cuts to a caller's field width.
#pragma once

#include <string>
#include <string_view>

namespace kor {

// Removes trailing blanks (only ' '); leading blanks are kept.
std::string text_trim_right(std::string_view s);
// The same without a copy: a view of s up to its last non-blank.
std::string_view text_view_trim_right(std::string_view s);

// Removes leading and trailing blanks and tabs.
std::string text_trim(std::string_view s);
// The same as a view into s, for a caller that only reads it.
std::string_view text_view_trim(std::string_view s);

// ASCII upper case; other bytes are left alone.
std::string text_upper(std::string_view s);

// The first n characters of s (all of s when shorter).
std::string text_cut(std::string_view s, std::size_t n);

// s cut to n characters without trailing blanks: how a fixed field of n stores s.
std::string text_store(std::string_view s, std::size_t n);

// s padded with blanks or cut to exactly n characters.
std::string text_field(std::string_view s, std::size_t n);

// True when s begins with prefix.
bool text_starts_with(std::string_view s, std::string_view prefix);

} // namespace kor
