#include <gtest/gtest.h>

#include "base/kor_array.hpp"
#include "base/kor_text.hpp"

namespace {

TEST(text, trim_cut_upper_field) {
  EXPECT_EQ(kor::text_trim_right("  ab  "), "  ab");
  EXPECT_EQ(kor::text_trim(" \tab c\t "), "ab c");
  EXPECT_EQ(kor::text_upper("c3d8r-x_é"), "C3D8R-X_é");
  EXPECT_EQ(kor::text_cut("abcdef", 3), "abc");
  EXPECT_EQ(kor::text_cut("ab", 3), "ab");
  EXPECT_EQ(kor::text_store("abc   def", 5), "abc");
  EXPECT_EQ(kor::text_field("ab", 4), "ab  ");
  EXPECT_EQ(kor::text_field("abcdef", 4), "abcd");
  EXPECT_TRUE(kor::text_starts_with("*NODE, NSET=A", "*NODE"));
  EXPECT_FALSE(kor::text_starts_with("*NO", "*NODE"));
}

TEST(array, one_based_access_and_storage_states) {
  kor::array1<int> a;
  EXPECT_FALSE(a.has_storage());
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
  EXPECT_EQ(m.data()[5], 6.0);
  m.resize_cols(3, -1.0);
  EXPECT_EQ(m(3, 2), 6.0);
  EXPECT_EQ(m(2, 3), -1.0);
}

} // namespace
