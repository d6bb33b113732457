// A level map as lossless WebP, encoded here rather than by libwebp, which
// holds the whole image as 32-bit ARGB (384 MB for a 96-megapixel map). The
// BMP's rows are read twice, one at a time: the first pass counts the
// symbols the image will take, the second writes them with prefix codes
// built from those counts. Memory is a few rows and the counts, whatever the
// size of the map.
//
// The bitstream: the colour-indexing transform (the map's colours as a
// palette, 8 pixels bundled into one for two colours, 4 for three or four),
// no other transform, no colour cache, one set of prefix codes. Only green
// varies; red, blue and alpha cost no bit. Runs of one bundled pixel are
// copies of the pixel to the left, and stretches that repeat the row above
// are copies of it, both carried on across row ends: a blank row, or a
// thousand, costs a few bits per 4096 bundled pixels.
#pragma once

#include <span>
#include <string_view>

#include "bmp_rows.hpp"
#include "handoff_protocol.hpp"
#include "idat_stream.hpp"
#include "result_encoders.hpp"

namespace result_png {

// The WebP file of the map in `rows`, whose pixels are all of `palette`
// (one to four colours, in the order of their indices).
// ForeignColour, before anything is written, at the first pixel of another
// colour or for a palette of none or more than four; TooLarge for a side
// beyond WebP's 16383, before anything is read. `description`, when not
// empty, goes into an XMP packet (xmpPacket) as for encodeWebp: an extended
// file, VP8X, then VP8L, then "XMP ". ReadFailed when the BMP ends early;
// EncoderFailed when its rows differ between the passes (the file changed),
// having written a part of a file the caller must drop, as on WriteFailed.
Encoded encodeWebpPalette(const BmpRowReader& rows, std::span<const protocol::BgrColour> palette,
                          const ByteSink& sink, std::string_view description = {});

}  // namespace result_png
