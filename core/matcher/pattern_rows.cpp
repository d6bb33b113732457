// One row of a pattern's result image; see pattern_rows.hpp.
#include "pattern_rows.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "intrinsic_functions.hpp"

namespace patterns {

namespace {

constexpr unsigned char kContourRed[3] = {0, 0, 255};  // blue, green, red

// The plain version: contour red on the pixels of [from, to) whose range
// holds the pattern, over a row that already holds the query row. It also
// finishes the pixels that the vector version leaves at the end of a row.
void paintContourPixels(const analogy::ContourRange* range, int PatternNumber, int from, int to,
                        unsigned char* bgr) {
    int j = from;
    for (; j + 8 <= to; j += 8) {
        if (analogy::eightRangesEmpty(range + j)) continue;
        for (int k = j; k < j + 8; ++k)
            if (analogy::isContourOf(range[k], PatternNumber)) std::memcpy(bgr + 3 * k, kContourRed, 3);
    }
    for (; j < to; ++j)
        if (analogy::isContourOf(range[j], PatternNumber)) std::memcpy(bgr + 3 * j, kContourRed, 3);
}

// Sixteen ranges at a time: one comparison tells which of them hold the
// pattern, and only those pixels are painted. Copying the query row whole
// and painting the few contour pixels costs far less than choosing every
// pixel's colour. Returns how many pixels it covered.
int paintContourPixelsVector(const analogy::ContourRange* range, int PatternNumber, int Width,
                             unsigned char* bgr) {
    int j = 0;
#if CV_SIMD128
    const cv::v_uint8x16 pattern = cv::v_setall_u8(static_cast<uchar>(PatternNumber));
    const cv::v_uint8x16 lowNibble = cv::v_setall_u8(0x0F);
    for (; j + 16 <= Width; j += 16) {
        const cv::v_uint8x16 ranges = cv::v_load(range + j);
        const cv::v_uint8x16 first = analogy::simd::v_and(ranges, lowNibble);
        // No 8-bit shift: shifting 16-bit lanes and keeping the low nibble of
        // each byte gives every byte's high nibble.
        const cv::v_uint8x16 end =
            analogy::simd::v_and(cv::v_reinterpret_as_u8(cv::v_shr<4>(cv::v_reinterpret_as_u16(ranges))),
                                 lowNibble);
        const cv::v_uint8x16 contour = analogy::simd::v_and(analogy::simd::v_le(first, pattern),
                                                            analogy::simd::v_lt(pattern, end));
        for (unsigned painted = static_cast<unsigned>(cv::v_signmask(contour)); painted != 0;
             painted &= painted - 1)
            std::memcpy(bgr + 3 * (j + std::countr_zero(painted)), kContourRed, 3);
    }
#endif
    (void)range, (void)PatternNumber, (void)Width, (void)bgr;
    return j;
}

void copyQueryRow(const unsigned char* query, int Width, unsigned char* bgr) {
    std::memcpy(bgr, query, static_cast<std::size_t>(Width) * 3);
}

}  // namespace

void paintPatternRow(const unsigned char* query, const analogy::ContourRange* ranges,
                     int PatternNumber, int Width, unsigned char* bgr) {
    copyQueryRow(query, Width, bgr);
    const int covered = paintContourPixelsVector(ranges, PatternNumber, Width, bgr);
    paintContourPixels(ranges, PatternNumber, covered, Width, bgr);
}

void patternImageRow(const cv::Mat& unpainted, const analogy::Plane<analogy::ContourRange>& ranges,
                     int PatternNumber, int i, unsigned char* bgr) {
    paintPatternRow(unpainted.ptr<unsigned char>(i), ranges[i], PatternNumber, unpainted.cols, bgr);
}

analogy::ResultRowMaker patternRowMaker(int PatternNumber) {
    return [PatternNumber](const std::uint8_t* query, const analogy::ContourRange* ranges,
                           int Width, unsigned char* bgr) {
        paintPatternRow(query, ranges, PatternNumber, Width, bgr);
    };
}

analogy::RowSource patternImageRows(const cv::Mat& unpainted,
                                    const analogy::Plane<analogy::ContourRange>& ranges,
                                    int PatternNumber) {
    return [&unpainted, &ranges, PatternNumber](int i, unsigned char* bgr) {
        patternImageRow(unpainted, ranges, PatternNumber, i, bgr);
    };
}

}  // namespace patterns
