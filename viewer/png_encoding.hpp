// Encoding a preview as PNG with libspng, which the row decoders already
// use, so that the server needs none of OpenCV's codecs for its previews.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "preview_reduction.hpp"

namespace contour::viewer {

// The PNG bytes of `image`, or nothing when libspng fails.
std::optional<std::vector<std::uint8_t>> encodePng(const RgbImage& image);

}  // namespace contour::viewer
