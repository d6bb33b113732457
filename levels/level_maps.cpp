// Painting one level map from the vote plane.
#include "level_maps.hpp"

#include <array>

namespace levels {

cv::Vec3b levelColour(int level, int count) {
    if (level == 1 && count == 1) return kViolet;
    return count >= level ? kBlack : kWhite;
}

void paintLevelMap(const analogy::Plane<int>& Marqued, int level, cv::Mat& srcL) {
    for (int i = 0; i < srcL.rows; ++i) {
        auto* row = srcL.ptr<cv::Vec3b>(i);
        for (int j = 0; j < srcL.cols; ++j) row[j] = levelColour(level, Marqued[i][j]);
    }
}

void paintLevelMapFromRanges(const analogy::Plane<analogy::ContourRange>& ranges, int level,
                             cv::Mat& srcL) {
    // One colour per possible range byte, so the pixel loop is a table look-up.
    std::array<cv::Vec3b, 256> colourOfRange;
    for (int range = 0; range < 256; ++range)
        colourOfRange[range] =
            levelColour(level, analogy::contourVotes(static_cast<analogy::ContourRange>(range)));
    for (int i = 0; i < srcL.rows; ++i) {
        auto* row = srcL.ptr<cv::Vec3b>(i);
        const analogy::ContourRange* rangeRow = ranges[i];
        for (int j = 0; j < srcL.cols; ++j) row[j] = colourOfRange[rangeRow[j]];
    }
}

}  // namespace levels
