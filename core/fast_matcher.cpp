// Driving the row kernels over a plane, border rows and columns set to 0.
#include "fast_matcher.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace analogy {
namespace {

void runKernel(RangeKernel kernel, const PatternThresholds& thresholds, RowWindow rows,
               ContourRange* out, int from, int to) {
    if (kernel == RangeKernel::Vector)
        contourRangesVector(thresholds, rows, out, from, to);
    else
        contourRangesScalar(thresholds, rows, out, from, to);
}

// Rows and columns [size, extent - size) are matched; none when the image is
// too small to have any.
bool hasInterior(int Height, int Width, int size) {
    return Height > 2 * size && Width > 2 * size;
}

void clearRow(ContourRange* row, int Width) { std::fill(row, row + Width, ContourRange{0}); }

void clearBorderColumns(ContourRange* row, int Width, int size) {
    std::fill(row, row + size, ContourRange{0});
    std::fill(row + Width - size, row + Width, ContourRange{0});
}

void checkSize(int size) {
    if (size < 1) throw std::invalid_argument("the border must be at least one pixel");
}

}  // namespace

void computeContourRanges(const Plane<std::uint8_t>& luminance, int size, const PatternBank& bank,
                          Plane<ContourRange>& ranges, RangeKernel kernel) {
    checkSize(size);
    const int Height = luminance.height();
    const int Width = luminance.width();
    if (ranges.height() != Height || ranges.width() != Width)
        ranges = Plane<ContourRange>(Height, Width);
    const PatternThresholds thresholds = patternThresholds(bank);
    const bool interior = hasInterior(Height, Width, size);
    for (int i = 0; i < Height; ++i) {
        if (!interior || i < size || i >= Height - size) {
            clearRow(ranges[i], Width);
            continue;
        }
        clearBorderColumns(ranges[i], Width, size);
        runKernel(kernel, thresholds, {luminance[i - 1], luminance[i], luminance[i + 1]},
                  ranges[i], size, Width - size);
    }
}

Plane<ContourRange> toContourRanges(Plane<std::uint8_t> luminance, int size,
                                    const PatternBank& bank, RangeKernel kernel) {
    checkSize(size);
    const int Height = luminance.height();
    const int Width = luminance.width();
    const PatternThresholds thresholds = patternThresholds(bank);
    if (hasInterior(Height, Width, size)) {
        // Row i is overwritten once its ranges are known; its luminances and
        // those of row i - 1 are kept here for the windows of row i + 1.
        std::vector<std::uint8_t> above(luminance[size - 1], luminance[size - 1] + Width);
        std::vector<std::uint8_t> here(Width);
        for (int i = size; i < Height - size; ++i) {
            std::copy(luminance[i], luminance[i] + Width, here.begin());
            runKernel(kernel, thresholds, {above.data(), here.data(), luminance[i + 1]},
                      luminance[i], size, Width - size);
            clearBorderColumns(luminance[i], Width, size);
            above.swap(here);
        }
    }
    for (int i = 0; i < Height; ++i)
        if (!hasInterior(Height, Width, size) || i < size || i >= Height - size)
            clearRow(luminance[i], Width);
    return luminance;
}

}  // namespace analogy
