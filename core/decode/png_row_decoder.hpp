// PNG files decoded row by row with libspng, giving the bytes that
// cv::imread(IMREAD_COLOR) gives for the same file.
#pragma once

#include <string>

#include "row_decoder.hpp"

namespace analogy {

// Opens the PNG file at `path` and reads its header. The decoder takes every
// non-interlaced PNG within OpenCV's pixel limits whose EXIF data, if any,
// keeps the stored orientation.
RowDecoderOpening openPngRows(const std::string& path);

}  // namespace analogy
