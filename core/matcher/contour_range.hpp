// One byte per pixel that says for which patterns the pixel is a contour
// pixel. For a given window the patterns that select a contour template form
// one run of consecutive pattern numbers (see range_kernel.hpp for why), so
// the whole answer for all 14 patterns fits in a byte: the first pattern of
// the run in the low nibble and one past its last pattern in the high nibble.
// An empty run is always stored as 0, so 0 means "no contour for any pattern",
// which is also what every border pixel holds.
#pragma once

#include <cstdint>
#include <cstring>

#include "pattern_bank.hpp"

namespace analogy {

using ContourRange = std::uint8_t;

static_assert(NumberOfPatterns < 16, "a pattern number and its end must fit a nibble");

// The run [first, end) of pattern numbers; an empty run (end <= first) becomes 0.
constexpr ContourRange packContourRange(int first, int end) {
    return end > first ? static_cast<ContourRange>(first | (end << 4)) : ContourRange{0};
}

constexpr int firstContourPattern(ContourRange range) { return range & 0x0F; }
constexpr int endContourPattern(ContourRange range) { return range >> 4; }

constexpr bool isContourOf(ContourRange range, int PatternNumber) {
    return firstContourPattern(range) <= PatternNumber && PatternNumber < endContourPattern(range);
}

// How many patterns vote the pixel a contour pixel (0..14).
constexpr int contourVotes(ContourRange range) {
    return endContourPattern(range) - firstContourPattern(range);
}

// Eight ranges at a time: most pixels are no contour pixel of any pattern,
// and their range is 0, so a row's painting skips them eight by eight.
inline bool eightRangesEmpty(const ContourRange* ranges) {
    std::uint64_t eight;
    std::memcpy(&eight, ranges, sizeof eight);
    return eight == 0;
}

}  // namespace analogy
