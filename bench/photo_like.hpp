// A synthetic photograph for the benchmarks: smooth lighting gradients, filled
// shapes with soft edges, fine texture and sensor-like noise, made with
// OpenCV drawing calls so that no image has to be shipped or fetched.
#pragma once

#include <opencv2/core.hpp>

namespace bench {

// An 8-bit three-channel image of the given size; the same seed gives the
// same image.
cv::Mat photoLikeImage(int width, int height, unsigned seed);

}  // namespace bench
