// Sixteen contour ranges at a time as a bit mask (bit b for the range at
// offset b) of those that are not empty: the painted-pixel store finds the
// few pixels that any pattern paints with it, a block of sixteen at a time.
#pragma once

#include <cstdint>

#include "contour_range.hpp"

namespace patterns {

inline constexpr int kRangeBlock = 16;

// Bit b set when ranges[b] is not 0.
std::uint32_t nonEmptyBits(const analogy::ContourRange* ranges);

}  // namespace patterns
