// The fast matcher, row by row: the contour ranges of a row of the luminance
// plane for a border `size`, one byte per pixel that answers all 14 patterns
// (see contour_range.hpp). It gives, pixel for pixel and pattern for pattern,
// the hits of the plain reference matcher that the tests keep beside it.
#pragma once

#include "contour_range.hpp"
#include "pattern_bank.hpp"
#include "plane.hpp"
#include "range_kernel.hpp"

namespace analogy {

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

// One row of ranges from its window: the fast matcher in the programs, a
// stand-in that finds nothing in the benchmarks' floor programs. Called
// only for rows at least `size` from the top and bottom edges.
using RowMatcher = void (*)(const PatternThresholds& thresholds, RowWindow rows,
                            ContourRange* out, int Width, int size);

// The fast matcher's row: the kernel chosen for this processor inside
// (chosenRangeKernel), empty border columns.
void matchContourRow(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                     int Width, int size);

}  // namespace analogy
