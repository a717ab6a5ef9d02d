/*
 * Splits text into blank- or comma-separated fields and parses fields as reals or 32-bit integers.
 * The field splitter advances a caller-held position; the whole-line, first-value and multi-line
 * readers are built on repeated or single calls to it. Real parsing checks the grammar first, then
 * hands the pieces to a converter that leaves rounding to from_chars. Nothing is kept between
 * calls, and fields are views, so they stay valid only while the text they came from is unchanged.
 */
#include "base/kor_listread.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace kor {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_blank(s[i]))
    ++i;
  return i;
}

// Converts the validated pieces of a real (mantissa digits with an optional
// point, exponent value) into a double. The mantissa goes to from_chars with
// an 'e' exponent, the one form it reads exactly.
bool convert_real(bool negative, std::string_view mantissa, std::int64_t exponent, double& value) {
  char small[128];
  std::string large;
  char* buf = small;
  // The 24 extra bytes hold the 'e' and the longest 64-bit exponent (20 characters), so to_chars
  // cannot run out of room. Mantissas of up to 104 characters stay on the stack.
  const std::size_t need = mantissa.size() + 24;
  if (need > sizeof small) {
    large.resize(need);
    buf = large.data();
  }
  std::size_t n = 0;
  for (char c : mantissa)
    buf[n++] = c;
  buf[n++] = 'e';
  const auto er = std::to_chars(buf + n, buf + need, exponent);
  n = static_cast<std::size_t>(er.ptr - buf);

  double v = 0.0;
  const auto res = std::from_chars(buf, buf + n, v, std::chars_format::scientific);
  if (res.ec == std::errc::result_out_of_range) {
    // Out of range is either side; the decimal magnitude of the first
    // nonzero digit tells overflow (rejected) from underflow (zero).
    // Digits before the point (after leading zeros), or zeros after it.
    std::int64_t before = 0;
    std::int64_t leading_fraction_zeros = 0;
    bool point = false;
    bool nonzero = false;
    for (char c : mantissa) {
      if (c == '.') {
        point = true;
        continue;
      }
      if (!point) {
        if (c != '0' || nonzero) {
          nonzero = true;
          ++before;
        }
      } else if (!nonzero) {
        if (c == '0')
          ++leading_fraction_zeros;
        else
          nonzero = true;
      }
    }
    // Power of ten of the first nonzero digit: 12.5E400 has before = 2 and gives 401, rejected;
    // 0.001E-400 has two leading fraction zeros and gives -403, read as zero. An all-zero mantissa
    // is never out of range, so a nonzero digit exists here.
    const std::int64_t magnitude =
        before > 0 ? exponent + before - 1 : exponent - leading_fraction_zeros - 1;
    if (magnitude > 0) return false;
    value = negative ? -0.0 : 0.0;
    return true;
  }
  if (res.ec != std::errc() || res.ptr != buf + n || !std::isfinite(v)) return false;
  value = negative ? -v : v;
  return true;
}

} // namespace

bool listread_real(std::string_view text, double& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa_start = i;
  std::size_t ndigits = 0;
  while (i < n && is_digit(text[i]))
    ++i, ++ndigits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i]))
      ++i, ++ndigits;
  }
  if (ndigits == 0) return false;
  const std::string_view mantissa = text.substr(mantissa_start, i - mantissa_start);

  std::int64_t exponent = 0;
  if (i < n) {
    const char c = text[i];
    // A bare sign is not consumed here, so in "1.0-100" the next step reads it as the exponent's
    // sign.
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd')
      ++i;
    else if (c != '+' && c != '-')
      return false;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i >= n) return false;
    // Saturate far beyond any exponent a double can reach.
    while (i < n && is_digit(text[i])) {
      // Later digits are still consumed, so the end-of-text check below holds; the exponent stays
      // at or below 9999999999.
      if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i != n) return false;
    if (exp_negative) exponent = -exponent;
  }
  return convert_real(negative, mantissa, exponent, value);
}

bool listread_int(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == n) return false;
  std::int64_t v = 0;
  for (; i < n; ++i) {
    if (!is_digit(text[i])) return false;
    v = v * 10 + (text[i] - '0');
    // Allows one more than the largest int32 so that -2147483648 passes; the positive value is
    // refused after the sign is applied. Checking at each digit also keeps v from overflowing.
    if (v > std::int64_t{2147483648}) return false;
  }
  if (negative) v = -v;
  if (v > std::int64_t{2147483647}) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

bool listread_next_field(std::string_view line, std::size_t& pos, std::string_view& field) {
  field = {};
  std::size_t i = skip_blanks(line, pos);
  if (i >= line.size()) {
    pos = line.size();
    return false;
  }
  if (line[i] == ',') {
    // A comma where a value should start encloses an empty field.
    pos = skip_blanks(line, i + 1);
    return true;
  }
  const std::size_t start = i;
  while (i < line.size() && !is_blank(line[i]) && line[i] != ',')
    ++i;
  field = line.substr(start, i - start);
  i = skip_blanks(line, i);
  // Taking the comma here makes "a,b" two fields and "a," one, while in "a,,b" the second comma is
  // left for the next call to report as an empty field.
  if (i < line.size() && line[i] == ',') i = skip_blanks(line, i + 1);
  pos = i;
  return true;
}

void listread_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t pos = 0;
  std::string_view field;
  while (listread_next_field(line, pos, field))
    fields.push_back(field);
}

bool listread_first_real(std::string_view text, double& value) {
  std::size_t pos = 0;
  std::string_view field;
  return listread_next_field(text, pos, field) && listread_real(field, value);
}

bool listread_first_int(std::string_view text, std::int32_t& value) {
  std::size_t pos = 0;
  std::string_view field;
  return listread_next_field(text, pos, field) && listread_int(field, value);
}

bool listread_record(function_ref<bool(std::string&)> get_line, std::size_t n,
                     std::string& buffer, std::vector<std::string_view>& fields) {
  fields.clear();
  if (!get_line(buffer)) return false;
  listread_fields(buffer, fields);
  std::string more;
  while (fields.size() < n) {
    if (!get_line(more)) return false;
    // The blank keeps a number ending one line from fusing with the next line's first.
    buffer.push_back(' ');
    buffer.append(more);
    // Appending may move buffer's storage and leave the old views dangling, so the whole joined
    // text is split again. This also lets a comma opening the new line act as the separator after
    // the previous field.
    listread_fields(buffer, fields);
  }
  return true;
}

} // namespace kor
