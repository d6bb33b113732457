// Canonical prefix codes of bounded length built from symbol counts, as the
// lossless WebP bitstream stores them (a code is sent as its code lengths
// alone, so the reader rebuilds the very same codes): the level-map encoder
// counts its symbols over the whole image first, then codes them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace result_png {

// A code length for every symbol of `counts`: 0 for a symbol never counted,
// at most `maxLength` bits (the Huffman lengths, lengthened where they would
// exceed it), and always a complete code: when one symbol alone was counted,
// a second (symbol 0, or 1 when the counted one is 0) gets a 1-bit code too,
// so that every reader reads one bit for it. `counts` holds at most
// 2^maxLength symbols.
std::vector<std::uint8_t> limitedCodeLengths(std::span<const std::uint64_t> counts, int maxLength);

// The canonical code of each symbol of `lengths` (shorter codes first, then
// by symbol), bit-reversed, as a writer that packs bits from the least
// significant one first must put it.
std::vector<std::uint16_t> canonicalCodes(std::span<const std::uint8_t> lengths);

}  // namespace result_png
