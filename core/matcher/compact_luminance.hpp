// The one-byte luminance plane of a colour image, the view of the image that
// the fast matcher compares with the pattern bank: the grey values of
// OpenCV's BT.601 conversion, as the plain int plane of the reference holds
// them, in a quarter of the memory.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "plane.hpp"

namespace analogy {

// The luminance of an 8-bit three-channel image, converted straight into the
// plane's own memory.
Plane<std::uint8_t> compactLuminancePlane(const cv::Mat& srcL);

}  // namespace analogy
