// The header of a 24-bit BMP as OpenCV's encoder writes it.
#include "bmp_file.hpp"

#include <cstdint>

namespace analogy {

namespace {

void putLittleEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

// BITMAPFILEHEADER and BITMAPINFOHEADER as OpenCV's BMP encoder writes them
// for 24-bit pixels: no compression, no image size, no resolution, no palette.
void putBmpHeader(std::vector<unsigned char>& out, int width, int height, std::size_t fileBytes,
                  std::size_t headerBytes) {
    out.push_back('B');
    out.push_back('M');
    putLittleEndian(out, static_cast<std::uint32_t>(fileBytes), 4);
    putLittleEndian(out, 0, 4);  // reserved
    putLittleEndian(out, static_cast<std::uint32_t>(headerBytes), 4);  // offset of the pixels
    putLittleEndian(out, 40, 4);  // size of BITMAPINFOHEADER
    putLittleEndian(out, static_cast<std::uint32_t>(width), 4);
    putLittleEndian(out, static_cast<std::uint32_t>(height), 4);
    putLittleEndian(out, 1, 2);   // planes
    putLittleEndian(out, 24, 2);  // bits per pixel
    for (int field = 0; field < 6; ++field) putLittleEndian(out, 0, 4);
}

}  // namespace

std::size_t bmpRowStride(int width) { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }

std::vector<unsigned char> bmpHeader(int width, int height) {
    const std::size_t fileBytes = kBmpHeaderBytes + bmpRowStride(width) * static_cast<std::size_t>(height);
    std::vector<unsigned char> header;
    putBmpHeader(header, width, height, fileBytes, kBmpHeaderBytes);
    return header;
}

}  // namespace analogy
