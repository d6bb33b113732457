// The two encoders of a result BMP's rows as PNG. A palette PNG for a result
// whose colours are known (a level map), written row by row; and an RGB PNG,
// each row "up"-filtered, for any other (a pair image, or a level map that
// holds a colour of no level). See docs/png-results.md for the choice.
#pragma once

#include <span>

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
    Libdeflate,  // the whole filtered image at once, libdeflate level 1
    Zlib,        // row by row, zlib level 1
};

// 8-bit RGB PNG, every row "up"-filtered, `text` as above.
Encoded encodeRgbPng(const BmpRowReader& rows, const ByteSink& sink,
                     RgbDeflate deflate = RgbDeflate::Libdeflate,
                     std::span<const std::uint8_t> text = {});

}  // namespace result_png
