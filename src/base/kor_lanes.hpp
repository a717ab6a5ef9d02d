// kor_lanes: a vector of doubles for loops over independent points that the
// compiler does not vectorize by itself. Each lane takes the scalar code's
// operations in its order (nothing fused or reassociated), so every point
// gets the bits it gets alone, on any processor. A kernel written in four
// lanes is built for AVX2 and for any other processor (KOR_LANE_KERNEL) and
// the loader picks one; one written in eight is built for AVX-512 alone
// (KOR_WIDE_KERNEL) and called where wide_lanes_native says so. No vector
// crosses a call into or out of a kernel, since the builds pass vectors
// differently.
#pragma once

#include <cstddef>

namespace kor {

inline constexpr std::size_t lane_count = 4;
using lanes = double __attribute__((vector_size(8 * lane_count)));
// Eight lanes: the seven points of a fan triangle (and a spare) at once,
// one register with AVX-512.
inline constexpr std::size_t wide_lane_count = 8;
using wide_lanes = double __attribute__((vector_size(8 * wide_lane_count)));

// The 4 x 4 block of rows a, b, c, d transposed in place.
[[gnu::always_inline]] inline void transpose_quad(lanes& a, lanes& b, lanes& c, lanes& d) {
  const lanes t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
  const lanes t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const lanes t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
  const lanes t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  c = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The 8 x 8 block of rows v[0..7] transposed in place, v[i][j] taking the
// old v[j][i], in three rounds of shuffles rather than through memory (for
// the wide kernels, where eight lanes are native).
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

// The lanes of V (lanes or wide_lanes).
template <class V> inline constexpr std::size_t lane_count_of = sizeof(V) / sizeof(double);

// Eight vectors of a kernel's points, node-major (v[i][l]: the shape of
// slave node i + 1 at point l for i < 4, of master node i - 3 after) or
// point-major, turned from one form into the other by lanes_turn; in the
// point-major form lanes_point_get takes point l's shapes on either face
// as four lanes each (v[l] and v[4 + l] with four lanes, one wide vector
// with eight), and lanes_point_set puts them (four lanes).
[[gnu::always_inline]] inline void lanes_turn(lanes (&v)[8]) {
  transpose_quad(v[0], v[1], v[2], v[3]);
  transpose_quad(v[4], v[5], v[6], v[7]);
}
[[gnu::always_inline]] inline void lanes_turn(wide_lanes (&v)[8]) {
  transpose_wide(v);
}
[[gnu::always_inline]] inline void lanes_point_get(const lanes (&v)[8], std::size_t l, lanes& ss,
                                                   lanes& sm) {
  ss = v[l];
  sm = v[4 + l];
}
[[gnu::always_inline]] inline void lanes_point_get(const wide_lanes (&v)[8], std::size_t l,
                                                   lanes& ss, lanes& sm) {
  ss = __builtin_shufflevector(v[l], v[l], 0, 1, 2, 3);
  sm = __builtin_shufflevector(v[l], v[l], 4, 5, 6, 7);
}
[[gnu::always_inline]] inline void lanes_point_set(lanes (&v)[8], std::size_t l, const lanes& ss,
                                                   const lanes& sm) {
  v[l] = ss;
  v[4 + l] = sm;
}

// Four doubles read into or written from four lanes whole.
[[gnu::always_inline]] inline void lanes_load(lanes& v, const double* x) {
  __builtin_memcpy(&v, x, sizeof v);
}
[[gnu::always_inline]] inline void lanes_store(const lanes& v, double* x) {
  __builtin_memcpy(x, &v, sizeof v);
}

// Whether the wide kernels (KOR_WIDE_KERNEL) run here: eight lanes are
// native only with AVX-512; elsewhere the compiler splits them badly, and
// the four-lane kernels (KOR_LANE_KERNEL) run instead, with the same bits.
inline bool wide_lanes_native() {
  static const bool native = __builtin_cpu_supports("avx512f");
  return native;
}

} // namespace kor

// The clones' resolver runs while the program is loaded, before
// ThreadSanitizer has started, and the sanitizer ends the program there:
// under it the default copy alone is built (the same bits, only the choice
// of copy differs).
#if defined(__SANITIZE_THREAD__)
#define KOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOR_THREAD_SANITIZER 1
#endif
#endif
#if defined(KOR_THREAD_SANITIZER)
#define KOR_LANE_KERNEL
#else
#define KOR_LANE_KERNEL __attribute__((target_clones("avx2", "default")))
#endif
#define KOR_WIDE_KERNEL __attribute__((target("avx512f")))
