// kor_limits: the floating-point bounds the numerical tests share, and the
// longest line the readers of text files take.
#pragma once

#include <cstddef>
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

// The longest line a deck or a restart file may hold (lines are read whole,
// however long, up to it): far above any real file, it refuses a device or
// an endless stream named as the file before it exhausts the memory.
inline constexpr std::size_t text_line_length_limit = std::size_t{64} << 20; // 64 MiB

} // namespace kor
