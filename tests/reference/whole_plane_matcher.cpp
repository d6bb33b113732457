// A whole plane through the row kernels, border rows and columns set to 0.
#include "whole_plane_matcher.hpp"

#include "contour_ranges.hpp"

namespace analogy {

void computeContourRanges(const Plane<std::uint8_t>& luminance, int size, const PatternBank& bank,
                          Plane<ContourRange>& ranges, RangeKernel kernel) {
    // Rows i - 1 and i + 1 are read below, and they exist for each matched row only because size
    // is at least 1.
    requireBorder(size);
    const int Height = luminance.height();
    const int Width = luminance.width();
    // A plane of the right size keeps its old values, so the loop has to clear or match every row.
    if (ranges.height() != Height || ranges.width() != Width)
        ranges = Plane<ContourRange>(Height, Width);
    const PatternThresholds thresholds = patternThresholds(bank);
    const bool interior = hasInterior(Height, Width, size);
    for (int i = 0; i < Height; ++i) {
        // With Height 6 and size 2, rows 2 and 3 are matched and the other four cleared.
        if (!interior || i < size || i >= Height - size) {
            clearRow(ranges[i], Width);
            continue;
        }
        matchInteriorRow(kernel, thresholds, {luminance[i - 1], luminance[i], luminance[i + 1]},
                         ranges[i], Width, size);
    }
}

// The plane is taken by value and moved on, so a caller that still needs the grey values must pass
// a copy.
Plane<ContourRange> toContourRanges(Plane<std::uint8_t> luminance, int size,
                                    const PatternBank& bank, RangeKernel kernel) {
    return ContourRanges::matchInBackground(std::move(luminance), size, bank, kernel).finish();
}

}  // namespace analogy
