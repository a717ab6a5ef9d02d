#include "base/kor_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kor {

namespace {

void put_stars(std::string& out, int w) {
  if (w > 0)
    out.append(static_cast<std::size_t>(w), '*');
  else if (w == 0)
    out.push_back('*');
}

// Right-aligns body[0, n) in w characters (w = 0: as is). A body of exactly
// one character too many is still written when grow_one is set: that
// character is the letter of a three-digit exponent.
void put_field(std::string& out, const char* body, int n, int w, bool grow_one = false) {
  if (w == 0 || n == w + (grow_one ? 1 : 0)) {
    out.append(body, static_cast<std::size_t>(n));
  } else if (n > w) {
    put_stars(out, w);
  } else {
    out.append(static_cast<std::size_t>(w - n), ' ');
    out.append(body, static_cast<std::size_t>(n));
  }
}

void put_nonfinite(std::string& out, double x, int w) {
  const char* text;
  if (std::isnan(x))
    text = "NaN";
  else if (x > 0.0)
    text = (w == 0 || w >= 8) ? "Infinity" : "Inf";
  else
    text = (w == 0 || w >= 9) ? "-Infinity" : "-Inf";
  put_field(out, text, static_cast<int>(std::strlen(text)), w);
}

bool real_descriptor_ok(int w, int d) {
  return w >= 0 && d >= 0 && d <= fmt_max_decimals;
}

// Digits of |x| in scientific form with `decimals` digits after the first:
// the significant digits go to sig (without the point), the function returns
// their count and sets the decimal exponent of the first digit.
int scientific_digits(double ax, int decimals, char* sig, int& exponent) {
  char buf[fmt_max_decimals + 16];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, decimals);
  const char* e = std::find(buf, res.ptr, 'e');
  int n = 0;
  for (const char* p = buf; p != e; ++p) {
    if (*p != '.') sig[n++] = *p;
  }
  int ev = 0;
  std::from_chars(e + 2, res.ptr, ev);
  exponent = (e[1] == '-') ? -ev : ev;
  return n;
}

// Appends 'E', the sign and at least two digits of the exponent to body at n;
// returns the new length and whether three digits were needed.
int put_exponent(char* body, int n, int exponent, bool& three_digits) {
  body[n++] = 'E';
  body[n++] = exponent < 0 ? '-' : '+';
  const int ae = exponent < 0 ? -exponent : exponent;
  three_digits = ae > 99;
  if (three_digits) body[n++] = static_cast<char>('0' + ae / 100);
  body[n++] = static_cast<char>('0' + (ae / 10) % 10);
  body[n++] = static_cast<char>('0' + ae % 10);
  return n;
}

} // namespace

void put_i(std::string& out, std::int64_t v, int w, int m) {
  if (w < 0 || m < 0 || (w > 0 && m > w)) {
    put_stars(out, w);
    return;
  }
  const bool negative = v < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char digits[24];
  int nd = 0;
  // Iw.0 writes a zero value as blanks only.
  if (!(m == 0 && v == 0)) {
    nd = static_cast<int>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  }
  const int zeros = m > nd ? m - nd : 0;
  const int n = (negative ? 1 : 0) + zeros + nd;
  if (w > 0 && n > w) {
    put_stars(out, w);
    return;
  }
  if (w > n) out.append(static_cast<std::size_t>(w - n), ' ');
  if (negative) out.push_back('-');
  out.append(static_cast<std::size_t>(zeros), '0');
  out.append(digits, static_cast<std::size_t>(nd));
}

void put_i(std::string& out, std::int64_t v, int w) {
  put_i(out, v, w, 1);
}

void put_i0(std::string& out, std::int64_t v) {
  put_i(out, v, 0, 1);
}

void put_es(std::string& out, double x, int w, int d) {
  if (!real_descriptor_ok(w, d)) {
    put_stars(out, w);
    return;
  }
  if (!std::isfinite(x)) {
    put_nonfinite(out, x, w);
    return;
  }
  char sig[fmt_max_decimals + 2];
  int exponent = 0;
  const int ns = scientific_digits(std::fabs(x), d, sig, exponent);
  char body[fmt_max_decimals + 16];
  int n = 0;
  if (std::signbit(x)) body[n++] = '-';
  body[n++] = sig[0];
  body[n++] = '.';
  std::memcpy(body + n, sig + 1, static_cast<std::size_t>(ns - 1));
  n += ns - 1;
  bool three = false;
  n = put_exponent(body, n, exponent, three);
  put_field(out, body, n, w, three);
}

void put_e(std::string& out, double x, int w, int d) {
  if (!real_descriptor_ok(w, d) || d == 0) {
    put_stars(out, w);
    return;
  }
  if (!std::isfinite(x)) {
    put_nonfinite(out, x, w);
    return;
  }
  // 0.d1d2...dd x 10^(e+1) with d significant digits.
  char sig[fmt_max_decimals + 2];
  int exponent = 0;
  const double ax = std::fabs(x);
  const int ns = scientific_digits(ax, d - 1, sig, exponent);
  if (ax != 0.0) exponent += 1;
  char body[fmt_max_decimals + 16];
  int n = 0;
  if (std::signbit(x)) body[n++] = '-';
  const int zero_at = n;
  body[n++] = '0';
  body[n++] = '.';
  std::memcpy(body + n, sig, static_cast<std::size_t>(ns));
  n += ns;
  bool three = false;
  n = put_exponent(body, n, exponent, three);
  // The zero before the point is written only where the width leaves room.
  if (w > 0 && n > w) {
    std::memmove(body + zero_at, body + zero_at + 1, static_cast<std::size_t>(n - zero_at - 1));
    --n;
  }
  put_field(out, body, n, w, three);
}

void put_f(std::string& out, double x, int w, int d) {
  if (!real_descriptor_ok(w, d)) {
    put_stars(out, w);
    return;
  }
  if (!std::isfinite(x)) {
    put_nonfinite(out, x, w);
    return;
  }
  const double ax = std::fabs(x);
  // A value that needs more integer digits than the field has cannot fit:
  // this also bounds the buffer below.
  if (w > 0 && ax >= 1e100) {
    put_stars(out, w);
    return;
  }
  char buf[2 * fmt_max_decimals + 320];
  const auto res = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::fixed, d);
  const char* point = std::find(buf, res.ptr, '.');
  const int nint = static_cast<int>(point - buf);
  char body[sizeof buf + 2];
  int n = 0;
  if (std::signbit(x)) body[n++] = '-';
  // The lone zero before the point may go when the width is short, unless it
  // is the only digit of the field (d = 0).
  const bool zero_optional = nint == 1 && buf[0] == '0' && d > 0;
  const int full = n + nint + 1 + d;
  if (!(zero_optional && w > 0 && full > w)) {
    std::memcpy(body + n, buf, static_cast<std::size_t>(nint));
    n += nint;
  }
  body[n++] = '.';
  if (d > 0) {
    std::memcpy(body + n, point + 1, static_cast<std::size_t>(d));
    n += d;
  }
  put_field(out, body, n, w);
}

void put_l(std::string& out, bool b, int w) {
  if (w > 1) out.append(static_cast<std::size_t>(w - 1), ' ');
  out.push_back(b ? 'T' : 'F');
}

std::string fmt_i(std::int64_t v, int w) {
  std::string s;
  put_i(s, v, w);
  return s;
}

std::string fmt_i(std::int64_t v, int w, int m) {
  std::string s;
  put_i(s, v, w, m);
  return s;
}

std::string fmt_i0(std::int64_t v) {
  std::string s;
  put_i0(s, v);
  return s;
}

std::string fmt_es(double x, int w, int d) {
  std::string s;
  put_es(s, x, w, d);
  return s;
}

std::string fmt_e(double x, int w, int d) {
  std::string s;
  put_e(s, x, w, d);
  return s;
}

std::string fmt_f(double x, int w, int d) {
  std::string s;
  put_f(s, x, w, d);
  return s;
}

std::string fmt_l(bool b, int w) {
  std::string s;
  put_l(s, b, w);
  return s;
}

std::string fmt_l1(bool b) {
  return b ? "T" : "F";
}

} // namespace kor
