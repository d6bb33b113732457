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

// Pixels at least `size` away from every edge exist: rows and columns
// [size, extent - size) are matched.
bool hasInterior(int Height, int Width, int size);

// Throws std::invalid_argument for a border below one pixel.
void requireBorder(int size);

// One row of ranges: the kernel's ranges for columns [size, Width - size)
// and 0 in the border columns. `out` may be the plane that `rows` came from
// only if rows.row is a copy (the kernel reads it while out is written).
void matchInteriorRow(RangeKernel kernel, const PatternThresholds& thresholds, RowWindow rows,
                      ContourRange* out, int Width, int size);

// Sets a row of ranges to 0, as border rows are.
void clearRow(ContourRange* row, int Width);

// The ranges of the whole plane, written over the luminance plane itself and
// handed back, so that a run holds one byte per pixel for both. Matched in
// parallel bands (see ContourRanges), the result waited for.
Plane<ContourRange> toContourRanges(Plane<std::uint8_t> luminance, int size,
                                    const PatternBank& bank,
                                    RangeKernel kernel = RangeKernel::Vector);

}  // namespace analogy
