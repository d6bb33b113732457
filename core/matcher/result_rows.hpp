// How a result image is made one row at a time, so that no whole canvas is
// painted first: from the matched plane (a row source, for the library's
// images in memory) or from the query row and its contour ranges as the
// image streams through the matcher (a row maker, for the programs' files).
#pragma once

#include <cstdint>
#include <functional>

#include "contour_range.hpp"

namespace analogy {

// Fills `bgr` (width * 3 bytes, blue-green-red) with row i of the image,
// row 0 being the top row.
using RowSource = std::function<void(int i, unsigned char* bgr)>;

// Makes one row of a result (Width * 3 bytes, blue-green-red) from the query
// row and that row's contour ranges.
using ResultRowMaker = std::function<void(const std::uint8_t* query, const ContourRange* ranges,
                                          int Width, unsigned char* out)>;

}  // namespace analogy
