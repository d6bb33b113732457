// With a 128-bit vector unit the mask is one compare and a movemask;
// without one, a plain loop over the sixteen ranges.
#include "range_bits.hpp"

#include <opencv2/core/hal/intrin.hpp>

namespace patterns {

using analogy::ContourRange;

#if CV_SIMD128

std::uint32_t nonEmptyBits(const ContourRange* ranges) {
    const cv::v_uint8x16 block = cv::v_load(ranges);
    return static_cast<std::uint32_t>(cv::v_signmask(block != cv::v_setzero_u8()));
}

#else

std::uint32_t nonEmptyBits(const ContourRange* ranges) {
    std::uint32_t bits = 0;
    for (int b = 0; b < kRangeBlock; ++b) bits |= std::uint32_t{ranges[b] != 0} << b;
    return bits;
}

#endif

}  // namespace patterns
