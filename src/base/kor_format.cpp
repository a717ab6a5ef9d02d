#include "base/kor_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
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

// Powers of ten that fit 128 bits: 10^0 .. 10^38.
constexpr int exact_power_max = 38;
struct power_table {
  unsigned __int128 p[exact_power_max + 1];
  constexpr power_table() : p() {
    p[0] = 1;
    for (int i = 1; i <= exact_power_max; ++i)
      p[i] = p[i - 1] * 10;
  }
};
constexpr power_table powers_of_ten;

// "00" .. "99".
struct digit_pairs {
  char c[200];
  constexpr digit_pairs() : c() {
    for (int i = 0; i < 100; ++i) {
      c[2 * i] = static_cast<char>('0' + i / 10);
      c[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr digit_pairs pairs;

// The last count decimal digits of n, leading zeros included, at out:
// eight at a time from the end, each eight as two independent fours.
void put_digits(char* out, std::uint64_t n, int count) {
  char* p = out + count;
  while (count >= 8) {
    const auto c = static_cast<std::uint32_t>(n % 100000000u);
    n /= 100000000u;
    const std::uint32_t hi = c / 10000u, lo = c % 10000u;
    p -= 8;
    std::memcpy(p, pairs.c + 2 * (hi / 100u), 2);
    std::memcpy(p + 2, pairs.c + 2 * (hi % 100u), 2);
    std::memcpy(p + 4, pairs.c + 2 * (lo / 100u), 2);
    std::memcpy(p + 6, pairs.c + 2 * (lo % 100u), 2);
    count -= 8;
  }
  auto c = static_cast<std::uint32_t>(n);
  for (; count >= 2; count -= 2) {
    p -= 2;
    std::memcpy(p, pairs.c + 2 * (c % 100u), 2);
    c /= 100u;
  }
  if (count == 1) *--p = static_cast<char>('0' + c % 10u);
}

// The significand of ax (normal, not 0) rounded to digits decimal digits,
// to nearest on the exact binary value, ties to even, where that takes only
// integer arithmetic: ax = m 2^q with q < 0 and ax 10^j below 2^64 for a j of
// 0 .. 38, so that m 10^j is exact in 192 bits and shifting it right by -q
// gives the integer part, the bits shifted out deciding the rounding. False
// elsewhere (the caller converts the general way).
bool scientific_digits_exact(double ax, int digits, char* sig, int& exponent) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &ax, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);
  if (biased == 0 || biased >= 0x7ff || digits > 17) return false;
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int q = biased - 1075;
  if (q >= 0) return false;
  const int s = -q;
  const std::uint64_t low = static_cast<std::uint64_t>(powers_of_ten.p[digits - 1]);
  const std::uint64_t high = static_cast<std::uint64_t>(powers_of_ten.p[digits]);
  // floor(log10(2^(q + 52))): the decimal exponent or one below it.
  int e = ((q + 52) * 78913) >> 18;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int j = digits - 1 - e;
    if (j < 0 || j > exact_power_max) return false;
    const unsigned __int128 pw = powers_of_ten.p[j];
    const unsigned __int128 lo = static_cast<unsigned __int128>(m) * static_cast<std::uint64_t>(pw);
    const unsigned __int128 hi =
        static_cast<unsigned __int128>(m) * static_cast<std::uint64_t>(pw >> 64);
    const unsigned __int128 mid = (lo >> 64) + static_cast<std::uint64_t>(hi);
    const std::uint64_t w[3] = {static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(mid),
                                static_cast<std::uint64_t>((mid >> 64) + (hi >> 64))};
    // The integer part, w shifted right by s: it must fit 64 bits.
    if (s >= 192) return false;
    const int ws = s / 64, bs = s % 64;
    std::uint64_t r[3] = {0, 0, 0};
    for (int i = 0; i + ws < 3; ++i) {
      r[i] = w[i + ws] >> bs;
      if (bs != 0 && i + ws + 1 < 3) r[i] |= w[i + ws + 1] << (64 - bs);
    }
    const bool above = r[1] != 0 || r[2] != 0;
    std::uint64_t n = r[0];
    if (above || n >= high) {
      ++e;
      continue;
    }
    if (n < low) {
      --e;
      continue;
    }
    // The bits shifted out against one half.
    const bool half = ((w[(s - 1) / 64] >> ((s - 1) % 64)) & 1u) != 0;
    bool rest = false;
    for (int word = 0; word < 3 && !rest; ++word) {
      const int from = 64 * word;
      const int below = s - 1 - from; // bits of this word under bit s - 1
      if (below <= 0) break;
      const std::uint64_t mask = below >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << below) - 1;
      rest = (w[word] & mask) != 0;
    }
    if (half && (rest || (n & 1u) != 0)) ++n;
    if (n == high) {
      n = low;
      ++e;
    }
    put_digits(sig, n, digits);
    exponent = e;
    return true;
  }
  return false;
}

// Digits of |x| in scientific form with `decimals` digits after the first:
// the significant digits go to sig (without the point), the function returns
// their count and sets the decimal exponent of the first digit.
int scientific_digits(double ax, int decimals, char* sig, int& exponent) {
  if (ax == 0.0) {
    std::memset(sig, '0', static_cast<std::size_t>(decimals) + 1);
    exponent = 0;
    return decimals + 1;
  }
  if (scientific_digits_exact(ax, decimals + 1, sig, exponent)) return decimals + 1;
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
