// A row of a result whose colours are known beforehand (a level map: two or
// three colours) as palette indices packed for a 1-bit or 2-bit PNG: a
// 24-megapixel map is then 3 or 6 MB to deflate instead of 72.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "handoff_protocol.hpp"

namespace result_png {

// 1 for two colours, 2 for three or four; 0 when the palette is empty or has
// more than four colours (no palette PNG then).
int paletteBitDepth(std::size_t colours);

// Packs `width` pixels of `bgr` into `packed` (at least
// ceil(width * bitDepth / 8) bytes), the leftmost pixel in the highest bits,
// the last byte's unused bits zero. False at the first pixel whose colour is
// not in `palette`: the row cannot be a palette row.
bool packPaletteRow(std::span<const std::uint8_t> bgr, int width,
                    std::span<const protocol::BgrColour> palette, int bitDepth,
                    std::span<std::uint8_t> packed);

// The same, pixel by pixel and plainly, for the tests to compare with.
bool packPaletteRowReference(std::span<const std::uint8_t> bgr, int width,
                             std::span<const protocol::BgrColour> palette, int bitDepth,
                             std::span<std::uint8_t> packed);

}  // namespace result_png
