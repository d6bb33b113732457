// Driving the row kernels over a plane, border rows and columns set to 0.
#include "fast_matcher.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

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

namespace {

// Rows [first, last) of the interior, overwritten in place. Row first - 1
// and row last belong to the neighbouring bands (or the border), which may
// already hold ranges: the caller hands their luminances in.
void overwriteBand(Plane<std::uint8_t>& luminance, int size, const PatternThresholds& thresholds,
                   RangeKernel kernel, int first, int last, std::vector<std::uint8_t> above,
                   const std::vector<std::uint8_t>& belowBand) {
    const int Width = luminance.width();
    std::vector<std::uint8_t> here(Width);
    for (int i = first; i < last; ++i) {
        std::copy(luminance[i], luminance[i] + Width, here.begin());
        const std::uint8_t* below = i + 1 == last ? belowBand.data() : luminance[i + 1];
        runKernel(kernel, thresholds, {above.data(), here.data(), below}, luminance[i], size,
                  Width - size);
        clearBorderColumns(luminance[i], Width, size);
        above.swap(here);
    }
}

std::vector<std::uint8_t> copyOfRow(const Plane<std::uint8_t>& plane, int i) {
    return {plane[i], plane[i] + plane.width()};
}

}  // namespace

Plane<ContourRange> toContourRanges(Plane<std::uint8_t> luminance, int size,
                                    const PatternBank& bank, RangeKernel kernel) {
    checkSize(size);
    const int Height = luminance.height();
    const int Width = luminance.width();
    const PatternThresholds thresholds = patternThresholds(bank);
    if (hasInterior(Height, Width, size)) {
        // The interior rows are cut into bands matched in parallel. Each band
        // overwrites its own rows only, after the rows just outside it were
        // copied, so every window still reads luminances.
        const int rows = Height - 2 * size;
        const int bands = std::min(rows, 4 * std::max(1, cv::getNumThreads()));
        auto bandStart = [&](int band) { return size + static_cast<int>(std::int64_t{rows} * band / bands); };
        std::vector<std::vector<std::uint8_t>> aboveBand(bands), belowBand(bands);
        for (int band = 0; band < bands; ++band) {
            aboveBand[band] = copyOfRow(luminance, bandStart(band) - 1);
            belowBand[band] = copyOfRow(luminance, bandStart(band + 1));
        }
        cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
            for (int band = range.start; band < range.end; ++band)
                overwriteBand(luminance, size, thresholds, kernel, bandStart(band),
                              bandStart(band + 1), std::move(aboveBand[band]), belowBand[band]);
        });
    }
    for (int i = 0; i < Height; ++i)
        if (!hasInterior(Height, Width, size) || i < size || i >= Height - size)
            clearRow(luminance[i], Width);
    return luminance;
}

}  // namespace analogy
