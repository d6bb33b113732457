// Plain pixel-by-pixel painting; see result_painting.hpp.
#include "result_painting.hpp"

#include <cstring>

#include "level_rows.hpp"

namespace levels {

// Reads Marqued at srcL's own coordinates, so the plane must be at least as large as srcL, which
// must already be allocated with 8-bit blue-green-red pixels.
void paintLevelMap(const analogy::Plane<int>& Marqued, int level, cv::Mat& srcL) {
    for (int i = 0; i < srcL.rows; ++i) {
        auto* row = srcL.ptr<cv::Vec3b>(i);
        for (int j = 0; j < srcL.cols; ++j) row[j] = levelColour(level, Marqued[i][j]);
    }
}

void paintLevelRowScalar(const analogy::ContourRange* ranges, int level, int Width,
                         unsigned char* bgr) {
    // Pixels are packed without padding, so bgr needs 3 * Width bytes; pixel 2 fills bytes 6 to 8.
    for (int j = 0; j < Width; ++j)
        std::memcpy(bgr + 3 * j, levelColour(level, analogy::contourVotes(ranges[j])).val, 3);
}

}  // namespace levels

namespace patterns {

void patternImageRowScalar(const cv::Mat& unpainted,
                           const analogy::Plane<analogy::ContourRange>& ranges, int PatternNumber,
                           int i, unsigned char* bgr) {
    static const unsigned char kContourRed[3] = {0, 0, 255};  // blue, green, red
    const unsigned char* query = unpainted.ptr<unsigned char>(i);
    for (int j = 0; j < unpainted.cols; ++j) {
        const bool contour = analogy::isContourOf(ranges[i][j], PatternNumber);
        // Three bytes are copied whether or not the pixel is a contour, so nothing of bgr's
        // earlier content survives in the row.
        std::memcpy(bgr + 3 * j, contour ? kContourRed : query + 3 * j, 3);
    }
}

}  // namespace patterns
