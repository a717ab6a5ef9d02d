// kor_limits: the floating-point bounds the numerical tests share.
#pragma once

#include <limits>

namespace kor {

// The smallest normal double: magnitudes at or below it count as zero in
// pivot, length and threshold tests throughout.
inline constexpr double smallest_normal = std::numeric_limits<double>::min();

// The largest coordinate magnitude a deck may give: lengths, areas and
// volumes are formed from coordinate differences up to their fourth power
// (a facet normal's squared length), which stays far inside the double
// range below it.
inline constexpr double coordinate_magnitude_limit = 1.0e60;

} // namespace kor
