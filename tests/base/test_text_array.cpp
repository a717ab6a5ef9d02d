/*
 * Checks the text helpers and the arrays that count from 1. The array tests lead one object
 * through its states, from no storage to empty, filled, allocated again and released, so their
 * checks depend on the calls before them. The large sizes are derived from the large-page constant
 * and follow it if it changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/kor_array.hpp"
#include "base/kor_text.hpp"

namespace {

TEST(text, trim_cut_upper_field) {
  EXPECT_EQ(kor::text_trim_right("  ab  "), "  ab");
  EXPECT_EQ(kor::text_trim(" \tab c\t "), "ab c");
  // Only ASCII letters change case; the bytes of é pass through as they are.
  EXPECT_EQ(kor::text_upper("c3d8r-x_é"), "C3D8R-X_é");
  EXPECT_EQ(kor::text_cut("abcdef", 3), "abc");
  EXPECT_EQ(kor::text_cut("ab", 3), "ab");
  // The first five characters are "abc" and two blanks, and the blanks are then dropped.
  EXPECT_EQ(kor::text_store("abc   def", 5), "abc");
  EXPECT_EQ(kor::text_field("ab", 4), "ab  ");
  EXPECT_EQ(kor::text_field("abcdef", 4), "abcd");
  EXPECT_TRUE(kor::text_starts_with("*NODE, NSET=A", "*NODE"));
  EXPECT_FALSE(kor::text_starts_with("*NO", "*NODE"));
}

TEST(array, one_based_access_and_storage_states) {
  kor::array1<int> a;
  EXPECT_FALSE(a.has_storage());
  // Zero elements still count as storage, which sets an empty array apart from one never
  // allocated.
  a.allocate(0);
  EXPECT_TRUE(a.has_storage());
  EXPECT_EQ(a.size(), 0u);
  a.allocate(3, 7);
  a(1) = 1;
  a(3) = 3;
  EXPECT_EQ(a.vec(), (std::vector<int>{1, 7, 3}));
  EXPECT_TRUE(a.in_range(3));
  EXPECT_FALSE(a.in_range(0));
  EXPECT_FALSE(a.in_range(4));
  a.release();
  EXPECT_FALSE(a.has_storage());

  // Column-major: the rows of one column are adjacent.
  kor::array2<double> m(3, 2, 0.0);
  m(1, 2) = 4.0;
  m(3, 2) = 6.0;
  EXPECT_EQ(m.col(2)[0], 4.0);
  EXPECT_EQ(m.col(2)[2], 6.0);
  // Offset 5 is (2 - 1) * 3 + (3 - 1) for row 3, column 2.
  EXPECT_EQ(m.data()[5], 6.0);
  m.resize_cols(3, -1.0);
  EXPECT_EQ(m(3, 2), 6.0);
  EXPECT_EQ(m(2, 3), -1.0);
}

// Arrays past the large-page size take another way to their storage: a
// fresh one, one allocated again over its storage, smaller or larger, and a
// table hold every value, and a released one no storage.
TEST(array, large_arrays_hold_their_values_when_allocated_fresh_or_again) {
  const std::size_t n = 3 * kor::array_large_page_bytes / sizeof(double) + 5;
  kor::array1<double> a;
  a.allocate(n, 2.5);
  EXPECT_EQ(a.size(), n);
  EXPECT_EQ(std::count(a.begin(), a.end(), 2.5), static_cast<std::ptrdiff_t>(n));
  a(static_cast<std::int64_t>(n)) = -1.0;
  // Half of n is still about one and a half large pages.
  a.allocate(n / 2, 0.0);
  EXPECT_EQ(std::count(a.begin(), a.end(), 0.0), static_cast<std::ptrdiff_t>(n / 2));
  a.allocate(2 * n, 7.0);
  EXPECT_EQ(std::count(a.begin(), a.end(), 7.0), static_cast<std::ptrdiff_t>(2 * n));
  a.release();
  EXPECT_FALSE(a.has_storage());

  kor::array2<int> t(32, n / 32 + 1, 9);
  EXPECT_EQ(t.size(), 32 * (n / 32 + 1));
  EXPECT_EQ(t(32, static_cast<std::int64_t>(n / 32 + 1)), 9);
  EXPECT_EQ(std::count(t.data(), t.data() + t.size(), 9), static_cast<std::ptrdiff_t>(t.size()));
}

} // namespace
