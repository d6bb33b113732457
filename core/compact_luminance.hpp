// The query image with a one-byte luminance plane: the same grey values as
// TabL_Y from loadLuminance, in a quarter of the memory, for the fast path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "plane.hpp"

namespace analogy {

struct CompactQuery {
    cv::Mat srcL;                     // 8-bit, three channels, blue-green-red
    int Width = 0;
    int Height = 0;
    Plane<std::uint8_t> luminance;    // grey value of every pixel
};

// The luminance of an 8-bit three-channel image, converted straight into the
// plane's own memory.
Plane<std::uint8_t> compactLuminancePlane(const cv::Mat& srcL);

// Loads the image as loadLuminance does; nothing when it cannot be loaded or
// its planes cannot be allocated.
std::optional<CompactQuery> loadCompactLuminance(const std::string& QUERY_IMAGE);

}  // namespace analogy
