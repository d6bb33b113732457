// The matcher's own grey conversion (16 times the luminance, in words)
// against OpenCV's: every one of the 2^24 colours in both
// channel orders, rows of every short length (the masked tail), nothing
// written past the row, and the run-time probe's verdict.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "grey_row.hpp"
#include "range_kernel_dispatch.hpp"

namespace {

using namespace analogy;


// Row r holds the colours r * 4096 .. r * 4096 + 4095, the three bytes of
// the colour's number in order.
cv::Mat everyColour() {
    cv::Mat colours(4096, 4096, CV_8UC3);
    for (int r = 0; r < colours.rows; ++r) {
        auto* pixel = colours.ptr<std::uint8_t>(r);
        for (int c = 0; c < colours.cols; ++c, pixel += 3) {
            const auto number = static_cast<std::uint32_t>(r) * 4096u + static_cast<std::uint32_t>(c);
            pixel[0] = static_cast<std::uint8_t>(number);
            pixel[1] = static_cast<std::uint8_t>(number >> 8);
            pixel[2] = static_cast<std::uint8_t>(number >> 16);
        }
    }
    return colours;
}

// The first pixel where the own conversion of `colour` differs from cvtColor.
testing::AssertionResult sameAsCvtColor(const cv::Mat& colour, bool rgb) {
    cv::Mat expected;
    cv::cvtColor(colour, expected, rgb ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
    std::vector<std::uint16_t> scaled(static_cast<std::size_t>(colour.cols) + 1, 0xA5A5);
    for (int r = 0; r < colour.rows; ++r) {
        scaledGreyRowAvx512(colour.ptr<std::uint8_t>(r), colour.cols, rgb, scaled.data());
        if (scaled.back() != 0xA5A5)
            return testing::AssertionFailure() << "a sample written past row " << r << " of "
                                               << colour.cols << " pixels";
        for (int c = 0; c < colour.cols; ++c) {
            const int want = expected.at<std::uint8_t>(r, c);
            const int got = scaled[static_cast<std::size_t>(c)];
            if (got != 16 * want) {
                const cv::Vec3b p = colour.at<cv::Vec3b>(r, c);
                return testing::AssertionFailure()
                       << "samples " << int{p[0]} << ", " << int{p[1]} << ", " << int{p[2]}
                       << (rgb ? " (RGB)" : " (BGR)") << ": " << got
                       << " (16 times the luminance), OpenCV " << want;
            }
        }
    }
    return testing::AssertionSuccess();
}

TEST(GreyRow, EveryColourAsOpenCvInBothOrders) {
    if (!rangeKernelAvailable(RangeKernel::Avx512)) GTEST_SKIP() << "no AVX-512BW here";
    const cv::Mat colours = everyColour();
    EXPECT_TRUE(sameAsCvtColor(colours, false));
    EXPECT_TRUE(sameAsCvtColor(colours, true));
}

TEST(GreyRow, RowsOfEveryShortLengthEndWhereTheyEnd) {
    if (!rangeKernelAvailable(RangeKernel::Avx512)) GTEST_SKIP() << "no AVX-512BW here";
    for (int length = 1; length <= 100; ++length) {
        cv::Mat colour(3, length, CV_8UC3);
        cv::RNG(static_cast<std::uint64_t>(length)).fill(colour, cv::RNG::UNIFORM, 0, 256);
        ASSERT_TRUE(sameAsCvtColor(colour, false)) << length << " pixels";
        ASSERT_TRUE(sameAsCvtColor(colour, true)) << length << " pixels";
    }
}

// Here, where the conversion equals OpenCV's on every colour, the probe
// lets the matcher use it; without AVX-512 it never does.
TEST(GreyRow, ProbeAcceptsItWhereItIsOpenCvs) {
    EXPECT_EQ(greyRowMatchesOpenCv(), rangeKernelAvailable(RangeKernel::Avx512));
}

}  // namespace
