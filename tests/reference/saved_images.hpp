// Saving a whole image as a result file, the plain way: a canvas painted
// first, then written as a BMP (row by row, through the same temporary file
// as the programs' results) or through OpenCV's encoders. The tests write
// their expected files with it; the programs stream their rows instead.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "result_rows.hpp"

namespace analogy {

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
