// Reads the pixel size of an image from its header alone. The viewer's upload
// check needs it before decoding: a small compressed file can declare
// billions of pixels, and decoding would allocate them all before any check
// afterwards could refuse the image. A batch that converts its results needs
// it before an image's program runs: the size of the BMPs the program will
// write, and whether the chosen format can hold them.
#pragma once

#include <optional>
#include <string_view>

namespace contour::imagefile {

struct ImageSize {
    long long width = 0;
    long long height = 0;
};

// The size declared by a PNG, JPEG, BMP, WebP or TIFF header; nothing for any
// other content or a header too short or malformed to tell.
std::optional<ImageSize> readImageSize(std::string_view bytes);

// The size declared by the header of the file at `path`, read from its first
// bytes without waiting (a FIFO or a device is never read); nothing when the
// file cannot be read or its header does not tell.
std::optional<ImageSize> readFileImageSize(const std::string& path);

}  // namespace contour::imagefile
