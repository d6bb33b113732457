// One row of a pattern's result image; see pattern_rows.hpp.
#include "pattern_rows.hpp"

#include <cstdint>
#include <cstring>

namespace patterns {

namespace {

constexpr unsigned char kContourRed[3] = {0, 0, 255};  // blue, green, red

// Eight ranges at a time: most pixels are no contour pixel of any pattern,
// and their range is 0.
bool allEmpty(const analogy::ContourRange* ranges) {
    std::uint64_t eight;
    std::memcpy(&eight, ranges, sizeof eight);
    return eight == 0;
}

}  // namespace

void patternImageRow(const cv::Mat& unpainted, const analogy::Plane<analogy::ContourRange>& ranges,
                     int PatternNumber, int i, unsigned char* bgr) {
    const int Width = unpainted.cols;
    std::memcpy(bgr, unpainted.ptr<unsigned char>(i), static_cast<std::size_t>(Width) * 3);
    const analogy::ContourRange* range = ranges[i];
    int j = 0;
    for (; j + 8 <= Width; j += 8) {
        if (allEmpty(range + j)) continue;
        for (int k = j; k < j + 8; ++k)
            if (analogy::isContourOf(range[k], PatternNumber)) std::memcpy(bgr + 3 * k, kContourRed, 3);
    }
    for (; j < Width; ++j)
        if (analogy::isContourOf(range[j], PatternNumber)) std::memcpy(bgr + 3 * j, kContourRed, 3);
}

analogy::RowSource patternImageRows(const cv::Mat& unpainted,
                                    const analogy::Plane<analogy::ContourRange>& ranges,
                                    int PatternNumber) {
    return [&unpainted, &ranges, PatternNumber](int i, unsigned char* bgr) {
        patternImageRow(unpainted, ranges, PatternNumber, i, bgr);
    };
}

}  // namespace patterns
