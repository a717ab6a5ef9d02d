/*
 * Checks how list-style text is read: as one real, one integer, a line split into fields, the
 * first item of a text, or a record spread over several lines. Most tests are tables of a text and
 * its expected outcome, walked by one loop that prints the text on failure. Where a text must be
 * refused, the target is usually preloaded with a marker value, which has to survive the call. The
 * record test differs: its calls draw lines from one shared position, so each depends on those
 * before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/kor_listread.hpp"

namespace {

TEST(listread, accepted_reals_have_their_exact_values) {
  struct real_case {
    const char* text;
    double want;
  };
  // An exponent may follow e, E, d or D, or be a bare sign, so "-1-5" is -1e-5. Digits and
  // exponent have to be judged together: "0.00001e313" is 1e308 although 1e313 alone would
  // overflow. The results are compared exactly, with no tolerance.
  const real_case cases[] = {
      {"1", 1.0},
      {"-2.5", -2.5},
      {"+2.5", 2.5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"000123", 123.0},
      {"2.1E5", 2.1e5},
      {"2.1e5", 2.1e5},
      {"1.0d-3", 1.0e-3},
      {"1.0D+3", 1.0e3},
      {"5.E2", 500.0},
      {"1.0-100", 1e-100}, // sign-only exponent
      {"1.0+5", 1e5},
      {"-1-5", -1e-5},
      {"1.0000000000000000E-100", 1e-100},
      {"1.7976931348623157E308", std::numeric_limits<double>::max()},
      {"4.9406564584124654E-324", std::numeric_limits<double>::denorm_min()},
      {"0.00001e313", 1e308},
      {"12345e304", 1.2345e308},
      {"0.000000000000000000000000000001e330", 1e300},
      {"1e-400", 0.0}, // underflow reads as zero
      {"0.000001e-319", 0.0},
      {"1e-99999999999", 0.0},
  };
  for (const auto& c : cases) {
    double v = -99.0;
    ASSERT_TRUE(kor::listread_real(c.text, v)) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
  // A value that underflows keeps its sign. Negative and positive zero compare equal, so signbit
  // is needed to tell them apart.
  double v = 0.0;
  ASSERT_TRUE(kor::listread_real("-1e-400", v));
  EXPECT_TRUE(v == 0.0 && std::signbit(v));
  ASSERT_TRUE(kor::listread_real("-0.0", v));
  EXPECT_TRUE(std::signbit(v));
}

TEST(listread, rejected_reals_leave_the_value_untouched) {
  // Overflow is refused, while underflow reads as zero: "123456e304" would be 1.23456e309, and
  // "1.7976931348623159E308" lies just past the largest double.
  const char* cases[] = {"",
                         "+",
                         "-",
                         ".",
                         "-.",
                         "e5",
                         "1e",
                         "1e+",
                         "1.0E+x",
                         "1.0x",
                         "1..0",
                         "1.0.0",
                         "--1",
                         "1e5.0",
                         "0x10",
                         "1,0",
                         " 1",
                         "1 ",
                         "nan",
                         "NaN",
                         "inf",
                         "-inf",
                         "Infinity",
                         "3*5",
                         "3*",
                         "1.0e400",
                         "-1e309",
                         "123456e304",
                         "1.7976931348623159E308",
                         "1.0Q5",
                         "1.0E5E5"};
  for (const char* text : cases) {
    double v = 42.0;
    EXPECT_FALSE(kor::listread_real(text, v)) << text;
    EXPECT_EQ(v, 42.0) << text;
  }
}

TEST(listread, integers_are_strict_32_bit) {
  struct int_case {
    const char* text;
    bool ok;
    std::int32_t want;
  };
  // Both ends of the 32-bit range are accepted and the next value beyond each is refused, not
  // wrapped or clamped. A whole number written as a real, such as "17.", is refused too.
  const int_case cases[] = {
      {"17", true, 17},
      {"+17", true, 17},
      {"-0", true, 0},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"17.0", false, 0},
      {"17.", false, 0},
      {"17A", false, 0},
      {"1E2", false, 0},
      {"3*5", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {" 1", false, 0},
      {"0x1", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -7, so it shows whether a refused text wrote to v.
    std::int32_t v = -7;
    EXPECT_EQ(kor::listread_int(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.want : -7) << c.text;
  }
}

TEST(listread, fields_split_at_blanks_and_commas_only) {
  struct split_case {
    const char* line;
    std::vector<std::string> want;
  };
  // A comma with blanks around it is a single separator, so "1 , 3" gives two fields. Adjacent
  // commas enclose an empty field and a leading comma makes an empty first one, but a trailing
  // comma adds none.
  const split_case cases[] = {
      {"  1  2.5,3 ", {"1", "2.5", "3"}},
      {"1 , 3", {"1", "3"}},
      {"1,,3", {"1", "", "3"}},
      {"1, ,3", {"1", "", "3"}},
      {",1", {"", "1"}},
      {"1,2,", {"1", "2"}},
      {"a b/c d", {"a", "b/c", "d"}},
      {"a\tb", {"a", "b"}},
      {"TAG 12 -1.0E-100", {"TAG", "12", "-1.0E-100"}},
      {"", {}},
      {"   ", {}},
      {"/", {"/"}},
  };
  // One vector serves all rows, so the empty line also shows that the fields of the row before are
  // dropped.
  std::vector<std::string_view> fields;
  for (const auto& c : cases) {
    kor::listread_fields(c.line, fields);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.want) << c.line;
  }
}

TEST(listread, first_item_of_a_text) {
  struct first_case {
    const char* text;
    bool ok;
    std::int32_t want;
  };
  // The item ends at a blank or a comma but not at a slash: "12/3" is one item and no integer.
  const first_case cases[] = {
      {"  12 abc", true, 12}, {"12,x", true, 12}, {"12/3", false, 0}, {"-4", true, -4},
      {"12.0", false, 0},     {"", false, 0},     {"   ", false, 0},  {",12", false, 0},
      {"SET1", false, 0},     {"3*5", false, 0},
  };
  for (const auto& c : cases) {
    std::int32_t v = 0;
    EXPECT_EQ(kor::listread_first_int(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.text;
    }
  }
  double x = 0.0;
  EXPECT_TRUE(kor::listread_first_real("  2.5e1 9", x));
  EXPECT_EQ(x, 25.0);
  EXPECT_FALSE(kor::listread_first_real("abc 1.0", x));
}

TEST(listread, a_record_continues_over_short_lines_and_the_next_starts_on_a_new_line) {
  const std::vector<std::string> lines = {"1 2,", "", "3 4 5", "6", "7,8"};
  std::size_t next = 0;
  // Hands out one line per call and returns false once none is left.
  auto get = [&](std::string& l) {
    if (next == lines.size()) return false;
    l = lines[next++];
    return true;
  };
  std::string buffer;
  std::vector<std::string_view> fields;
  ASSERT_TRUE(kor::listread_record(get, 3, buffer, fields));
  // Three fields were asked for. "1 2," gives two, the empty line none, and "3 4 5" is then taken
  // whole, which makes five. The next record starts at "6", not at the surplus.
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  ASSERT_TRUE(kor::listread_record(get, 1, buffer, fields));
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), std::vector<std::string>{"6"});
  // The lines end before the record is whole.
  EXPECT_FALSE(kor::listread_record(get, 3, buffer, fields));
  // The failed call before has already used up "7,8", so not even one field is left.
  EXPECT_FALSE(kor::listread_record(get, 1, buffer, fields));
}

} // namespace
