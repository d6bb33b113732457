// The rows of the four level maps of contour_levels: every pixel coloured by
// how many of the 14 patterns voted it a contour pixel, the vote count being
// the length of the pixel's contour range.
#pragma once

#include <opencv2/core.hpp>

#include "contour_range.hpp"
#include "handoff_protocol.hpp"
#include "plane.hpp"
#include "result_rows.hpp"

namespace levels {

inline constexpr int NumberOfLevels = protocol::NumberOfLevels;

// Blue, green, red; the front ends know them as protocol::levelMapColours.
inline const cv::Vec3b kWhite(protocol::kLevelWhite.blue, protocol::kLevelWhite.green,
                              protocol::kLevelWhite.red);
inline const cv::Vec3b kBlack(protocol::kLevelBlack.blue, protocol::kLevelBlack.green,
                              protocol::kLevelBlack.red);
inline const cv::Vec3b kViolet(protocol::kLevelViolet.blue, protocol::kLevelViolet.green,
                               protocol::kLevelViolet.red);

// Colour of a pixel with `count` votes in the map of `level` (1..4): black
// from `level` votes on, white below; in the level-1 map a single vote is
// violet rather than black.
cv::Vec3b levelColour(int level, int count);

// One row of the map of `level` from that row's contour ranges (whose vote
// count is the length of each pixel's range), Width pixels.
void paintLevelRow(const analogy::ContourRange* ranges, int level, int Width, unsigned char* bgr);

// The rows of the map of `level`, made from the contour ranges of the fast
// matcher (whose vote count is the length of each pixel's range) as the map
// is written, with no canvas to paint first. Keeps a reference to `ranges`.
analogy::RowSource levelMapRows(const analogy::Plane<analogy::ContourRange>& ranges, int level);

// The same as a maker of streamed rows: each row made from that row's ranges
// alone, as the query image streams through the matcher.
analogy::ResultRowMaker levelMapRowMaker(int level);

}  // namespace levels
