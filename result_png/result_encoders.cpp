// Palette and RGB PNG of a result BMP's rows.
#include "result_encoders.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "huffman_idat.hpp"
#include "palette_rows.hpp"
#include "png_chunks.hpp"

namespace result_png {
namespace {

// The "up" filter: each byte of a row of `bytes` less the byte above it (zeros
// above the first row), after the filter byte.
void upFiltered(const std::uint8_t* row, const std::uint8_t* previous, std::uint8_t* scanline,
                std::size_t bytes) {
    scanline[0] = 2;  // "up"
    for (std::size_t k = 0; k < bytes; ++k) scanline[1 + k] = static_cast<std::uint8_t>(row[k] - previous[k]);
}

// The "average" filter: each byte less the mean of the byte to its left (the
// same channel of the previous pixel) and the byte above, rounded down, zeros
// beyond the edges. On photographs it leaves the smallest residues of the
// filters that cost no more than a subtraction (docs/png-results.md).
void averageFiltered(const std::uint8_t* row, const std::uint8_t* previous, std::uint8_t* scanline,
                     std::size_t bytes) {
    scanline[0] = 3;  // "average"
    for (std::size_t k = 0; k < std::min<std::size_t>(3, bytes); ++k)
        scanline[1 + k] = static_cast<std::uint8_t>(row[k] - (previous[k] >> 1));
    for (std::size_t k = 3; k < bytes; ++k)
        scanline[1 + k] = static_cast<std::uint8_t>(row[k] - ((row[k - 3] + previous[k]) >> 1));
}

// BMP's blue, green, red into PNG's red, green, blue.
void rgbOfBgr(std::span<const std::uint8_t> bgr, std::span<std::uint8_t> rgb, int width) {
    const std::size_t bytes = static_cast<std::size_t>(width) * 3;
    for (std::size_t k = 0; k < bytes; k += 3) {
        rgb[k] = bgr[k + 2];
        rgb[k + 1] = bgr[k + 1];
        rgb[k + 2] = bgr[k];
    }
}

// A BMP row as PNG's red, green, blue, then the "up" filter against the
// previous row's bytes.
void upFilteredRgb(std::span<const std::uint8_t> bgr, std::span<std::uint8_t> rgb,
                   std::span<const std::uint8_t> previousRgb, std::uint8_t* scanline, int width) {
    rgbOfBgr(bgr, rgb, width);
    upFiltered(rgb.data(), previousRgb.data(), scanline, rgb.size());
}

int zlibStrategyOf(RgbDeflate deflate) {
    switch (deflate) {
        case RgbDeflate::RunLength: return Z_RLE;
        case RgbDeflate::HuffmanOnly: return Z_HUFFMAN_ONLY;
        case RgbDeflate::Huffman:
        case RgbDeflate::Libdeflate:
        case RgbDeflate::Zlib: break;
    }
    return Z_DEFAULT_STRATEGY;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// The filtered scanlines of a whole image deflated at once (libdeflate, level
// 1) into IDAT chunks. Throws std::bad_alloc when memory runs out.
bool writeDeflatedIdat(std::span<const std::uint8_t> filtered, const ByteSink& sink) {
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) throw std::bad_alloc();
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());
    const auto deflated = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), deflated.get(), bound);
    if (size == 0) throw std::bad_alloc();
    // One IDAT per 64 MB: a chunk's length field holds at most 2^31 - 1.
    constexpr std::size_t kIdatBytes = std::size_t{64} << 20;
    for (std::size_t at = 0; at < size; at += kIdatBytes) {
        const std::size_t n = std::min(kIdatBytes, size - at);
        if (!writeChunk(sink, "IDAT", std::span(deflated.get() + at, n))) return false;
    }
    return true;
}

}  // namespace

Encoded encodePalettePng(const BmpRowReader& rows, std::span<const protocol::BgrColour> palette,
                         const ByteSink& sink, std::span<const std::uint8_t> text) {
    PngHeader header{rows.width(), rows.height(), paletteBitDepth(palette.size()), kColourTypePalette, {},
                     {text.begin(), text.end()}};
    if (header.bitDepth == 0) return Encoded::ForeignColour;
    for (const auto& colour : palette) header.palette.push_back({colour.red, colour.green, colour.blue});
    if (!sink(pngHead(header))) return Encoded::WriteFailed;
    IdatStream idat(sink, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(rows.width()) * 3);
    std::vector<std::uint8_t> scanline(scanlineBytes(header), 0);  // filter byte 0: none
    for (int y = 0; y < rows.height(); ++y) {
        if (!rows.readRow(y, bgr)) return Encoded::ReadFailed;
        if (!packPaletteRow(bgr, rows.width(), palette, header.bitDepth, std::span(scanline).subspan(1)))
            return Encoded::ForeignColour;
        if (!idat.add(scanline)) return Encoded::WriteFailed;
    }
    if (!idat.finish() || !sink(pngTail())) return Encoded::WriteFailed;
    return Encoded::Written;
}

Encoded encodeRgbPng(const BmpRowReader& rows, const ByteSink& sink, RgbDeflate deflate,
                     std::span<const std::uint8_t> text) {
    const PngHeader header{rows.width(), rows.height(), 8, kColourTypeRgb, {}, {text.begin(), text.end()}};
    const std::size_t line = scanlineBytes(header);
    const std::size_t rowBytes = line - 1;
    std::vector<std::uint8_t> bgr(rowBytes);
    std::vector<std::uint8_t> rgb(rowBytes), previous(rowBytes, 0);
    if (!sink(pngHead(header))) return Encoded::WriteFailed;
    // Row by row: each row filtered as it is read, then into the stream.
    const auto streamRows = [&](auto& idat) {
        std::vector<std::uint8_t> scanline(line);
        for (int y = 0; y < rows.height(); ++y) {
            if (!rows.readRow(y, bgr)) return Encoded::ReadFailed;
            rgbOfBgr(bgr, rgb, rows.width());
            if (deflate == RgbDeflate::Zlib)
                upFiltered(rgb.data(), previous.data(), scanline.data(), rowBytes);
            else
                averageFiltered(rgb.data(), previous.data(), scanline.data(), rowBytes);
            rgb.swap(previous);
            if (!idat.add(scanline)) return Encoded::WriteFailed;
        }
        return idat.finish() ? Encoded::Written : Encoded::WriteFailed;
    };
    if (deflate == RgbDeflate::Huffman) {
        HuffmanIdatStream idat(sink);
        if (const Encoded streamed = streamRows(idat); streamed != Encoded::Written) return streamed;
    } else if (deflate != RgbDeflate::Libdeflate) {
        IdatStream idat(sink, zlibStrategyOf(deflate));
        if (const Encoded streamed = streamRows(idat); streamed != Encoded::Written) return streamed;
    } else {
        const std::size_t total = line * static_cast<std::size_t>(rows.height());
        // Not zeroed first: every byte is written before it is read.
        auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(total);
        for (int y = 0; y < rows.height(); ++y) {
            if (!rows.readRow(y, bgr)) return Encoded::ReadFailed;
            upFilteredRgb(bgr, rgb, previous, filtered.get() + line * static_cast<std::size_t>(y),
                          rows.width());
            rgb.swap(previous);
        }
        if (!writeDeflatedIdat(std::span(filtered.get(), total), sink)) return Encoded::WriteFailed;
    }
    if (!sink(pngTail())) return Encoded::WriteFailed;
    return Encoded::Written;
}

std::vector<std::uint8_t> encodeRgbImagePng(int width, int height, std::span<const std::uint8_t> rgb) {
    const PngHeader header{width, height, 8, kColourTypeRgb, {}, {}};
    const std::size_t line = scanlineBytes(header);
    const std::size_t rowBytes = line - 1;
    if (width <= 0 || height <= 0 || rgb.size() != rowBytes * static_cast<std::size_t>(height))
        throw std::invalid_argument("the pixels are not those of the image's size");
    std::vector<std::uint8_t> png = pngHead(header);
    const ByteSink append = [&png](std::span<const std::uint8_t> bytes) {
        png.insert(png.end(), bytes.begin(), bytes.end());
        return true;
    };
    const std::vector<std::uint8_t> above(rowBytes, 0);
    auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(line * static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
        upFiltered(rgb.data() + y * rowBytes, y == 0 ? above.data() : rgb.data() + (y - 1) * rowBytes,
                   filtered.get() + y * line, rowBytes);
    writeDeflatedIdat(std::span(filtered.get(), line * static_cast<std::size_t>(height)), append);
    append(pngTail());
    return png;
}

}  // namespace result_png
