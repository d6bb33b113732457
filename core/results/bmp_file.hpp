// The layout of the result files: 24-bit BMP, byte for byte as OpenCV's BMP
// encoder lays it out, so that a result is the same file whoever writes it.
// The header is known before any pixel, and a row's place in the file from
// its number alone, so rows can be written where they go in any order.
#pragma once

#include <cstddef>
#include <vector>

namespace analogy {

// A 54-byte header, then the rows bottom row first, each padded to a
// multiple of four bytes, so that row i (0 = top) of an image of `height`
// rows starts at kBmpHeaderBytes + (height - 1 - i) * bmpRowStride(width).
inline constexpr std::size_t kBmpHeaderBytes = 14 + 40;
std::size_t bmpRowStride(int width);

// The 54 header bytes of a width x height 24-bit BMP as OpenCV writes them.
std::vector<unsigned char> bmpHeader(int width, int height);

}  // namespace analogy
