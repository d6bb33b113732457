// Sixteen contour ranges at a time as bit masks (bit b for the range at
// offset b): which ranges are non-empty, and which contain a pattern. The
// pattern painter walks a row block by block with them, so that blocks with
// nothing to paint cost a few instructions.
#pragma once

#include <cstdint>

#include "contour_range.hpp"

namespace patterns {

inline constexpr int kRangeBlock = 16;

// Bit b set when ranges[b] is not 0.
std::uint32_t nonEmptyBits(const analogy::ContourRange* ranges);

// Bit b set when ranges[b] contains PatternNumber; none for a negative one.
std::uint32_t memberBits(const analogy::ContourRange* ranges, int PatternNumber);

}  // namespace patterns
