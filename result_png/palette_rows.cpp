// Packing a level map's row into palette indices. A level map is mostly
// white (the palette's first colour), so the fast path tests eight pixels at
// a time for all-white and writes a zero byte's worth of indices at once.
#include "palette_rows.hpp"

#include <algorithm>
#include <cstring>

namespace result_png {
namespace {

// A linear search that returns the first match, so a colour listed twice in the palette gets its
// lower index; -1 means the pixel is not in the palette.
int indexOf(const std::uint8_t* pixel, std::span<const protocol::BgrColour> palette) {
    for (std::size_t k = 0; k < palette.size(); ++k)
        if (pixel[0] == palette[k].blue && pixel[1] == palette[k].green && pixel[2] == palette[k].red)
            return static_cast<int>(k);
    return -1;
}

// `count` may be at most 8, as the pattern holds 24 bytes.
bool allFirstColour(const std::uint8_t* pixels, int count, const std::uint8_t* firstTriple24) {
    return std::memcmp(pixels, firstTriple24, static_cast<std::size_t>(count) * 3) == 0;
}

}  // namespace

// 0 means that no depth fits: an empty palette or more than four colours. Three colours take two
// bits, like four.
int paletteBitDepth(std::size_t colours) {
    if (colours == 0 || colours > 4) return 0;
    return colours <= 2 ? 1 : 2;
}

bool packPaletteRowReference(std::span<const std::uint8_t> bgr, int width,
                             std::span<const protocol::BgrColour> palette, int bitDepth,
                             std::span<std::uint8_t> packed) {
    // Rounded up to whole bytes: 5 pixels at 2 bits are 10 bits, so 2 bytes.
    const std::size_t bytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitDepth) + 7) / 8;
    // The indices are ORed in below, so old bits in the buffer would corrupt them.
    std::fill_n(packed.begin(), bytes, std::uint8_t{0});
    for (int x = 0; x < width; ++x) {
        const int index = indexOf(bgr.data() + 3 * static_cast<std::size_t>(x), palette);
        if (index < 0) return false;
        const int bit = x * bitDepth;
        // The leftmost pixel takes the highest bits: at 2 bits, x = 1 gives bit 2 and shift 4.
        const int shift = 8 - bitDepth - bit % 8;
        packed[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(index << shift);
    }
    return true;
}

// Gives the same bytes as packPaletteRowReference, a whole byte at a time. The palette must not be
// empty and `bitDepth` must not be 0, since it divides. On false, `packed` may be partly written.
bool packPaletteRow(std::span<const std::uint8_t> bgr, int width,
                    std::span<const protocol::BgrColour> palette, int bitDepth,
                    std::span<std::uint8_t> packed) {
    const int pixelsPerByte = 8 / bitDepth;
    // Eight pixels of the first colour, as 24 bytes to compare with.
    std::uint8_t firstColour[24];
    for (int k = 0; k < 8; ++k) {
        firstColour[3 * k] = palette[0].blue;
        firstColour[3 * k + 1] = palette[0].green;
        firstColour[3 * k + 2] = palette[0].red;
    }
    const std::uint8_t* pixel = bgr.data();
    std::size_t out = 0;
    int x = 0;
    for (; x + pixelsPerByte <= width; x += pixelsPerByte, pixel += 3 * pixelsPerByte) {
        // The first colour has index 0, so a byte full of it is 0 at either depth.
        if (allFirstColour(pixel, pixelsPerByte, firstColour)) {
            packed[out++] = 0;
            continue;
        }
        unsigned byte = 0;
        for (int k = 0; k < pixelsPerByte; ++k) {
            const int index = indexOf(pixel + 3 * k, palette);
            if (index < 0) return false;
            byte = (byte << bitDepth) | static_cast<unsigned>(index);
        }
        packed[out++] = static_cast<std::uint8_t>(byte);
    }
    if (x < width) {
        unsigned byte = 0;
        int k = 0;
        for (; x < width; ++x, ++k, pixel += 3) {
            const int index = indexOf(pixel, palette);
            if (index < 0) return false;
            byte = (byte << bitDepth) | static_cast<unsigned>(index);
        }
        // Moves the leftover pixels up to the high bits and leaves zero padding: width 5 at 2 bits
        // leaves k = 1, a shift of 6.
        packed[out] = static_cast<std::uint8_t>(byte << (bitDepth * (pixelsPerByte - k)));
    }
    return true;
}

}  // namespace result_png
