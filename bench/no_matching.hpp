// The floor programs' stand-in for the matcher: every pixel's contour range
// empty, written where the matcher writes its ranges, so that a floor run
// decodes, converts and writes the same files with the same calls, only
// without matching.
#pragma once

#include "contour_range.hpp"
#include "fast_matcher.hpp"
#include "range_kernel.hpp"

inline void noContourRow(const analogy::PatternThresholds&, analogy::RowWindow,
                         analogy::ContourRange* out, int Width, int) {
    analogy::clearRow(out, Width);
}
