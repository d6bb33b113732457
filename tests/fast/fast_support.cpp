// Implementation of the fast-path test helpers.
#include "fast_support.hpp"

#include <random>
#include <sstream>

namespace fasttest {

using namespace analogy;

// Runs matchPattern once per pattern and gathers the hits in one plane. Only hits are reported, so
// the masks must start at zero; a pixel hit by patterns 0 and 3 ends at 1 + 8 = 9.
Plane<unsigned> referenceHitMasks(const Plane<std::uint8_t>& luminance, int size,
                                  const PatternBank& bank) {
    const int Height = luminance.height();
    const int Width = luminance.width();
    // The reference works on int planes, so the bytes are widened first.
    Plane<int> TabL_Y(Height, Width);
    for (int i = 0; i < Height; ++i)
        for (int j = 0; j < Width; ++j) TabL_Y[i][j] = luminance[i][j];
    Plane<int> DiffSA(Height, Width), DiffGA(Height, Width);
    Plane<unsigned> masks(Height, Width, 0u);
    for (int p = 0; p < NumberOfPatterns; ++p)
        matchPattern(p, TabL_Y, Height, Width, bank, size, DiffSA, DiffGA,
                     [&masks, p](int i, int j) { masks[i][j] |= 1u << p; });
    return masks;
}

// A single computeContourRanges call serves all patterns, since each pixel's range is then
// expanded into pattern bits. The result has the layout of referenceHitMasks, so the two compare
// pixel by pixel.
Plane<unsigned> fastHitMasks(const Plane<std::uint8_t>& luminance, int size, RangeKernel kernel,
                             const PatternBank& bank) {
    Plane<ContourRange> ranges;
    computeContourRanges(luminance, size, bank, ranges, kernel);
    Plane<unsigned> masks(luminance.height(), luminance.width(), 0u);
    for (int i = 0; i < luminance.height(); ++i)
        for (int j = 0; j < luminance.width(); ++j) masks[i][j] = contourPatternMask(ranges[i][j]);
    return masks;
}

namespace {

// Prints the 3x3 neighbourhood of (i, j), with '-' for places outside the image. The samples are
// cast to int because a stream would print a std::uint8_t as a character.
std::string describeWindow(const Plane<std::uint8_t>& luminance, int i, int j) {
    std::ostringstream text;
    for (int r = i - 1; r <= i + 1; ++r) {
        text << "\n   ";
        for (int c = j - 1; c <= j + 1; ++c) {
            text << ' ';
            if (r < 0 || c < 0 || r >= luminance.height() || c >= luminance.width())
                text << '-';
            else
                text << int(luminance[r][c]);
        }
    }
    return text.str();
}

// Mask 9 gives {0,3} and mask 0 gives {}. The separator is empty until the first number is out, so
// no comma leads or trails.
std::string patternList(unsigned mask) {
    std::ostringstream list;
    list << '{';
    const char* separator = "";
    for (int p = 0; p < NumberOfPatterns; ++p)
        if (mask & (1u << p)) {
            list << separator << p;
            separator = ",";
        }
    list << '}';
    return list.str();
}

}  // namespace

// Both masks are worked out for the whole image before the comparison, which goes row by row and
// stops at the first difference. Comparing whole masks catches extra hits as well as missed ones.
testing::AssertionResult sameHits(const Plane<std::uint8_t>& luminance, int size,
                                  RangeKernel kernel, const PatternBank& bank) {
    const Plane<unsigned> expected = referenceHitMasks(luminance, size, bank);
    const Plane<unsigned> actual = fastHitMasks(luminance, size, kernel, bank);
    for (int i = 0; i < luminance.height(); ++i)
        for (int j = 0; j < luminance.width(); ++j)
            if (expected[i][j] != actual[i][j])
                return testing::AssertionFailure()
                       << kernelName(kernel) << " kernel, " << luminance.height() << "x"
                       << luminance.width() << " image, border " << size << ": pixel (" << i
                       << ", " << j << ") is a contour pixel of patterns "
                       << patternList(actual[i][j]) << " instead of "
                       << patternList(expected[i][j]) << "; window:"
                       << describeWindow(luminance, i, j);
    return testing::AssertionSuccess();
}

// Calls value exactly once per pixel, row by row. Callers that draw from a random generator depend
// on this order for repeatable images. Results outside 0..255 wrap in the cast, so 256 becomes 0.
Plane<std::uint8_t> planeOf(int rows, int cols, const std::function<int(int, int)>& value) {
    Plane<std::uint8_t> plane(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) plane[i][j] = static_cast<std::uint8_t>(value(i, j));
    return plane;
}

// The generator is local and seeded by the argument, so a failing image can be made again from its
// size and seed.
Plane<std::uint8_t> randomLuminance(int rows, int cols, unsigned seed) {
    std::mt19937 generator(seed);
    // Draws int because std::uint8_t is not a type the standard allows for this distribution. Both
    // bounds are included.
    std::uniform_int_distribution<int> byte(0, 255);
    return planeOf(rows, cols, [&](int, int) { return byte(generator); });
}

std::string kernelName(RangeKernel kernel) { return std::string(rangeKernelName(kernel)); }

// Lists kernels whether or not this processor can run them; skipUnlessAvailable then reports those
// it cannot run as skipped. A new kernel has to be added by hand to be tested.
std::vector<RangeKernel> allKernels() {
    return {RangeKernel::Scalar, RangeKernel::Vector, RangeKernel::Avx2, RangeKernel::Avx512};
}

void skipUnlessAvailable(RangeKernel kernel) {
    // GTEST_SKIP returns from this function only, so statements placed after the call in a SetUp
    // would still run.
    if (!rangeKernelAvailable(kernel))
        GTEST_SKIP() << "this processor cannot run the " << kernelName(kernel) << " kernel";
}

}  // namespace fasttest

namespace analogy {

// Each case returns, so only a value that matches no enumerator reaches the last line, which
// prints its number.
void PrintTo(RangeKernel kernel, std::ostream* os) {
    switch (kernel) {
        case RangeKernel::Scalar: *os << "Scalar"; return;
        case RangeKernel::Vector: *os << "Vector"; return;
        case RangeKernel::Avx2: *os << "Avx2"; return;
        case RangeKernel::Avx512: *os << "Avx512"; return;
    }
    *os << "RangeKernel(" << static_cast<int>(kernel) << ")";
}

}  // namespace analogy
