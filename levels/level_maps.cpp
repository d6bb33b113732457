// Painting one level map from the vote plane.
#include "level_maps.hpp"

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

}  // namespace levels
