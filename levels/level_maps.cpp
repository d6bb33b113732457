// Painting one level map, from the reference vote plane or from the fast
// matcher's contour ranges.
#include "level_maps.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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

namespace {

// The colour of every possible range byte.
using RangeColours = std::array<cv::Vec3b, 256>;

RangeColours coloursOfRanges(int level) {
    RangeColours colours{};
    for (int range = 0; range < 256; ++range)
        colours[range] =
            levelColour(level, analogy::contourVotes(static_cast<analogy::ContourRange>(range)));
    return colours;
}

// Eight ranges at a time: most pixels get no vote, and their range is 0.
bool allEmpty(const analogy::ContourRange* ranges) {
    std::uint64_t eight;
    std::memcpy(&eight, ranges, sizeof eight);
    return eight == 0;
}

void paintPixel(analogy::ContourRange range, unsigned char* pixel, const RangeColours& colours) {
    std::memcpy(pixel, colours[range].val, 3);
}

// A pixel without votes is white in every map, and most pixels have none:
// the row is filled white and only the pixels with votes are painted.
void paintRow(const analogy::ContourRange* ranges, unsigned char* row, int Width,
              const RangeColours& colours) {
    std::memset(row, 255, static_cast<std::size_t>(Width) * 3);
    int j = 0;
    for (; j + 8 <= Width; j += 8) {
        if (allEmpty(ranges + j)) continue;
        for (int k = j; k < j + 8; ++k)
            if (ranges[k] != 0) paintPixel(ranges[k], row + 3 * k, colours);
    }
    for (; j < Width; ++j)
        if (ranges[j] != 0) paintPixel(ranges[j], row + 3 * j, colours);
}

}  // namespace

analogy::RowSource levelMapRows(const analogy::Plane<analogy::ContourRange>& ranges, int level) {
    return [&ranges, colours = coloursOfRanges(level)](int i, unsigned char* bgr) {
        paintRow(ranges[i], bgr, ranges.width(), colours);
    };
}

analogy::ResultRowMaker levelMapRowMaker(int level) {
    return [colours = coloursOfRanges(level)](const std::uint8_t*,
                                                  const analogy::ContourRange* ranges, int Width,
                                                  unsigned char* bgr) {
        paintRow(ranges, bgr, Width, colours);
    };
}

}  // namespace levels
