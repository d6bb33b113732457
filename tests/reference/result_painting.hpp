// The results painted the plain way, pixel by pixel: a level map from the
// reference matcher's vote plane, and the rows of level maps and pattern
// images from contour ranges, one pixel at a time. The programs' vectorised
// row painters must give the same bytes.
#pragma once

#include <opencv2/core.hpp>

#include "contour_range.hpp"
#include "plane.hpp"

namespace levels {

// Overwrites every pixel of srcL with its colour in the map of `level`.
void paintLevelMap(const analogy::Plane<int>& Marqued, int level, cv::Mat& srcL);

// One row of the map of `level` from that row's contour ranges, Width pixels.
void paintLevelRowScalar(const analogy::ContourRange* ranges, int level, int Width,
                         unsigned char* bgr);

}  // namespace levels

namespace patterns {

// Row i of pattern PatternNumber's image: the unpainted query row with the
// pattern's contour pixels in contour red.
void patternImageRowScalar(const cv::Mat& unpainted,
                           const analogy::Plane<analogy::ContourRange>& ranges, int PatternNumber,
                           int i, unsigned char* bgr);

}  // namespace patterns
