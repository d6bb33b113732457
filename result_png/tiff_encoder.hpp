// A result BMP's rows as TIFF, written strip by strip through libtiff: a level
// map at its true depth (bilevel when its colours are white and black, a
// 1-bit palette for two other colours, an 8-bit palette for three: the
// narrowest palette OpenCV reads back), anything else as 8-bit RGB. Memory is a few rows
// and one strip, whatever the size of the image.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "bmp_rows.hpp"
#include "handoff_protocol.hpp"
#include "result_encoders.hpp"

namespace result_png {

// How the strips are compressed (the choice is measured in
// docs/png-results.md; the alternatives stay for bench/png_encoders).
enum class TiffCompression {
    Fast,     // bilevel: CCITT Group 4; otherwise as Lzw
    Lzw,      // LZW; RGB after the horizontal predictor
    Deflate,  // Deflate level 1 (libdeflate); RGB after the horizontal predictor
    None,
};

// Writes the TIFF into `fd`, an empty file open for reading and writing
// (libtiff seeks back to finish the header). `palette`: the colours the
// result may hold (at most 256), or none for RGB; stops with ForeignColour
// at the first pixel of another colour, the file then being the caller's to
// drop. On WriteFailed errno holds the reason; `message` holds libtiff's
// own when it gave one. `description`, when not empty, goes into the
// ImageDescription tag; that tag is ASCII, so each character beyond it is
// written as a JSON escape (\u00e9, or a surrogate pair beyond U+FFFF; a
// byte that is not UTF-8 as \ufffd): a JSON text stays the same JSON text.
Encoded encodeTiff(const BmpRowReader& rows, std::span<const protocol::BgrColour> palette, int fd,
                   std::string& message, TiffCompression compression = TiffCompression::Fast,
                   std::string_view description = {});

}  // namespace result_png
