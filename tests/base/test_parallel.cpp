// Sums over long ranges: the same bits on any number of threads.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "base/kor_parallel.hpp"

namespace {

// Two sums in one pass against each taken alone, over ranges of one block,
// of a block and one term, and of several blocks and a part, on one thread
// and on several: terms of many digits, so that any other order of the
// additions shows in the last bits.
TEST(parallel, two_sums_in_one_pass_give_the_bits_of_each_alone) {
  const int saved = omp_get_max_threads();
  kor::parallel_set_min_length(1);
  for (const std::size_t n : {std::size_t{1}, kor::parallel_block, kor::parallel_block + 1,
                              3 * kor::parallel_block + 5}) {
    std::vector<double> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = std::sin(0.731 * static_cast<double>(i)) * (1.0 + 1e-3 * static_cast<double>(i));
      b[i] = std::cos(1.37 * static_cast<double>(i)) / (3.0 + static_cast<double>(i % 17));
    }
    omp_set_num_threads(1);
    const double aa = kor::parallel_block_sum(n, [&](std::size_t i0, std::size_t i1) {
      double s = 0.0;
      for (std::size_t i = i0; i < i1; ++i)
        s += a[i] * a[i];
      return s;
    });
    const double ab = kor::parallel_block_sum(n, [&](std::size_t i0, std::size_t i1) {
      double s = 0.0;
      for (std::size_t i = i0; i < i1; ++i)
        s += a[i] * b[i];
      return s;
    });
    for (const int threads : {1, 3, 8}) {
      omp_set_num_threads(threads);
      const auto [s, t] = kor::parallel_block_sum2(
          n, [&](std::size_t i0, std::size_t i1, double& s_part, double& t_part) {
            for (std::size_t i = i0; i < i1; ++i) {
              s_part += a[i] * a[i];
              t_part += a[i] * b[i];
            }
          });
      EXPECT_EQ(s, aa) << n << " terms, " << threads << " threads";
      EXPECT_EQ(t, ab) << n << " terms, " << threads << " threads";
    }
  }
  kor::parallel_set_min_length(kor::parallel_default_min_length);
  omp_set_num_threads(saved);
}

} // namespace
