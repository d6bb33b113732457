// The probe that lets the matcher use its own grey conversion: the same
// colours through it and through cv::cvtColor, in both channel orders.
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "grey_row.hpp"
#include "range_kernel_dispatch.hpp"

namespace analogy {

namespace {

// 256 x 256 colours: blue the column, green the row, red a mix of both that
// takes every value in every row and column.
cv::Mat probeColours() {
    cv::Mat probe(256, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            probe.at<cv::Vec3b>(i, j) = cv::Vec3b(static_cast<std::uint8_t>(j),
                                                  static_cast<std::uint8_t>(i),
                                                  static_cast<std::uint8_t>(i * 7 + j * 13));
    return probe;
}

bool sameAsOpenCv(const cv::Mat& probe, bool rgb) {
    cv::Mat expected;
    cv::cvtColor(probe, expected, rgb ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(probe.cols));
    for (int i = 0; i < probe.rows; ++i) {
        scaledGreyRowAvx512(probe.ptr<std::uint8_t>(i), probe.cols, rgb, row.data());
        const auto* want = expected.ptr<std::uint8_t>(i);
        for (int j = 0; j < probe.cols; ++j)
            if (row[static_cast<std::size_t>(j)] != 16 * want[j]) return false;
    }
    return true;
}

bool probeOpenCv() {
    if (!rangeKernelAvailable(RangeKernel::Avx512)) return false;
    const cv::Mat probe = probeColours();
    return sameAsOpenCv(probe, false) && sameAsOpenCv(probe, true);
}

}  // namespace

bool greyRowMatchesOpenCv() {
    static const bool matches = probeOpenCv();
    return matches;
}

}  // namespace analogy
