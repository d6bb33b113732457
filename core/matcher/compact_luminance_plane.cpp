// OpenCV's own BGR-to-grey conversion, written into the plane in place: the
// same call as the reference's int plane, so the grey values round alike.
#include <opencv2/imgproc.hpp>

#include "compact_luminance.hpp"

namespace analogy {

Plane<std::uint8_t> compactLuminancePlane(const cv::Mat& srcL) {
    Plane<std::uint8_t> luminance(srcL.rows, srcL.cols, Plane<std::uint8_t>::Unfilled{});
    if (luminance.data() == nullptr) return luminance;  // an empty image
    // A header over the plane's buffer: cvtColor writes into it in place
    // because the size and type already match.
    cv::Mat grey(srcL.rows, srcL.cols, CV_8UC1, luminance.data());
    cv::cvtColor(srcL, grey, cv::COLOR_BGR2GRAY);
    CV_Assert(grey.data == luminance.data());
    return luminance;
}

}  // namespace analogy
