// The rows of one pattern's result image, made straight from the unpainted
// query image and the contour ranges while the image is written: the query
// row as it is, with the pixels whose range holds the pattern in contour red.
// No canvas is painted and repainted, and the query image stays unpainted for
// the next pattern.
#pragma once

#include <opencv2/core.hpp>

#include "contour_range.hpp"
#include "plane.hpp"
#include "result_rows.hpp"

namespace patterns {

// Writes row i of pattern PatternNumber's image into `bgr` (width * 3 bytes).
void patternImageRow(const cv::Mat& unpainted, const analogy::Plane<analogy::ContourRange>& ranges,
                     int PatternNumber, int i, unsigned char* bgr);

// One row of pattern PatternNumber's image from the unpainted query row and
// that row's ranges, Width pixels.
void paintPatternRow(const unsigned char* query, const analogy::ContourRange* ranges,
                     int PatternNumber, int Width, unsigned char* bgr);

// paintPatternRow as a maker of streamed rows.
analogy::ResultRowMaker patternRowMaker(int PatternNumber);

// patternImageRow as a row source for the result writer. Keeps references to
// `unpainted` and `ranges`, which must outlive it.
analogy::RowSource patternImageRows(const cv::Mat& unpainted,
                                    const analogy::Plane<analogy::ContourRange>& ranges,
                                    int PatternNumber);

}  // namespace patterns
