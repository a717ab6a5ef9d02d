#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "base/kor_format.hpp"
#include "base/kor_listread.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct int_case {
  std::int64_t v;
  int w;
  int m; // -1: plain Iw
  const char* want;
};

TEST(format, integer_descriptors_align_pad_and_overflow_to_asterisks) {
  const int_case cases[] = {
      {123, 8, -1, "     123"},
      {-1234567, 8, -1, "-1234567"},
      {123456789, 8, -1, "********"},
      {-12345678, 8, -1, "********"}, // the sign needs a ninth character
      {0, 12, -1, "           0"},
      {INT64_MIN, 20, -1, "-9223372036854775808"},
      {7, 1, -1, "7"},
      {10, 1, -1, "*"},
      {-1, 1, -1, "*"},
      {12, 8, 8, "00000012"},
      {0, 8, 8, "00000000"},
      {99999999, 8, 8, "99999999"},
      {123456789, 8, 8, "********"},
      {-5, 8, 8, "********"},
      {-7, 6, 3, "  -007"},
      {12, 0, 8, "00000012"}, // I0.8: eight digits, wider when needed
      {123456789, 0, 8, "123456789"},
      {0, 4, 0, "    "}, // Iw.0 writes zero as blanks
      {5, 4, 0, "   5"},
      {5, 3, 4, "***"}, // m above w cannot be honoured
      {0, 0, -1, "0"},
      {-42, 0, -1, "-42"},
      {2147483647, 0, -1, "2147483647"},
  };
  for (const auto& c : cases) {
    const std::string got = c.m < 0 ? kor::fmt_i(c.v, c.w) : kor::fmt_i(c.v, c.w, c.m);
    EXPECT_EQ(got, c.want) << "v=" << c.v << " w=" << c.w << " m=" << c.m;
  }
  EXPECT_EQ(kor::fmt_i0(-2147483648LL), "-2147483648");
}

struct real_case {
  char kind; // 'S' ESw.d, 'E' Ew.d, 'F' Fw.d
  double x;
  int w;
  int d;
  const char* want;
};

std::string format_real(const real_case& c) {
  switch (c.kind) {
  case 'S':
    return kor::fmt_es(c.x, c.w, c.d);
  case 'E':
    return kor::fmt_e(c.x, c.w, c.d);
  default:
    return kor::fmt_f(c.x, c.w, c.d);
  }
}

TEST(format, real_descriptors_match_fortran_fields) {
  const real_case cases[] = {
      // ES: one nonzero digit before the point, E, sign, two or three digits.
      {'S', 1.0, 24, 16, "  1.0000000000000000E+00"},
      {'S', -1.0, 24, 16, " -1.0000000000000000E+00"},
      {'S', 0.0, 24, 16, "  0.0000000000000000E+00"},
      {'S', -0.0, 24, 16, " -0.0000000000000000E+00"},
      {'S', 0.1, 24, 16, "  1.0000000000000001E-01"},
      {'S', 1e-100, 24, 16, " 1.0000000000000000E-100"},
      {'S', -1e-100, 24, 16, "-1.0000000000000000E-100"},
      {'S', 1e100, 24, 16, " 1.0000000000000000E+100"},
      {'S', 1e99, 24, 16, "  9.9999999999999997E+98"},
      {'S', 1.7976931348623157e308, 24, 16, " 1.7976931348623157E+308"},
      {'S', -4.9406564584124654e-324, 24, 16, "-4.9406564584124654E-324"},
      {'S', 0.5, 16, 8, "  5.00000000E-01"},
      {'S', -0.5, 16, 8, " -5.00000000E-01"},
      {'S', 0.0, 12, 5, " 0.00000E+00"},
      {'S', -1.0, 12, 5, "-1.00000E+00"},
      {'S', 1e-100, 12, 5, "1.00000E-100"},
      {'S', -1e-100, 12, 5, "-1.00000E-100"}, // grows by the letter only
      {'S', -1e-100, 11, 5, "***********"},
      {'S', -1.0, 8, 2, "********"},
      {'S', 1.0, 7, 2, "*******"},
      {'S', 5.0, 6, 0, "5.E+00"},
      {'S', 1.5, 0, 3, "1.500E+00"},
      // Rounding: to nearest on the exact binary value, ties to even.
      {'S', 1.125, 9, 2, " 1.12E+00"},
      {'S', 1.375, 9, 2, " 1.38E+00"},
      {'S', 2.675, 9, 2, " 2.67E+00"}, // 2.67499999... in binary
      {'S', 9.9999999, 10, 2, "  1.00E+01"},
      {'S', 9.9e-100, 9, 0, "   1.E-99"}, // the carry shortens the exponent
      // E: 0.ddd with the zero before the point only where it fits.
      {'E', 1.0, 24, 16, "  0.1000000000000000E+01"},
      {'E', -1.0, 10, 3, "-0.100E+01"},
      {'E', -1.0, 9, 3, "-.100E+01"},
      {'E', -1.0, 8, 3, "********"},
      {'E', 0.0, 10, 3, " 0.000E+00"},
      {'E', -0.0, 12, 3, "  -0.000E+00"},
      {'E', 0.9996, 10, 3, " 0.100E+01"},
      {'E', 1e-100, 12, 4, "  0.1000E-99"},
      {'E', 1e100, 12, 4, " 0.1000E+101"},
      {'E', -1e100, 11, 4, "-.1000E+101"},
      {'E', -1e100, 10, 4, "-.1000E+101"},
      {'E', 1.0, 10, 0, "**********"},
      // F: fixed point.
      {'F', 3.14159, 10, 3, "     3.142"},
      {'F', -0.5, 6, 2, " -0.50"},
      {'F', -0.5, 4, 2, "-.50"},
      {'F', -0.5, 3, 2, "***"},
      {'F', 0.5, 4, 2, "0.50"},
      {'F', 0.5, 3, 2, ".50"},
      {'F', 0.25, 5, 1, "  0.2"},
      {'F', 0.35, 5, 1, "  0.3"}, // 0.34999... in binary
      {'F', 0.45, 5, 1, "  0.5"}, // 0.45000...01 in binary
      {'F', 2.5, 4, 0, "  2."},
      {'F', 3.5, 4, 0, "  4."},
      {'F', 0.3, 2, 0, "0."},
      {'F', 0.3, 1, 0, "*"}, // with d = 0 the zero is the only digit
      {'F', -0.001, 6, 2, " -0.00"},
      {'F', -0.0, 6, 2, " -0.00"},
      {'F', 123456.0, 8, 2, "********"},
      {'F', 123456.0, 9, 2, "123456.00"},
      {'F', -2.5, 0, 3, "-2.500"},
      {'F', 1e100, 10, 2, "**********"},
      // Non-finite values in every real descriptor.
      {'S', nan, 24, 16, "                     NaN"},
      {'S', inf, 24, 16, "                Infinity"},
      {'S', -inf, 24, 16, "               -Infinity"},
      {'S', inf, 8, 1, "Infinity"},
      {'S', -inf, 8, 1, "    -Inf"},
      {'S', inf, 5, 1, "  Inf"},
      {'S', -inf, 4, 1, "-Inf"},
      {'S', -inf, 3, 1, "***"},
      {'S', nan, 2, 1, "**"},
      {'E', -inf, 12, 3, "   -Infinity"},
      {'F', nan, 5, 1, "  NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_real(c), c.want) << c.kind << c.w << "." << c.d << " of " << c.x;
  }
}

TEST(format, logical_descriptors) {
  EXPECT_EQ(kor::fmt_l1(true), "T");
  EXPECT_EQ(kor::fmt_l1(false), "F");
  EXPECT_EQ(kor::fmt_l(false, 3), "  F");
}

TEST(format, put_forms_append_to_a_line) {
  std::string line = "TIME";
  line.push_back(' ');
  kor::put_i(line, 42, 12);
  line.push_back(' ');
  kor::put_es(line, -2.5, 24, 16);
  EXPECT_EQ(line, "TIME           42  -2.5000000000000000E+00");
}

// Doubles spread over the whole range: random bit patterns plus the edges.
std::vector<double> sample_doubles() {
  std::vector<double> xs = {0.0,
                            -0.0,
                            1.0,
                            0.1,
                            1.0 / 3.0,
                            1e-100,
                            9.999999999999999e99,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min()};
  std::mt19937_64 gen(20261215);
  while (xs.size() < 4000) {
    const std::uint64_t bits = gen();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x)) xs.push_back(x);
  }
  return xs;
}

TEST(format, es24_16_reads_back_bit_exact_in_both_exponent_forms) {
  for (double x : sample_doubles()) {
    const std::string s = kor::fmt_es(x, 24, 16);
    ASSERT_EQ(s.size(), 24u) << s;
    double y = 0.0;
    ASSERT_TRUE(kor::listread_first_real(s, y)) << s;
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << s;
    // The letterless three-digit form of other writers reads the same.
    const std::size_t e = s.find('E');
    if (s.size() - e == 5) {
      std::string letterless = s;
      letterless.erase(e, 1);
      ASSERT_TRUE(kor::listread_first_real(letterless, y)) << letterless;
      EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << letterless;
    }
  }
}

// glibc's printf rounds correctly on the exact binary value: an independent
// conversion to compare digits and exponents with. ES0.d of x by printf (the
// point kept where d is 0).
std::string printf_es(double x, int d) {
  char ref[400];
  std::snprintf(ref, sizeof ref, "%.*E", d, x);
  std::string want = ref;
  if (d == 0) {
    const std::size_t e = want.find('E');
    want = want.substr(0, e) + "." + want.substr(e);
  }
  return want;
}

TEST(format, es_and_f_digits_agree_with_correctly_rounded_printf) {
  const auto xs = sample_doubles();
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const double x = xs[k];
    const int d = static_cast<int>(k % 21);
    char ref[400];
    std::string want = printf_es(x, d);
    EXPECT_EQ(kor::fmt_es(x, 0, d), want);

    int binary_exponent = 0;
    const double y = std::ldexp(std::frexp(x, &binary_exponent), static_cast<int>(k % 40) - 20);
    std::snprintf(ref, sizeof ref, "%.*f", d, y);
    want = ref;
    if (d == 0) want += ".";
    EXPECT_EQ(kor::fmt_f(y, 0, d), want);
  }
}

} // namespace

namespace {

// The same comparison over the sizes results have, where every digit count
// of ES up to seventeen is asked for: random significands at every binary
// exponent from 2^-90 to 2^60, and the values where rounding turns: powers
// of ten and their neighbours, a carry into the next power, halfway cases
// that tie to even, the smallest and largest normals, subnormals.
TEST(format, es_digits_agree_with_printf_over_the_sizes_of_results) {
  std::vector<double> xs = {0.0,    -0.0,   2.5,     0.125,  0.375, 1.5,     -2.5,   9.99995e-5,
                            9.9995e-5, 9.999949999999999e-5, 0.5, 1e-22, 1e-23, 1e16, 1e17,
                            4503599627370496.0, 9007199254740991.0, 123456789012345678.0,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min(), 4.9e-310};
  for (int p = -30; p <= 30; ++p) {
    const double t = std::pow(10.0, p);
    xs.insert(xs.end(), {t, std::nextafter(t, 0.0), std::nextafter(t, inf), -t});
  }
  std::mt19937_64 gen(20261218);
  for (int be = -90; be <= 60; ++be)
    for (int k = 0; k < 12; ++k) {
      const double f = 1.0 + std::ldexp(static_cast<double>(gen() >> 12), -52);
      xs.push_back(std::ldexp(k % 2 == 0 ? f : -f, be));
    }
  for (const double x : xs)
    for (int d = 0; d <= 17; ++d)
      ASSERT_EQ(kor::fmt_es(x, 0, d), printf_es(x, d)) << "d " << d;
}

} // namespace
