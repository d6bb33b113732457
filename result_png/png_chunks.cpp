// PNG chunks with zlib's CRC-32.
#include "png_chunks.hpp"

#include <zlib.h>

#include <stdexcept>

#include "json_text.hpp"

namespace result_png {
namespace {

// Most significant byte first, as PNG stores its integers: 13 becomes 0, 0, 0, 13.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void storeBigEndian(std::uint8_t* out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

bool isValidKeyword(std::string_view keyword) {
    if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' || keyword.back() == ' ' ||
        keyword.find("  ") != std::string_view::npos)
        return false;
    for (const char c : keyword) {
        // Where plain char is signed, Latin-1 letters would be negative and fail the test against
        // 0x20; as unsigned, 0xe9 passes, while 0x7f to 0xa0 (DEL, the C1 controls and the
        // no-break space) do not.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || (byte > 0x7e && byte < 0xa1)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> itxtChunk(std::string_view keyword, std::string_view text) {
    if (!isValidKeyword(keyword)) throw std::invalid_argument("not a PNG text keyword");
    if (text.find('\0') != std::string_view::npos || !contour::cli::isValidUtf8(text))
        throw std::invalid_argument("PNG international text must be UTF-8 without NUL");
    std::vector<std::uint8_t> data(keyword.begin(), keyword.end());
    // Keyword's end, not compressed, compression method, empty language tag
    // and translated keyword, each ended by NUL.
    data.insert(data.end(), {0, 0, 0, 0, 0});
    data.insert(data.end(), text.begin(), text.end());
    return pngChunk("iTXt", data);
}

std::vector<std::uint8_t> pngChunk(std::string_view type, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> chunk;
    // Twelve bytes of framing: length, type and CRC, four each.
    chunk.reserve(12 + data.size());
    // The length counts the data alone: 13 for an IHDR whose whole chunk takes 25 bytes.
    appendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // Skips the four length bytes, which the CRC does not cover, and runs over the type and data
    // already in the chunk. It must therefore come before the CRC itself is appended.
    const uLong crc = ::crc32_z(::crc32(0, nullptr, 0), chunk.data() + 4, 4 + data.size());
    appendBigEndian(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

bool writeChunk(const std::function<bool(std::span<const std::uint8_t>)>& sink, std::string_view type,
                std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 8> head{};
    storeBigEndian(head.data(), static_cast<std::uint32_t>(data.size()));
    for (std::size_t k = 0; k < 4 && k < type.size(); ++k) head[4 + k] = static_cast<std::uint8_t>(type[k]);
    // The CRC starts with the type, the last four bytes of the head, and is carried on over the
    // data, so the two need not be joined in one buffer.
    uLong crc = ::crc32_z(::crc32(0, nullptr, 0), head.data() + 4, 4);
    crc = ::crc32_z(crc, data.data(), data.size());
    std::array<std::uint8_t, 4> tail{};
    storeBigEndian(tail.data(), static_cast<std::uint32_t>(crc));
    // The order is the file's order, and the first failing call stops the rest; an empty chunk
    // makes no call for its data.
    return sink(head) && (data.empty() || sink(data)) && sink(tail);
}

std::vector<std::uint8_t> pngHead(const PngHeader& header) {
    std::vector<std::uint8_t> head{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    appendBigEndian(ihdr, static_cast<std::uint32_t>(header.width));
    appendBigEndian(ihdr, static_cast<std::uint32_t>(header.height));
    // Bit depth, colour type, deflate, adaptive filtering, no interlace.
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(header.bitDepth),
                             static_cast<std::uint8_t>(header.colourType), 0, 0, 0});
    const auto framed = pngChunk("IHDR", ihdr);
    head.insert(head.end(), framed.begin(), framed.end());
    // PNG wants PLTE after IHDR and before the first IDAT. Its length gives the reader the number
    // of colours, three bytes each.
    if (header.colourType == kColourTypePalette) {
        std::vector<std::uint8_t> plte;
        for (const auto& colour : header.palette) plte.insert(plte.end(), colour.begin(), colour.end());
        const auto framedPalette = pngChunk("PLTE", plte);
        head.insert(head.end(), framedPalette.begin(), framedPalette.end());
    }
    // The text is already framed, so it is copied without a new length or CRC.
    head.insert(head.end(), header.text.begin(), header.text.end());
    return head;
}

std::vector<std::uint8_t> pngTail() { return pngChunk("IEND", {}); }

std::size_t scanlineBytes(const PngHeader& header) {
    const std::size_t channels = header.colourType == kColourTypeRgb ? 3 : 1;
    // Widened before multiplying, so that a wide row cannot overflow int.
    const std::size_t bits = static_cast<std::size_t>(header.width) * channels *
                             static_cast<std::size_t>(header.bitDepth);
    // Rounded up to whole bytes, plus one for the filter type: 1001 pixels at 1 bit take 126 + 1 =
    // 127 bytes, 10 RGB pixels at 8 bits take 30 + 1 = 31.
    return 1 + (bits + 7) / 8;
}

}  // namespace result_png
