// With a 128-bit vector unit each mask is a couple of compares and a
// movemask; without one, a plain loop over the sixteen ranges.
#include "range_bits.hpp"

#include <opencv2/core/hal/intrin.hpp>

namespace patterns {

using analogy::ContourRange;

#if CV_SIMD128

std::uint32_t nonEmptyBits(const ContourRange* ranges) {
    const cv::v_uint8x16 block = cv::v_load(ranges);
    return static_cast<std::uint32_t>(cv::v_signmask(block != cv::v_setzero_u8()));
}

std::uint32_t memberBits(const ContourRange* ranges, int PatternNumber) {
    if (PatternNumber < 0) return 0;
    // A range holds p when its first pattern (low nibble) is at most p and
    // its end (high nibble) is above p, that is when the byte is at least
    // 16 (p + 1).
    const cv::v_uint8x16 block = cv::v_load(ranges);
    const auto p = static_cast<unsigned char>(PatternNumber);
    const cv::v_uint8x16 startsByP = (block & cv::v_setall_u8(0x0F)) <= cv::v_setall_u8(p);
    const cv::v_uint8x16 endsAfterP =
        block >= cv::v_setall_u8(static_cast<unsigned char>(16 * (PatternNumber + 1)));
    return static_cast<std::uint32_t>(cv::v_signmask(startsByP & endsAfterP));
}

#else

std::uint32_t nonEmptyBits(const ContourRange* ranges) {
    std::uint32_t bits = 0;
    for (int b = 0; b < kRangeBlock; ++b) bits |= std::uint32_t{ranges[b] != 0} << b;
    return bits;
}

std::uint32_t memberBits(const ContourRange* ranges, int PatternNumber) {
    std::uint32_t bits = 0;
    for (int b = 0; b < kRangeBlock; ++b)
        bits |= std::uint32_t{analogy::isContourOf(ranges[b], PatternNumber)} << b;
    return bits;
}

#endif

}  // namespace patterns
