// kor_lanes: a vector of doubles for loops over independent points that the
// compiler does not vectorize by itself. Each lane takes the scalar code's
// operations in its order (nothing fused or reassociated), so every point
// gets the bits it gets alone, on any processor. A kernel written in lanes
// is built for AVX-512, for AVX2 and for any other processor
// (KOR_LANE_KERNEL) and the loader picks one; no vector crosses a call into
// or out of it, since the builds pass vectors differently.
#pragma once

#include <cmath>
#include <cstddef>

namespace kor {

inline constexpr std::size_t lane_count = 4;
using lanes = double __attribute__((vector_size(8 * lane_count)));
// Eight lanes: the seven points of a fan triangle (and a spare) at once, or
// both faces' four nodes; one register where the processor has AVX-512,
// two or four elsewhere.
inline constexpr std::size_t wide_lane_count = 8;
using wide_lanes = double __attribute__((vector_size(8 * wide_lane_count)));

// The 8 x 8 block of rows v[0..7] transposed in place, v[i][j] taking the
// old v[j][i], in three rounds of shuffles rather than through memory.
[[gnu::always_inline]] inline void transpose_wide(wide_lanes (&v)[8]) {
  wide_lanes a[8], b[8];
  for (int k = 0; k < 8; k += 2) {
    a[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    a[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (int k : {0, 1, 4, 5}) {
    b[k] = __builtin_shufflevector(a[k], a[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    b[k + 2] = __builtin_shufflevector(a[k], a[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int k = 0; k < 4; ++k) {
    v[k] = __builtin_shufflevector(b[k], b[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    v[k + 4] = __builtin_shufflevector(b[k], b[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// v takes the four doubles at lo, then the four at hi (each read whole, so
// that no narrow store feeds a wide load); and the four doubles
// of the low (half 0) or high (half 1) half of v written to x.
[[gnu::always_inline]] inline void wide_of_halves(wide_lanes& v, const double* lo,
                                                  const double* hi) {
  lanes a, b;
  __builtin_memcpy(&a, lo, sizeof a);
  __builtin_memcpy(&b, hi, sizeof b);
  v = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}
[[gnu::always_inline]] inline void wide_half_put(const wide_lanes& v, int half, double* x) {
  const lanes h = half == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3)
                            : __builtin_shufflevector(v, v, 4, 5, 6, 7);
  __builtin_memcpy(x, &h, sizeof h);
}

// v of value(at[0]) .. value(at[7]) and of each lane's square root, built
// in registers: lanes written one at a time would go through memory, and
// the wide read after narrow writes waits for them.
template <class Value>
[[gnu::always_inline]] inline void wide_gather(wide_lanes& v, const std::size_t* at,
                                               Value&& value) {
  v = wide_lanes{value(at[0]), value(at[1]), value(at[2]), value(at[3]),
                 value(at[4]), value(at[5]), value(at[6]), value(at[7])};
}
[[gnu::always_inline]] inline void wide_sqrt(wide_lanes& v, const wide_lanes& x) {
  v = wide_lanes{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3]),
                 std::sqrt(x[4]), std::sqrt(x[5]), std::sqrt(x[6]), std::sqrt(x[7])};
}

} // namespace kor

#define KOR_LANE_KERNEL __attribute__((target_clones("avx512f", "avx2", "default")))
