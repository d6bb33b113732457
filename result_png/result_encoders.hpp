// The two encoders of a result BMP's rows as PNG. A palette PNG for a result
// whose colours are known (a level map), written row by row; and an RGB PNG
// for any other (a pair image, or a level map that holds a colour of no
// level), also written row by row, and of an image in memory. See
// docs/png-results.md for the choices.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bmp_rows.hpp"
#include "handoff_protocol.hpp"
#include "idat_stream.hpp"

namespace result_png {

// ForeignColour: a pixel outside the palette given; TooLarge: beyond what
// the format holds; EncoderFailed: the encoding library gave up.
enum class Encoded { Written, ForeignColour, ReadFailed, WriteFailed, TooLarge, EncoderFailed };

// 1-bit or 2-bit palette PNG of `palette` (at most four colours); stops at
// the first pixel of another colour with ForeignColour, having written a
// part of a file the caller must drop. Holds a few rows and one IDAT chunk.
// `text`: framed text chunks (itxtChunk) to write before the image data.
Encoded encodePalettePng(const BmpRowReader& rows, std::span<const protocol::BgrColour> palette,
                         const ByteSink& sink, std::span<const std::uint8_t> text = {});

// How the RGB encoder deflates.
enum class RgbDeflate {
    Huffman,      // row by row, "average" filter, Huffman codes alone (huffman_idat)
    RunLength,    // row by row, "average" filter, zlib's run-length strategy
    HuffmanOnly,  // row by row, "average" filter, zlib's Huffman codes alone
    Libdeflate,   // the whole "up"-filtered image at once, libdeflate level 1
    Zlib,         // row by row, "up", zlib level 1
};

// 8-bit RGB PNG, `text` as above. The default holds a few rows and one IDAT
// chunk whatever the image; the other ways are kept for the benchmark that
// chose it.
Encoded encodeRgbPng(const BmpRowReader& rows, const ByteSink& sink,
                     RgbDeflate deflate = RgbDeflate::Huffman,
                     std::span<const std::uint8_t> text = {});

// The same PNG of an image in memory: `rgb` holds `height` rows of `width`
// pixels of red, green and blue, top row first, deflated at once by
// libdeflate. For the viewer's previews and tiles, made while a page waits.
// Throws std::invalid_argument when `rgb` is not of that size and
// std::bad_alloc when memory runs out.
std::vector<std::uint8_t> encodeRgbImagePng(int width, int height, std::span<const std::uint8_t> rgb);

}  // namespace result_png
