// The fast matcher: the contour ranges of a whole luminance plane for a
// border `size`, one byte per pixel that answers all 14 patterns (see
// contour_range.hpp). It gives, pixel for pixel and pattern for pattern, the
// hits that matchPattern reports; the programs use it, matchPattern stays the
// readable definition of the results.
#pragma once

#include <cstdint>

#include "contour_range.hpp"
#include "pattern_bank.hpp"
#include "plane.hpp"
#include "range_kernel.hpp"

namespace analogy {

enum class RangeKernel { Scalar, Vector };

// ranges[i][j] for every pixel of the luminance plane: the contour range for
// pixels at least `size` (>= 1) away from every edge, 0 for the others.
// `ranges` is resized to the plane's size when it differs.
void computeContourRanges(const Plane<std::uint8_t>& luminance, int size, const PatternBank& bank,
                          Plane<ContourRange>& ranges, RangeKernel kernel = RangeKernel::Vector);

// The same, written over the luminance plane itself and handed back, so that
// a run holds one byte per pixel for both. Two rows of scratch keep the
// luminances that the next row's windows still need.
Plane<ContourRange> toContourRanges(Plane<std::uint8_t> luminance, int size,
                                    const PatternBank& bank,
                                    RangeKernel kernel = RangeKernel::Vector);

}  // namespace analogy
