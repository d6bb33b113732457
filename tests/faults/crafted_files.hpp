// Image files written byte by byte, for the cases that OpenCV's own encoders
// never produce: a BMP with a colour palette, and headers that claim a size far
// beyond the decoder's pixel limit. Shared by the fault tests and by the
// generator of the fuzzing seed corpus.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace crafted {

inline void putLE16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

inline void putLE32(std::string& out, std::uint32_t value) {
    putLE16(out, value & 0xffff);
    putLE16(out, value >> 16);
}

inline void putBE32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A BITMAPFILEHEADER and BITMAPINFOHEADER for an uncompressed BMP with
// `paletteSize` palette entries after the headers and `pixelBytes` bytes of
// pixel rows after the palette. The height is positive: rows run bottom-up.
inline std::string bmpHeaders(std::uint32_t width, std::uint32_t height, std::uint16_t bitsPerPixel,
                              std::uint32_t paletteSize, std::uint32_t pixelBytes) {
    const std::uint32_t dataOffset = 14 + 40 + 4 * paletteSize;
    std::string out = "BM";
    putLE32(out, dataOffset + pixelBytes);  // file size
    putLE32(out, 0);                        // reserved
    putLE32(out, dataOffset);
    putLE32(out, 40);  // BITMAPINFOHEADER
    putLE32(out, width);
    putLE32(out, height);
    putLE16(out, 1);  // planes
    putLE16(out, bitsPerPixel);
    putLE32(out, 0);  // BI_RGB, no compression
    putLE32(out, pixelBytes);
    putLE32(out, 2835);  // 72 dpi, both ways
    putLE32(out, 2835);
    putLE32(out, paletteSize);
    putLE32(out, 0);  // all colours important
    return out;
}

struct Bgr {
    std::uint8_t b, g, r;
};

// An 8-bit palette BMP: `indices` holds height rows of width palette indices,
// top row first, as a viewer shows the image.
inline std::string paletteBmp(int width, int height, const std::vector<Bgr>& palette,
                              const std::vector<std::uint8_t>& indices) {
    const auto stride = static_cast<std::uint32_t>((width + 3) / 4 * 4);
    const auto paletteSize = static_cast<std::uint32_t>(palette.size());
    std::string out =
        bmpHeaders(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 8,
                   paletteSize, stride * static_cast<std::uint32_t>(height));
    for (const Bgr& colour : palette) {
        out.push_back(static_cast<char>(colour.b));
        out.push_back(static_cast<char>(colour.g));
        out.push_back(static_cast<char>(colour.r));
        out.push_back(0);
    }
    for (int row = height - 1; row >= 0; --row) {
        for (int column = 0; column < width; ++column)
            out.push_back(
                static_cast<char>(indices[static_cast<std::size_t>(row * width + column)]));
        out.append(stride - static_cast<std::uint32_t>(width), '\0');
    }
    return out;
}

// A 24-bit BMP header claiming width x height pixels, with no pixel data.
inline std::string bmpClaiming(std::uint32_t width, std::uint32_t height) {
    return bmpHeaders(width, height, 24, 0, 0);
}

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One PNG chunk: length, type, data and the CRC over type and data.
inline std::string pngChunk(const std::string& type, const std::string& data) {
    std::string out;
    putBE32(out, static_cast<std::uint32_t>(data.size()));
    out += type;
    out += data;
    putBE32(out, crc32(type + data));
    return out;
}

// A PNG whose well-formed IHDR claims width x height 8-bit RGB pixels, with an
// empty IDAT (the decoder reads the header up to the first IDAT) and IEND: the
// header is valid, the pixels are not there.
inline std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    putBE32(ihdr, width);
    putBE32(ihdr, height);
    ihdr += std::string{'\x08', '\x02', '\x00', '\x00', '\x00'};  // depth 8, RGB, no interlace
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", "") +
           pngChunk("IEND", "");
}

}  // namespace crafted
