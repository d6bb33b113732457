// Writing result images with checked calls. Every write and the close are
// checked, so that a full disk or a vanished folder shows as a failure. A
// result is written under a temporary name and takes its own name only when
// complete (see temporary_result.hpp): a file left half written never passes
// for a finished result, and a failed save leaves the earlier result of that
// name as it was. 24-bit BMP files are streamed a block of rows at a time from a row
// source, so that a result never needs a second, encoded copy in memory, and
// a program can produce its rows straight from its own data instead of
// painting a whole canvas first.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace analogy {

// Fills `bgr` (width * 3 bytes, blue-green-red) with row i of the image,
// row 0 being the top row.
using RowSource = std::function<void(int i, unsigned char* bgr)>;

// The layout of those files: a 54-byte header, then the rows bottom row
// first, each padded to a multiple of four bytes, so that row i (0 = top) of
// an image of `height` rows starts at kBmpHeaderBytes + (height - 1 - i) *
// bmpRowStride(width).
inline constexpr std::size_t kBmpHeaderBytes = 14 + 40;
std::size_t bmpRowStride(int width);

// The 54 header bytes of a width x height 24-bit BMP as OpenCV writes them.
std::vector<unsigned char> bmpHeader(int width, int height);

// Writes a width x height 24-bit BMP, laid out byte for byte as OpenCV's BMP
// encoder lays it out, in place of whatever `path` named. Returns false, with
// errno holding the reason where there is one, when the file could not be
// written completely; `path` is then untouched.
bool writeBmpRows(const std::string& path, int width, int height, const RowSource& rows);

// Saves an 8-bit image; the format follows the file name's ending (".bmp"
// files with three channels go through writeBmpRows, others through OpenCV's
// encoders). Returns false, with errno set where there is a reason, when the
// file could not be written completely.
bool saveResultImage(const std::string& path, const cv::Mat& image);

}  // namespace analogy
