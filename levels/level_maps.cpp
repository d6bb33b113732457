// Painting one level map from the vote plane.
#include "level_maps.hpp"

#include <array>

#include <opencv2/core/hal/intrin.hpp>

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

// A map's colour as a function of the vote count, as the few runs of equal
// colour that it is: run r starts at count starts[r] with colour colours[r].
struct ColourRuns {
    int count = 0;
    std::array<int, analogy::NumberOfPatterns + 1> starts{};
    std::array<cv::Vec3b, analogy::NumberOfPatterns + 1> colours{};
};

ColourRuns colourRuns(int level) {
    ColourRuns runs;
    for (int votes = 0; votes <= analogy::NumberOfPatterns; ++votes) {
        const cv::Vec3b colour = levelColour(level, votes);
        if (runs.count == 0 || colour != runs.colours[runs.count - 1]) {
            runs.starts[runs.count] = votes;
            runs.colours[runs.count] = colour;
            ++runs.count;
        }
    }
    return runs;
}

// Paints columns from..Width-1 of one row; returns nothing, the scalar
// look-up finishes what the vector loop leaves.
void paintRowByTable(const analogy::ContourRange* ranges, cv::Vec3b* row, int from, int Width,
                     const std::array<cv::Vec3b, 256>& colourOfRange) {
    for (int j = from; j < Width; ++j) row[j] = colourOfRange[ranges[j]];
}

#if CV_SIMD128

// Sixteen pixels at a time: the vote count from the two nibbles, then one
// select per colour run and channel, stored interleaved as blue-green-red.
int paintRowByRuns(const analogy::ContourRange* ranges, cv::Vec3b* row, int Width,
                   const ColourRuns& runs) {
    constexpr int step = 16;
    int j = 0;
    for (; j + step <= Width; j += step) {
        const cv::v_uint8x16 range = cv::v_load(ranges + j);
        const cv::v_uint8x16 end = cv::v_reinterpret_as_u8(
            cv::v_shr<4>(cv::v_reinterpret_as_u16(range))) & cv::v_setall_u8(0x0F);
        const cv::v_uint8x16 votes = end - (range & cv::v_setall_u8(0x0F));
        cv::v_uint8x16 channel[3];
        for (int c = 0; c < 3; ++c) channel[c] = cv::v_setall_u8(runs.colours[0][c]);
        for (int r = 1; r < runs.count; ++r) {
            const cv::v_uint8x16 inRun =
                votes >= cv::v_setall_u8(static_cast<unsigned char>(runs.starts[r]));
            for (int c = 0; c < 3; ++c)
                channel[c] = cv::v_select(inRun, cv::v_setall_u8(runs.colours[r][c]), channel[c]);
        }
        cv::v_store_interleave(reinterpret_cast<unsigned char*>(row + j), channel[0], channel[1],
                               channel[2]);
    }
    return j;
}

#else

int paintRowByRuns(const analogy::ContourRange*, cv::Vec3b*, int, const ColourRuns&) { return 0; }

#endif

}  // namespace

void paintLevelMapFromRanges(const analogy::Plane<analogy::ContourRange>& ranges, int level,
                             cv::Mat& srcL) {
    std::array<cv::Vec3b, 256> colourOfRange;
    for (int range = 0; range < 256; ++range)
        colourOfRange[range] =
            levelColour(level, analogy::contourVotes(static_cast<analogy::ContourRange>(range)));
    const ColourRuns runs = colourRuns(level);
    // Rows are independent, so bands of them are painted in parallel.
    cv::parallel_for_(cv::Range(0, srcL.rows), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i) {
            auto* row = srcL.ptr<cv::Vec3b>(i);
            const int done = paintRowByRuns(ranges[i], row, srcL.cols, runs);
            paintRowByTable(ranges[i], row, done, srcL.cols, colourOfRange);
        }
    });
}

}  // namespace levels
