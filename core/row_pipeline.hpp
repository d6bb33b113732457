// The query image streamed into every result at once: decoded rows, their
// luminance, their contour ranges and the rows of each result, one row at a
// time, with no whole-image buffer. The ranges of row i need the luminance
// of rows i - 1, i, i + 1 (the 3x3 window of range_kernel.hpp), so row i is
// made once row i + 1 is decoded; three luminance rows, two colour rows and
// one row of ranges are all it holds. Rows within `size` of an edge are
// unmatched (empty ranges), as in computeContourRanges.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "contour_range.hpp"
#include "range_kernel.hpp"
#include "row_decoder.hpp"
#include "streamed_results.hpp"

namespace analogy {

// One row of ranges from its window: the fast matcher in the programs, a
// stand-in that finds nothing in the benchmarks' floor programs. Called
// only for rows at least `size` from the top and bottom edges.
using RowMatcher = void (*)(const PatternThresholds& thresholds, RowWindow rows,
                            ContourRange* out, int Width, int size);

// The fast matcher's row: the vector kernel inside, empty border columns.
void matchContourRow(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                     int Width, int size);

struct RowMatching {
    int size = 1;  // the border left unmatched, >= 1
    PatternThresholds thresholds;
    RowMatcher match = matchContourRow;
};

// Makes one row of a result (Width * 3 bytes, blue-green-red) from the query
// row and that row's contour ranges.
using ResultRowMaker = std::function<void(const std::uint8_t* query, const ContourRange* ranges,
                                          int Width, unsigned char* out)>;

// Decodes every row of `rows` and makes from it row after row of each result
// k with makers[k] into `results`, which must be sized for the decoder's
// header. Returns false as soon as the decoder fails (its error() says why);
// what was written is then incomplete and must not be committed.
bool streamRows(RowDecoder& rows, const RowMatching& matching,
                const std::vector<ResultRowMaker>& makers, StreamedResults& results);

}  // namespace analogy
