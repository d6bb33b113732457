// What OpenCV's PNG decoder does for a colour image, and how libspng is told
// to do the same:
// - 16-bit samples keep their high byte (libpng's strip_16, no rounding);
//   libspng's 8-bit formats do the same.
// - Alpha is dropped and tRNS ignored: no blending with a background.
// - Grey is expanded to three equal channels; 1, 2 and 4-bit grey is scaled
//   to the full 8-bit range; palettes give their colours.
// - No gamma correction.
// - libpng refuses images wider or taller than 1,000,000 pixels, a critical
//   chunk with a wrong CRC, a chunk whose type is not four ASCII letters
//   (wherever it stands) and a file that ends before IEND, and skips
//   ancillary chunks with a wrong CRC.
// Interlaced files are left to cv::imread: their rows are complete only
// after the last pass, so they cannot be given in order without a
// whole-image buffer.
#include "png_row_decoder.hpp"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include <opencv2/core/hal/intrin.hpp>

#include "exif_orientation.hpp"
#include "file_handle.hpp"

namespace analogy {

namespace {

// libpng's default limits on a header's width and height.
constexpr std::uint32_t kLibpngMaxSide = 1'000'000;
// Ancillary chunks beyond this size are refused by libspng and skipped by
// libpng (its default chunk allocation limit); either way the file then
// goes to cv::imread.
constexpr std::size_t kChunkLimit = 8'000'000;
constexpr std::size_t kChunkCacheLimit = 64'000'000;

struct SpngFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

// libpng stops at any chunk whose type is not four ASCII letters ("invalid
// chunk type"), before or after the image data; libspng takes such a chunk
// for an unknown ancillary one and skips it. So the bytes are followed chunk
// by chunk as libspng reads them, whatever the sizes of its reads.
class ChunkTypeCheck {
public:
    // Follows `count` more bytes of the file; false once a chunk type that
    // libpng refuses has passed.
    bool follow(const std::uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            if (skip_ > 0) {
                const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, count));
                skip_ -= skipped;
                bytes += skipped;
                count -= skipped;
                continue;
            }
            header_[headerAt_++] = *bytes++;
            --count;
            if (headerAt_ < header_.size()) continue;
            headerAt_ = 0;
            if (!std::all_of(header_.begin() + 4, header_.end(), isAsciiLetter)) return false;
            // The chunk's data and its CRC.
            skip_ = (std::uint64_t{header_[0]} << 24 | std::uint64_t{header_[1]} << 16 |
                     std::uint64_t{header_[2]} << 8 | header_[3]) + 4;
        }
        return true;
    }

private:
    static bool isAsciiLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    std::uint64_t skip_ = 8;  // the signature, checked by libspng
    std::array<std::uint8_t, 8> header_{};  // a chunk's length and type
    std::size_t headerAt_ = 0;
};

// The file as libspng reads it, remembering whether a read ever ran past
// its end. libspng accepts a file whose IEND chunk lacks its CRC, which
// libpng (and so OpenCV) refuses; a read cut short is how that shows.
struct PngSource {
    FileHandle file;
    bool readPastEnd = false;
    ChunkTypeCheck chunkTypes;
    bool badChunkType = false;
};

int readFromSource(spng_ctx*, void* user, void* destination, std::size_t length) {
    auto* source = static_cast<PngSource*>(user);
    if (std::fread(destination, 1, length, source->file.get()) == length) {
        if (source->chunkTypes.follow(static_cast<const std::uint8_t*>(destination), length)) return 0;
        source->badChunkType = true;
        return SPNG_IO_ERROR;
    }
    source->readPastEnd = true;
    return std::ferror(source->file.get()) != 0 ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

std::string spngError(const char* what, int code, const PngSource& source) {
    if (source.badChunkType) return std::string(what) + ": a chunk type that is not four letters";
    return std::string(what) + ": " + spng_strerror(code);
}

class PngRowDecoder final : public RowDecoder {
public:
    PngRowDecoder(std::unique_ptr<PngSource> source, SpngContext context, ImageSize size)
        : source_(std::move(source)), context_(std::move(context)), size_(size) {}

    ImageSize header() const override { return size_; }

    bool nextRow(std::span<std::uint8_t> bgr) override {
        if (finished_) return fail("no rows left");
        const std::size_t rowBytes = static_cast<std::size_t>(size_.width) * 3;
        if (bgr.size() < rowBytes) return fail("the row buffer is too small");
        if (!started_ && !start()) return false;
        const int status = spng_decode_row(context_.get(), bgr.data(), rowBytes);
        if (status != 0 && status != SPNG_EOI) return fail(spngError("decoding a row", status, *source_));
        swapRedAndBlue(bgr.first(rowBytes));
        if (status == SPNG_EOI) return finish();
        return true;
    }

    const std::string& error() const override { return error_; }

    bool refusedByLimit() const override { return false; }  // all limits apply to the header

private:
    bool start() {
        started_ = true;
        const int status =
            spng_decode_image(context_.get(), nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
        if (status != 0) return fail(spngError("starting to decode", status, *source_));
        return true;
    }

    // The chunks after the image data are read up to IEND, as libpng's
    // png_read_end does: a file cut after its last row is no image either.
    bool finish() {
        finished_ = true;
        const int status = spng_decode_chunks(context_.get());
        if (status != 0) return fail(spngError("reading the chunks after the image", status, *source_));
        if (source_->readPastEnd) return fail("the file ends inside its last chunk");
        error_.clear();
        return true;
    }

    // Sixteen pixels at a time where the vector unit allows, the rest one by one.
    static void swapRedAndBlue(std::span<std::uint8_t> rgb) {
        std::size_t at = 0;
#if CV_SIMD128
        for (; at + 48 <= rgb.size(); at += 48) {
            cv::v_uint8x16 red, green, blue;
            cv::v_load_deinterleave(rgb.data() + at, red, green, blue);
            cv::v_store_interleave(rgb.data() + at, blue, green, red);
        }
#endif
        for (; at + 2 < rgb.size(); at += 3) std::swap(rgb[at], rgb[at + 2]);
    }

    bool fail(std::string why) {
        error_ = std::move(why);
        finished_ = true;
        return false;
    }

    std::unique_ptr<PngSource> source_;  // declared first: freed after the context
    SpngContext context_;
    ImageSize size_;
    bool started_ = false;
    bool finished_ = false;
    std::string error_;
};

// False when an eXIf chunk before the image data could make OpenCV turn the
// image (later OpenCV releases read it).
bool keepsStoredOrientation(const spng_exif& exif) {
    return exifKeepsStoredOrientation(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(exif.data), exif.length));
}

}  // namespace

RowDecoderOpening openPngRows(const std::string& path) {
    auto source = std::make_unique<PngSource>();
    source->file = openForReading(path);
    if (!source->file) return declinedOpening("cannot open the file");
    SpngContext context(spng_ctx_new(0));
    if (!context) return declinedOpening("cannot create a PNG decoder");
    spng_ctx* png = context.get();
    if (spng_set_png_stream(png, readFromSource, source.get()) != 0 ||
        spng_set_image_limits(png, kLibpngMaxSide, kLibpngMaxSide) != 0 ||
        spng_set_chunk_limits(png, kChunkLimit, kChunkCacheLimit) != 0 ||
        spng_set_crc_action(png, SPNG_CRC_ERROR, SPNG_CRC_DISCARD) != 0)
        return declinedOpening("cannot set up the PNG decoder");

    spng_ihdr ihdr{};
    if (const int status = spng_get_ihdr(png, &ihdr); status != 0)
        return declinedOpening(spngError("reading the header", status, *source));
    const ImageSize size{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
    if (auto refusal = pixelLimitRefusal(size)) return refusedOpening(std::move(*refusal), size);
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE)
        return declinedOpening("interlaced PNG: rows come in passes", size);
    // Reading the eXIf chunk makes libspng read every chunk before the image
    // data, so a file broken there is found here.
    spng_exif exif{};
    if (const int status = spng_get_exif(png, &exif); status != SPNG_ECHUNKAVAIL) {
        if (status != 0)
            return declinedOpening(spngError("reading the chunks before the image", status, *source), size);
        if (!keepsStoredOrientation(exif))
            return declinedOpening("EXIF data that may turn the image", size);
    }

    return takenOpening(
        std::make_unique<PngRowDecoder>(std::move(source), std::move(context), size), size);
}

}  // namespace analogy
