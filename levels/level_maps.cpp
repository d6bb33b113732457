// Painting one level map, from the reference vote plane or from the fast
// matcher's contour ranges.
#include "level_maps.hpp"

#include <array>
#include <bit>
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

// The colour of every possible range byte, blue in the low byte, so that one
// four-byte store paints a pixel (and the first byte of the next one, which
// its own store overwrites in turn).
static_assert(std::endian::native == std::endian::little, "packed colours are stored low byte first");

std::array<std::uint32_t, 256> packedColourOfRange(int level) {
    std::array<std::uint32_t, 256> colours{};
    for (int range = 0; range < 256; ++range) {
        const cv::Vec3b colour =
            levelColour(level, analogy::contourVotes(static_cast<analogy::ContourRange>(range)));
        colours[range] = colour[0] | (colour[1] << 8) | (std::uint32_t{colour[2]} << 16);
    }
    return colours;
}

void paintRow(const analogy::ContourRange* ranges, unsigned char* row, int Width,
              const std::array<std::uint32_t, 256>& colours) {
    if (Width == 0) return;
    for (int j = 0; j + 1 < Width; ++j) std::memcpy(row + 3 * j, &colours[ranges[j]], 4);
    const std::uint32_t last = colours[ranges[Width - 1]];
    const unsigned char bytes[3] = {static_cast<unsigned char>(last),
                                    static_cast<unsigned char>(last >> 8),
                                    static_cast<unsigned char>(last >> 16)};
    std::memcpy(row + 3 * (Width - 1), bytes, 3);
}

}  // namespace

analogy::RowSource levelMapRows(const analogy::Plane<analogy::ContourRange>& ranges, int level) {
    return [&ranges, colours = packedColourOfRange(level)](int i, unsigned char* bgr) {
        paintRow(ranges[i], bgr, ranges.width(), colours);
    };
}

analogy::ResultRowMaker levelMapRowMaker(int level) {
    return [colours = packedColourOfRange(level)](const std::uint8_t*,
                                                  const analogy::ContourRange* ranges, int Width,
                                                  unsigned char* bgr) {
        paintRow(ranges, bgr, Width, colours);
    };
}

}  // namespace levels
