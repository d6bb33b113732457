// The framing of a PNG file, written by hand because a result needs so little
// of the format: the signature, IHDR, PLTE for a palette image, text chunks
// (iTXt) that say where the result comes from, IDAT chunks around one zlib
// stream, IEND. Each chunk is its length, its type, its data
// and the CRC-32 of type and data.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace result_png {

inline constexpr int kColourTypeRgb = 2;
inline constexpr int kColourTypePalette = 3;

struct PngHeader {
    int width = 0;
    int height = 0;
    int bitDepth = 8;  // 1 or 2 for a palette of two or up to four colours
    int colourType = kColourTypeRgb;
    std::vector<std::array<std::uint8_t, 3>> palette;  // red, green, blue; palette images only
    std::vector<std::uint8_t> text;  // framed text chunks, written before the image data
};

// One chunk, framed: `type` is four letters.
std::vector<std::uint8_t> pngChunk(std::string_view type, std::span<const std::uint8_t> data);

// The same, handed to `sink` as its length and type, the data itself (not
// copied: an IDAT of a whole image is tens of megabytes) and the CRC.
// False when the sink failed.
bool writeChunk(const std::function<bool(std::span<const std::uint8_t>)>& sink, std::string_view type,
                std::span<const std::uint8_t> data);

// An uncompressed iTXt chunk, framed: `keyword` (1 to 79 printable Latin-1
// characters, no leading, trailing or double space, as PNG requires), no
// language tag, and `text`, which must be UTF-8 without NUL. Throws
// std::invalid_argument when either breaks its rule: a chunk readers would
// reject or cut short is never written.
std::vector<std::uint8_t> itxtChunk(std::string_view keyword, std::string_view text);

// The signature, IHDR, for a palette image PLTE, then the header's text.
std::vector<std::uint8_t> pngHead(const PngHeader& header);

// IEND.
std::vector<std::uint8_t> pngTail();

// Bytes of one scanline: the filter byte and the packed pixels.
std::size_t scanlineBytes(const PngHeader& header);

}  // namespace result_png
