// How many bytes a result BMP of a given size takes: the programs write every
// result as a 24-bit BMP with a 54-byte header and rows padded to four bytes.
// The decoders judge by it whether a result can be written at all, the front
// end how much disk a batch's BMPs will hold.
#pragma once

#include <cstdint>

namespace protocol {

constexpr std::uint64_t resultBmpFileBytes(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t stride = (width * 3 + 3) / 4 * 4;
    return 54 + stride * height;
}

}  // namespace protocol
