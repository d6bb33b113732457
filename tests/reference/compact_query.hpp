// The query image loaded whole with its one-byte luminance plane: what the
// programs' streamed pass computes row by row, held at once, so that the
// tests can compare every stage of the fast path with it.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "compact_luminance.hpp"

namespace analogy {

struct CompactQuery {
    cv::Mat srcL;                     // 8-bit, three channels, blue-green-red
    int Width = 0;
    int Height = 0;
    Plane<std::uint8_t> luminance;    // grey value of every pixel
};

// Loads the image as loadLuminance does; nothing when it cannot be loaded or
// its planes cannot be allocated.
std::optional<CompactQuery> loadCompactLuminance(const std::string& QUERY_IMAGE);

}  // namespace analogy
