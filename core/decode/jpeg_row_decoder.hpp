// JPEG files decoded row by row with libjpeg's scanline interface straight
// into blue-green-red rows, giving the bytes that cv::imread(IMREAD_COLOR)
// gives for the same file.
#pragma once

#include <string>

#include "row_decoder.hpp"

namespace analogy {

// Opens the JPEG file at `path` and reads its header. The decoder takes
// every JPEG within OpenCV's pixel limits except those that cv::imread
// treats in a way of its own: four-component (CMYK, YCCK) files, which it
// converts itself, files without Huffman tables (Motion-JPEG frames), for
// which it supplies its own, and files whose EXIF orientation would make it
// turn the image.
RowDecoderOpening openJpegRows(const std::string& path);

}  // namespace analogy
