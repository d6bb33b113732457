// A result BMP as lossless WebP through libwebp, at its fastest method: every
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

// TooLarge for a side beyond kWebpMaxSide, before anything is read.
// `method`: libwebp's lossless effort, 0 (fastest) to 9.
Encoded encodeWebp(const BmpRowReader& rows, const ByteSink& sink, int method = 0);

}  // namespace result_png
