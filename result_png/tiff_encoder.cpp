// TIFF through libtiff's client interface over a descriptor the caller owns
// (an AtomicFile's temporary file): libtiff writes, seeks and asks the size
// here, never closes, and its messages are kept for the caller instead of
// going to stderr.
#include "tiff_encoder.hpp"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "json_text.hpp"
#include "palette_rows.hpp"

namespace result_png {
namespace {

// The file as libtiff sees it: a position, a length, the first write error.
struct TiffTarget {
    int fd;
    toff_t position = 0;
    toff_t length = 0;
    int writeError = 0;
};

TiffTarget& targetOf(thandle_t handle) { return *static_cast<TiffTarget*>(handle); }

tmsize_t readAt(thandle_t handle, void* data, tmsize_t size) {
    TiffTarget& target = targetOf(handle);
    const ssize_t got = ::pread(target.fd, data, static_cast<std::size_t>(size), static_cast<off_t>(target.position));
    if (got > 0) target.position += static_cast<toff_t>(got);
    return got;
}

tmsize_t writeAt(thandle_t handle, void* data, tmsize_t size) {
    TiffTarget& target = targetOf(handle);
    const auto* bytes = static_cast<const unsigned char*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(target.fd, bytes + done, static_cast<std::size_t>(size - done),
                                       static_cast<off_t>(target.position));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (target.writeError == 0) target.writeError = wrote < 0 ? errno : ENOSPC;
            return -1;
        }
        done += wrote;
        target.position += static_cast<toff_t>(wrote);
    }
    target.length = std::max(target.length, target.position);
    return done;
}

toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
    TiffTarget& target = targetOf(handle);
    if (whence == SEEK_CUR) offset += target.position;
    else if (whence == SEEK_END) offset += target.length;
    target.position = offset;
    return offset;
}

int keepOpen(thandle_t) { return 0; }
toff_t lengthOf(thandle_t handle) { return targetOf(handle).length; }
int noMapping(thandle_t, void**, toff_t*) { return 0; }
void noUnmapping(thandle_t, void*, toff_t) {}

int keepMessage(TIFF*, void* userData, const char* module, const char* format, va_list arguments) {
    auto& message = *static_cast<std::string*>(userData);
    if (!message.empty()) return 1;  // the first one says what went wrong
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    message = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// White and black in either order: a bilevel image, no colour map needed.
std::optional<std::uint16_t> bilevelPhotometric(std::span<const protocol::BgrColour> palette) {
    if (palette.size() != 2) return std::nullopt;
    if (palette[0] == protocol::kLevelWhite && palette[1] == protocol::kLevelBlack) return PHOTOMETRIC_MINISWHITE;
    if (palette[0] == protocol::kLevelBlack && palette[1] == protocol::kLevelWhite) return PHOTOMETRIC_MINISBLACK;
    return std::nullopt;
}

// Bits per pixel of a palette of `colours`: 1 for two, else 8. TIFF allows
// 2 and 4 as well, but OpenCV's reader (and so `contour view` and any program
// built on it) declines them; LZW takes the slack out of 8.
int tiffPaletteBits(std::size_t colours) {
    if (colours == 0 || colours > 256) return 0;
    return colours <= 2 ? 1 : 8;
}

std::uint16_t compressionTag(TiffCompression compression, bool bilevel) {
    switch (compression) {
        case TiffCompression::Fast: return bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
        case TiffCompression::Lzw: return COMPRESSION_LZW;
        case TiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
        case TiffCompression::None: break;
    }
    return COMPRESSION_NONE;
}

// The tags of the result's image; false when libtiff refuses one.
bool setLayout(TIFF* tiff, const BmpRowReader& rows, std::span<const protocol::BgrColour> palette,
               TiffCompression compression) {
    const auto bilevel = bilevelPhotometric(palette);
    const int bits = palette.empty() ? 8 : tiffPaletteBits(palette.size());
    const int samples = palette.empty() ? 3 : 1;
    const std::uint16_t photometric =
        palette.empty() ? PHOTOMETRIC_RGB : bilevel ? *bilevel : PHOTOMETRIC_PALETTE;
    const std::uint16_t scheme = compressionTag(compression, bilevel.has_value());
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(rows.width())) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows.height())) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits)) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples)) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, scheme);
    if (ok && scheme == COMPRESSION_ADOBE_DEFLATE) ok = TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
    // The predictor stores each sample's difference from its left
    // neighbour: a photograph's smooth shading compresses far better so.
    if (ok && palette.empty() && scheme != COMPRESSION_NONE)
        ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (ok && photometric == PHOTOMETRIC_PALETTE) {
        // A colour map has 2^bits entries of 16 bits a channel.
        std::vector<std::uint16_t> red(std::size_t{1} << bits, 0), green(red), blue(red);
        for (std::size_t k = 0; k < palette.size(); ++k) {
            red[k] = static_cast<std::uint16_t>(palette[k].red * 257);
            green[k] = static_cast<std::uint16_t>(palette[k].green * 257);
            blue[k] = static_cast<std::uint16_t>(palette[k].blue * 257);
        }
        ok = TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Strips of about 256 KB before compression, one row at least: large
    // enough for the compressor, small enough to hold whatever the image.
    const std::size_t rowBytes = (static_cast<std::size_t>(rows.width()) * bits * samples + 7) / 8;
    const auto rowsPerStrip = static_cast<std::uint32_t>(
        std::clamp<std::size_t>((std::size_t{256} << 10) / rowBytes, 1, static_cast<std::size_t>(rows.height())));
    return ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

void bgrToRgb(std::span<const std::uint8_t> bgr, std::span<std::uint8_t> rgb) {
    for (std::size_t k = 0; k + 2 < bgr.size(); k += 3) {
        rgb[k] = bgr[k + 2];
        rgb[k + 1] = bgr[k + 1];
        rgb[k + 2] = bgr[k];
    }
}

}  // namespace

Encoded encodeTiff(const BmpRowReader& rows, std::span<const protocol::BgrColour> palette, int fd,
                   std::string& message, TiffCompression compression, std::string_view description) {
    const int bits = palette.empty() ? 8 : tiffPaletteBits(palette.size());
    if (bits == 0) return Encoded::ForeignColour;
    TiffTarget target{fd};
    const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepMessage, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
    // "w": classic TIFF; results stay far below its 4 GB (the decoder's
    // limits bound them).
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("result", "w", &target, readAt, writeAt, seekTo,
                                                             keepOpen, lengthOf, noMapping, noUnmapping,
                                                             options.get()));
    if (!tiff) {
        errno = target.writeError != 0 ? target.writeError : ENOMEM;
        return Encoded::WriteFailed;
    }
    // libtiff takes the tag as a C string: a NUL would end it early.
    const std::string ascii = contour::cli::asciiJson(description.substr(0, description.find('\0')));
    if (!setLayout(tiff.get(), rows, palette, compression) ||
        (!ascii.empty() && TIFFSetField(tiff.get(), TIFFTAG_IMAGEDESCRIPTION, ascii.c_str()) != 1)) {
        errno = EINVAL;
        return Encoded::WriteFailed;
    }
    const std::size_t rowBytes = palette.empty() ? static_cast<std::size_t>(rows.width()) * 3
                                                 : (static_cast<std::size_t>(rows.width()) * bits + 7) / 8;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(rows.width()) * 3);
    std::vector<std::uint8_t> line(rowBytes);
    for (int y = 0; y < rows.height(); ++y) {
        if (!rows.readRow(y, bgr)) return Encoded::ReadFailed;
        if (palette.empty()) bgrToRgb(bgr, line);
        else if (!packPaletteRow(bgr, rows.width(), palette, bits, line)) return Encoded::ForeignColour;
        if (TIFFWriteScanline(tiff.get(), line.data(), static_cast<std::uint32_t>(y), 0) < 0) {
            errno = target.writeError != 0 ? target.writeError : EIO;
            return Encoded::WriteFailed;
        }
    }
    // The last strip and the directory are written here, and the header
    // patched to point at it.
    const int flushed = TIFFFlush(tiff.get());
    tiff.reset();
    if (flushed != 1 || target.writeError != 0) {
        errno = target.writeError != 0 ? target.writeError : EIO;
        return Encoded::WriteFailed;
    }
    return Encoded::Written;
}

}  // namespace result_png
