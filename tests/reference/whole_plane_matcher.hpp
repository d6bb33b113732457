// The fast matcher over a whole plane held at once, as the tests, fuzz
// targets and benchmarks compare it with the reference matcher: the programs
// match row by row as the image streams, the library in bands on worker
// threads (ContourRanges); both give what these give.
#pragma once

#include <cstdint>

#include "contour_range.hpp"
#include "fast_matcher.hpp"
#include "pattern_bank.hpp"
#include "plane.hpp"

namespace analogy {

// ranges[i][j] for every pixel of the luminance plane: the contour range for
// pixels at least `size` (>= 1) away from every edge, 0 for the others.
// `ranges` is resized to the plane's size when it differs.
void computeContourRanges(const Plane<std::uint8_t>& luminance, int size, const PatternBank& bank,
                          Plane<ContourRange>& ranges, RangeKernel kernel = RangeKernel::Vector);

// The ranges of the whole plane, written over the luminance plane itself and
// handed back. Matched in parallel bands (see ContourRanges), the result
// waited for.
Plane<ContourRange> toContourRanges(Plane<std::uint8_t> luminance, int size,
                                    const PatternBank& bank,
                                    RangeKernel kernel = RangeKernel::Vector);

// Bit p set when the pixel is a contour pixel of pattern p.
constexpr unsigned contourPatternMask(ContourRange range) {
    return (1u << endContourPattern(range)) - (1u << firstContourPattern(range));
}

}  // namespace analogy
