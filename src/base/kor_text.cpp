/*
 * Trims, cuts, pads and upper-cases texts byte by byte. The view functions hold the trimming rules
 * and return a part of the caller's text, which has to outlive the view; their std::string
 * counterparts copy that part.
 */
#include "base/kor_text.hpp"

namespace kor {

std::string_view text_view_trim_right(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string text_trim_right(std::string_view s) {
  return std::string(text_view_trim_right(s));
}

std::string_view text_view_trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string text_trim(std::string_view s) {
  return std::string(text_view_trim(s));
}

std::string text_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string text_cut(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, n < s.size() ? n : s.size()));
}

std::string text_store(std::string_view s, std::size_t n) {
  // The cut comes first because it can expose blanks: "AB  CD" stored in 4 gives "AB".
  return text_trim_right(text_cut(s, n));
}

std::string text_field(std::string_view s, std::size_t n) {
  std::string out = text_cut(s, n);
  // text_cut has left at most n characters, so this only pads.
  out.resize(n, ' ');
  return out;
}

bool text_starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

} // namespace kor
