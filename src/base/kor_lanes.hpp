// kor_lanes: a vector of doubles for loops over independent points that the
// compiler does not vectorize by itself. Each lane takes the scalar code's
// operations in its order (nothing fused or reassociated), so every point
// gets the bits it gets alone, on any processor. A kernel written in lanes
// is built for AVX2 and for any other processor (KOR_LANE_KERNEL) and the
// loader picks one; no vector crosses a call into or out of it, since the
// two builds pass vectors differently.
#pragma once

#include <cstddef>

namespace kor {

inline constexpr std::size_t lane_count = 4;
using lanes = double __attribute__((vector_size(8 * lane_count)));

} // namespace kor

#define KOR_LANE_KERNEL __attribute__((target_clones("avx2", "default")))
