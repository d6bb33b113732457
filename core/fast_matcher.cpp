// Driving the row kernels over a plane, border rows and columns set to 0.
#include "fast_matcher.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "contour_ranges.hpp"

namespace analogy {

// Strictly greater, because the two borders together take 2 * size: with size 2, a side of 4
// leaves nothing, a side of 5 leaves index 2.
bool hasInterior(int Height, int Width, int size) {
    return Height > 2 * size && Width > 2 * size;
}

// A border of at least one keeps rows i - 1 and i + 1 inside the plane when computeContourRanges
// builds its window.
void requireBorder(int size) {
    if (size < 1) throw std::invalid_argument("the border must be at least one pixel");
}

void clearRow(ContourRange* row, int Width) { std::fill(row, row + Width, ContourRange{0}); }

void matchInteriorRow(RangeKernel kernel, const PatternThresholds& thresholds, RowWindow rows,
                      ContourRange* out, int Width, int size) {
    if (kernel == RangeKernel::Vector)
        contourRangesVector(thresholds, rows, out, size, Width - size);
    else
        contourRangesScalar(thresholds, rows, out, size, Width - size);
    // The kernel is given only columns [size, Width - size), so both ends are filled here; callers
    // ensure Width > 2 * size through hasInterior.
    std::fill(out, out + size, ContourRange{0});
    std::fill(out + Width - size, out + Width, ContourRange{0});
}

void computeContourRanges(const Plane<std::uint8_t>& luminance, int size, const PatternBank& bank,
                          Plane<ContourRange>& ranges, RangeKernel kernel) {
    requireBorder(size);
    const int Height = luminance.height();
    const int Width = luminance.width();
    // A plane that already fits keeps its old values, so the loop below must write each row in
    // full.
    if (ranges.height() != Height || ranges.width() != Width)
        ranges = Plane<ContourRange>(Height, Width);
    const PatternThresholds thresholds = patternThresholds(bank);
    const bool interior = hasInterior(Height, Width, size);
    for (int i = 0; i < Height; ++i) {
        // With Height 10 and size 2, rows 2 to 7 are matched; a plane too narrow has even its
        // middle rows cleared.
        if (!interior || i < size || i >= Height - size) {
            clearRow(ranges[i], Width);
            continue;
        }
        matchInteriorRow(kernel, thresholds, {luminance[i - 1], luminance[i], luminance[i + 1]},
                         ranges[i], Width, size);
    }
}

Plane<ContourRange> toContourRanges(Plane<std::uint8_t> luminance, int size,
                                    const PatternBank& bank, RangeKernel kernel) {
    return ContourRanges::matchInBackground(std::move(luminance), size, bank, kernel).finish();
}

}  // namespace analogy
