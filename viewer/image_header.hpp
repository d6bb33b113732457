// Reads the pixel size of an image from its header alone. The upload check
// needs it before decoding: a small compressed file can declare billions of
// pixels, and decoding would allocate them all before any check afterwards
// could refuse the image.
#pragma once

#include <optional>
#include <string_view>

namespace contour::viewer {

struct ImageSize {
    long long width = 0;
    long long height = 0;
};

// The size declared by a PNG, JPEG, BMP, WebP or TIFF header; nothing for any
// other content or a header too short or malformed to tell.
std::optional<ImageSize> readImageSize(std::string_view bytes);

}  // namespace contour::viewer
