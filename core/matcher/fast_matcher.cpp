// Driving the row kernels over a plane, border rows and columns set to 0.
#include "fast_matcher.hpp"

#include <algorithm>
#include <stdexcept>

#include "range_kernel_dispatch.hpp"

namespace analogy {

// Both comparisons are strict because a border is taken from each side: with size 2, a 5 x 5 plane
// keeps the single pixel (2, 2), while a height or width of 4 leaves nothing to match.
bool hasInterior(int Height, int Width, int size) {
    return Height > 2 * size && Width > 2 * size;
}

void requireBorder(int size) {
    if (size < 1) throw std::invalid_argument("the border must be at least one pixel");
}

void clearRow(ContourRange* row, int Width) { std::fill(row, row + Width, ContourRange{0}); }

void matchInteriorRow(RangeKernel kernel, const PatternThresholds& thresholds, RowWindow rows,
                      ContourRange* out, int Width, int size) {
    // The kernel is not checked against the processor here, so the caller must pass one that can
    // run.
    switch (kernel) {
        case RangeKernel::Scalar: contourRangesScalar(thresholds, rows, out, size, Width - size); break;
        case RangeKernel::Vector: contourRangesVector(thresholds, rows, out, size, Width - size); break;
        case RangeKernel::Avx2: contourRangesAvx2(thresholds, rows, out, size, Width - size); break;
        case RangeKernel::Avx512:
            contourRangesAvx512(thresholds, rows, out, size, Width - size);
            break;
    }
    // In-place matching leaves luminances in the border columns, which would otherwise be read as
    // ranges. Width 10 with size 2 clears columns 0..1 and 8..9.
    std::fill(out, out + size, ContourRange{0});
    std::fill(out + Width - size, out + Width, ContourRange{0});
}

void matchContourRow(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                     int Width, int size) {
    matchInteriorRow(chosenRangeKernel(), thresholds, rows, out, Width, size);
}

}  // namespace analogy
