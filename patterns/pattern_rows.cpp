// One row of a pattern's result image; see pattern_rows.hpp.
#include "pattern_rows.hpp"

#include <cstdint>
#include <cstring>

#include "intrinsic_functions.hpp"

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

namespace {

// The plain version: the query row as it is, then contour red wherever the
// pixel's range holds the pattern. It also finishes the pixels that the
// vector version leaves at the end of a row.
void paintPixels(const unsigned char* unpainted, const analogy::ContourRange* range,
                 int PatternNumber, int from, int to, unsigned char* bgr) {
    std::memcpy(bgr + 3 * from, unpainted + 3 * from, static_cast<std::size_t>(to - from) * 3);
    int j = from;
    for (; j + 8 <= to; j += 8) {
        if (allEmpty(range + j)) continue;
        for (int k = j; k < j + 8; ++k)
            if (analogy::isContourOf(range[k], PatternNumber)) std::memcpy(bgr + 3 * k, kContourRed, 3);
    }
    for (; j < to; ++j)
        if (analogy::isContourOf(range[j], PatternNumber)) std::memcpy(bgr + 3 * j, kContourRed, 3);
}

// Sixteen pixels at a time: the three channels are split, the pixels whose
// range holds the pattern take contour red by a select, and the channels are
// joined again, so the row is made in one pass without a branch per pixel.
// Returns how many pixels it made.
int paintPixelsVector(const unsigned char* unpainted, const analogy::ContourRange* range,
                      int PatternNumber, int Width, unsigned char* bgr) {
    int j = 0;
#if CV_SIMD128
    const cv::v_uint8x16 pattern = cv::v_setall_u8(static_cast<uchar>(PatternNumber));
    const cv::v_uint8x16 lowNibble = cv::v_setall_u8(0x0F);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    const cv::v_uint8x16 full = cv::v_setall_u8(255);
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
        cv::v_uint8x16 blue, green, red;
        cv::v_load_deinterleave(unpainted + 3 * j, blue, green, red);
        blue = cv::v_select(contour, zero, blue);
        green = cv::v_select(contour, zero, green);
        red = cv::v_select(contour, full, red);
        cv::v_store_interleave(bgr + 3 * j, blue, green, red);
    }
#endif
    (void)unpainted, (void)range, (void)PatternNumber, (void)Width, (void)bgr;
    return j;
}

}  // namespace

void paintPatternRow(const unsigned char* query, const analogy::ContourRange* ranges,
                     int PatternNumber, int Width, unsigned char* bgr) {
    const int made = paintPixelsVector(query, ranges, PatternNumber, Width, bgr);
    paintPixels(query, ranges, PatternNumber, made, Width, bgr);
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

void patternImageRowScalar(const cv::Mat& unpainted,
                           const analogy::Plane<analogy::ContourRange>& ranges, int PatternNumber,
                           int i, unsigned char* bgr) {
    paintPixels(unpainted.ptr<unsigned char>(i), ranges[i], PatternNumber, 0, unpainted.cols, bgr);
}

analogy::RowSource patternImageRows(const cv::Mat& unpainted,
                                    const analogy::Plane<analogy::ContourRange>& ranges,
                                    int PatternNumber) {
    return [&unpainted, &ranges, PatternNumber](int i, unsigned char* bgr) {
        patternImageRow(unpainted, ranges, PatternNumber, i, bgr);
    };
}

}  // namespace patterns
