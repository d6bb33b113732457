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
#include "fast_matcher.hpp"
#include "range_kernel.hpp"
#include "result_rows.hpp"
#include "row_decoder.hpp"
#include "streamed_results.hpp"

namespace analogy {

struct RowMatching {
    int size = 1;  // the border left unmatched, >= 1
    PatternThresholds thresholds;
    RowMatcher match = matchContourRow;
};

// Decodes every row of `rows` and makes from it row after row of each result
// k with makers[k] into `results`, which must be sized for the decoder's
// header. Returns false as soon as the decoder fails (its error() says why);
// what was written is then incomplete and must not be committed.
bool streamRows(RowDecoder& rows, const RowMatching& matching,
                const std::vector<ResultRowMaker>& makers, StreamedResults& results);

}  // namespace analogy
