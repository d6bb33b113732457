// Driving the row kernels over a plane, border rows and columns set to 0.
#include "fast_matcher.hpp"

#include <algorithm>
#include <stdexcept>

namespace analogy {

bool hasInterior(int Height, int Width, int size) {
    return Height > 2 * size && Width > 2 * size;
}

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
    std::fill(out, out + size, ContourRange{0});
    std::fill(out + Width - size, out + Width, ContourRange{0});
}

void matchContourRow(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                     int Width, int size) {
    matchInteriorRow(RangeKernel::Vector, thresholds, rows, out, Width, size);
}

}  // namespace analogy
