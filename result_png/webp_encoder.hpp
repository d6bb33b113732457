// A result BMP as lossless WebP through libwebp, at its fastest method:
// every pixel kept exactly (a pair image's red contour pixels above all).
// libwebp has no row interface: the image is held whole, as 32-bit ARGB (96
// MB for 24 megapixels). A level map does not come here: its own encoder
// (webp_palette_encoder) reads it by rows; only a pair image does, or a map
// that turned out to hold a colour of no level.
#pragma once

#include <string>
#include <string_view>

#include "bmp_rows.hpp"
#include "idat_stream.hpp"
#include "result_encoders.hpp"

namespace result_png {

// WebP holds at most this many pixels a side.
inline constexpr int kWebpMaxSide = 16383;

// libwebp's lossless effort (0, the fastest, to 9) for a pair image
// (docs/png-results.md).
inline constexpr int kWebpPairMethod = 0;

// TooLarge for a side beyond kWebpMaxSide, before anything is read.
// `description`, when not empty, goes into an XMP packet as the image's
// dc:description (x-default), in an extended file (VP8X, then the VP8L
// image, then "XMP "); the image is then held once more, compressed, while
// libwebpmux assembles the file, the ARGB picture already freed.
Encoded encodeWebp(const BmpRowReader& rows, const ByteSink& sink, int method,
                   std::string_view description = {});

// The XMP packet that holds `description`, XML-escaped.
std::string xmpPacket(std::string_view description);

}  // namespace result_png
