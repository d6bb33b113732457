// Fuzz target: the fast matcher against the reference matcher on arbitrary
// small luminance planes. The first bytes choose the size, the border and
// where the plane's values come from; the rest are the luminances. Any pixel
// and pattern where the fast path's contour range disagrees with the hits of
// matchPattern is a finding, for every kernel this processor runs and for
// the three ways of calling the fast matcher (into a separate plane, over
// the luminance plane, and band by band from a grey image in memory).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "analogy_core.hpp"
#include "image_matching.hpp"
#include "reference.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace analogy;
using fuzzing::require;

// Up to four vector blocks of sixteen pixels and a tail, and enough rows for
// borders of up to three.
constexpr int kMaxWidth = 70;
constexpr int kMaxHeight = 12;

const PatternBank& bank() {
    static const PatternBank theBank = initPatternBank();
    return theBank;
}

// Bit p of [i][j] set when matchPattern reports (i, j) for pattern p.
Plane<unsigned> referenceHits(const Plane<std::uint8_t>& luminance, int size) {
    const int Height = luminance.height();
    const int Width = luminance.width();
    Plane<int> TabL_Y(Height, Width);
    for (int i = 0; i < Height; ++i)
        for (int j = 0; j < Width; ++j) TabL_Y[i][j] = luminance[i][j];
    Plane<int> DiffSA(Height, Width);
    Plane<int> DiffGA(Height, Width);
    Plane<unsigned> hits(Height, Width, 0u);
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
        matchPattern(PatternNumber, TabL_Y, Height, Width, bank(), size, DiffSA, DiffGA,
                     [&](int i, int j) { hits[i][j] |= 1u << PatternNumber; });
    return hits;
}

void requireSameHits(const Plane<unsigned>& reference, const Plane<ContourRange>& ranges,
                     const Plane<std::uint8_t>& luminance, const char* which) {
    require(ranges.height() == reference.height() && ranges.width() == reference.width(),
            "fast path plane has another size");
    for (int i = 0; i < reference.height(); ++i)
        for (int j = 0; j < reference.width(); ++j) {
            if (contourPatternMask(ranges[i][j]) == reference[i][j]) continue;
            std::printf("%s differs at row %d column %d: reference hits 0x%x, fast range 0x%02x\n",
                        which, i, j, reference[i][j], ranges[i][j]);
            for (int m = i - 1; m <= i + 1; ++m)
                if (m >= 0 && m < luminance.height())
                    for (int n = j - 1; n <= j + 1; ++n)
                        if (n >= 0 && n < luminance.width())
                            std::printf("  luminance[%d][%d] = %d\n", m, n, luminance[m][n]);
            require(false, "fast path differs from the reference");
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int Width = 1 + data[0] % kMaxWidth;
    const int Height = 1 + data[1] % kMaxHeight;
    const int border = 1 + data[2] % 3;
    // Values are either taken as they come or folded onto the few levels near
    // the bank's grey levels, where ties between templates are likeliest.
    const bool folded = (data[2] & 0x80) != 0;
    data += 3;
    size -= 3;

    Plane<std::uint8_t> luminance(Height, Width);
    for (int i = 0; i < Height; ++i)
        for (int j = 0; j < Width; ++j) {
            const std::size_t k = static_cast<std::size_t>(i) * Width + j;
            const std::uint8_t value = size == 0 ? 0 : data[k % size];
            luminance[i][j] = folded ? static_cast<std::uint8_t>((value % 16) * 16) : value;
        }

    const Plane<unsigned> reference = referenceHits(luminance, border);
    for (const RangeKernel kernel : {RangeKernel::Scalar, RangeKernel::Vector, RangeKernel::Avx2,
                                     RangeKernel::Avx512}) {
        if (!rangeKernelAvailable(kernel)) continue;
        const std::string name = std::string(rangeKernelName(kernel)) + " kernel";
        Plane<ContourRange> ranges;
        computeContourRanges(luminance, border, bank(), ranges, kernel);
        requireSameHits(reference, ranges, luminance, name.c_str());
        requireSameHits(reference, toContourRanges(luminance, border, bank(), kernel), luminance,
                        name.c_str());
        // The library's band matcher on the same luminance as a grey image
        // (with the AVX-512 kernel, on rows of 16 times the luminance).
        const cv::Mat grey(luminance.height(), luminance.width(), CV_8UC1, luminance.data());
        Plane<ContourRange> banded(luminance.height(), luminance.width());
        matchImageRows(grey, SampleOrder::Bgr, border, bank(), kernel, 2,
                       [&banded](int i, const ContourRange* row) {
                           std::copy(row, row + banded.width(), banded[i]);
                       });
        requireSameHits(reference, banded, luminance, (name + ", band matcher").c_str());
    }
    return 0;
}
