// kor_limits: the floating-point bounds the numerical tests share.
#pragma once

#include <limits>

namespace kor {

// The smallest normal double: magnitudes at or below it count as zero in
// pivot, length and threshold tests throughout.
inline constexpr double smallest_normal = std::numeric_limits<double>::min();

} // namespace kor
