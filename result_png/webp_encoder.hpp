// A result BMP as lossless WebP through libwebp, at a fast method: every
// pixel kept exactly (a pair image's red contour pixels above all). libwebp
// finds a level map's few colours by itself and stores it as a palette
// image. It has no row interface: the image is held whole, as 32-bit ARGB.
#pragma once

#include "bmp_rows.hpp"
#include "idat_stream.hpp"
#include "result_encoders.hpp"

namespace result_png {

// WebP holds at most this many pixels a side.
inline constexpr int kWebpMaxSide = 16383;

// libwebp's lossless effort (0, the fastest, to 9) for a pair image and for a
// level map. Method 1 is both faster and 100 times smaller than method 0 on
// a mostly white map (docs/png-results.md).
inline constexpr int kWebpPairMethod = 0;
inline constexpr int kWebpMapMethod = 1;

// TooLarge for a side beyond kWebpMaxSide, before anything is read.
Encoded encodeWebp(const BmpRowReader& rows, const ByteSink& sink, int method);

}  // namespace result_png
