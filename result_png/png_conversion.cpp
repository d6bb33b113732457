// Converting one result BMP to a lossless format: the palette encoder first
// when the result's colours are known, the RGB encoder otherwise or when a
// pixel proves them wrong; the BMP's identity checked again at the end, so
// that a file replaced or rewritten while it was read gives no file.
#include "png_conversion.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "atomic_file.hpp"
#include "bmp_rows.hpp"
#include "display_text.hpp"
#include "png_chunks.hpp"
#include "result_encoders.hpp"
#include "tiff_encoder.hpp"
#include "webp_encoder.hpp"
#include "webp_palette_encoder.hpp"

namespace result_png {
namespace {

// Nanoseconds count too, so that a write within the same second can still show.
bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The file's length, modification and change times as they were when it was
// opened: any write to it since moves one of them.
bool unchangedSinceOpened(const contour::launch::CheckedFile& bmp) {
    struct stat now {};
    // Asks the open descriptor, not the path, so the answer is about the very file the rows were
    // read from. A failed fstat counts as changed.
    if (::fstat(bmp.file.get(), &now) != 0) return false;
    // The change time is compared as well because a program can set the modification time back,
    // but not the change time.
    return now.st_size == bmp.status.st_size && sameTime(now.st_mtim, bmp.status.st_mtim) &&
           sameTime(now.st_ctim, bmp.status.st_ctim);
}

// `detail`: the encoding library's own account of a failure, when it gave one.
Encoded encodeInto(contour::launch::AtomicFile& file, const BmpRowReader& rows, LosslessFormat format,
                   std::span<const protocol::BgrColour> palette, std::string_view description,
                   std::string& detail) {
    // Holds the file by reference, so the sink is good only during this call.
    const ByteSink sink = [&file](std::span<const std::uint8_t> bytes) { return file.write(bytes); };
    switch (format) {
        case LosslessFormat::Tiff:
            // TIFF is written through the descriptor instead of the sink, and takes an empty
            // palette as it is; the other two formats pick a separate RGB encoder for that.
            return encodeTiff(rows, palette, file.descriptor(), detail, TiffCompression::Fast, description);
        case LosslessFormat::Webp:
            if (palette.empty()) return encodeWebp(rows, sink, kWebpPairMethod, description);
            return encodeWebpPalette(rows, palette, sink, description);
        case LosslessFormat::Png:
            break;
    }
    // No description means no text chunk at all, rather than one with empty text.
    const std::vector<std::uint8_t> text =
        description.empty() ? std::vector<std::uint8_t>{} : itxtChunk(kDescriptionKeyword, description);
    if (palette.empty()) return encodeRgbPng(rows, sink, RgbDeflate::Huffman, text);
    return encodePalettePng(rows, palette, sink, text);
}

std::string_view nameOf(LosslessFormat format) {
    switch (format) {
        case LosslessFormat::Tiff: return "TIFF";
        case LosslessFormat::Webp: return "WebP";
        case LosslessFormat::Png: break;
    }
    return "PNG";
}

}  // namespace

bool convertToPng(const std::filesystem::path& bmp, const std::filesystem::path& target,
                  std::span<const protocol::BgrColour> palette, std::string& error,
                  std::string_view description) {
    // Has to outlive the conversion: the rows are read from it, and its status from opening is
    // what the final check compares with.
    const contour::launch::CheckedFile opened = openResultBmp(bmp);
    if (!opened.opened()) {
        error = "cannot convert " + contour::launch::quotedPath(bmp) + ": " + opened.refusal;
        return false;
    }
    return convertOpened(opened, bmp, target, LosslessFormat::Png, palette, error, description);
}

bool convertToLossless(const std::filesystem::path& bmp, const std::filesystem::path& target,
                       LosslessFormat format, std::span<const protocol::BgrColour> palette,
                       std::string& error, std::string_view description) {
    const contour::launch::CheckedFile opened = openResultBmp(bmp);
    if (!opened.opened()) {
        error = "cannot convert " + contour::launch::quotedPath(bmp) + ": " + opened.refusal;
        return false;
    }
    return convertOpened(opened, bmp, target, format, palette, error, description);
}

// Does not test whether the BMP was opened; both callers above do so first.
bool convertOpened(const contour::launch::CheckedFile& opened, const std::filesystem::path& bmp,
                   const std::filesystem::path& target, LosslessFormat format,
                   std::span<const protocol::BgrColour> palette, std::string& error,
                   std::string_view description) {
    const std::string named = contour::launch::quotedPath(bmp);
    const BmpRowReader rows(opened);
    // Checked before the temporary file is made; a side of exactly kWebpMaxSide still passes.
    if (format == LosslessFormat::Webp && (rows.width() > kWebpMaxSide || rows.height() > kWebpMaxSide)) {
        error = "cannot convert " + named + " to WebP: it is " + std::to_string(rows.width()) + "x" +
                std::to_string(rows.height()) + " pixels, and WebP holds at most " +
                std::to_string(kWebpMaxSide) + " a side";
        return false;
    }
    try {
        // Goes round again only after a foreign colour. For PNG that is at most once, since the
        // emptied palette selects encodeRgbPng, which never reports one.
        for (;;) {
            // Made anew on each pass, so rows already written with the palette do not end up in
            // front of the RGB image.
            contour::launch::AtomicFile file(target);
            if (!file.valid()) {
                error = "cannot write " + contour::launch::quotedPath(target) + ": " + std::strerror(errno);
                return false;
            }
            std::string detail;
            const Encoded encoded = encodeInto(file, rows, format, palette, description, detail);
            const int writeError = errno;  // before fstat may change it
            // Also the way out for a palette that fits no palette PNG: with five colours
            // paletteBitDepth gives 0, and encodePalettePng returns this before writing a byte.
            if (encoded == Encoded::ForeignColour) {
                // Empties only this function's own view; the caller's colours stay as they are.
                palette = {};  // not a map of these colours after all: RGB keeps it exact
                continue;
            }
            // Tested even when the encoder reports success, and before the commit: rows read
            // partly before and partly after a change would otherwise become a complete-looking
            // file. It also precedes the encoder and write errors, so a changed BMP is named as
            // the reason ahead of those.
            if (encoded == Encoded::ReadFailed || !unchangedSinceOpened(opened)) {
                error = "cannot convert " + named +
                        (encoded == Encoded::ReadFailed ? ": the BMP file ends before its last row"
                                                        : ": the BMP file changed while it was read");
                return false;
            }
            if (encoded == Encoded::EncoderFailed || encoded == Encoded::TooLarge) {
                error = "cannot encode " + named + " as " + std::string(nameOf(format)) +
                        (detail.empty() ? "" : ": " + detail);
                return false;
            }
            if (encoded == Encoded::WriteFailed) {
                // Uses the saved value, as the fstat in unchangedSinceOpened has run since the
                // write failed.
                error = "cannot write " + contour::launch::quotedPath(target) + ": " + std::strerror(writeError);
                return false;
            }
            // The last step, reached only with Encoded::Written and an unchanged BMP; each earlier
            // return leaves the file uncommitted.
            if (!file.commit()) {
                error = "cannot write " + contour::launch::quotedPath(target) + ": " + std::strerror(errno);
                return false;
            }
            return true;
        }
    } catch (const std::bad_alloc&) {
        // Reached, for one, when an encoder cannot get its buffers. The file has been destroyed by
        // then, uncommitted, as the exception left the loop.
        error = "not enough memory to convert " + named;
        return false;
    }
}

}  // namespace result_png
