// Lossless WebP: the BMP's rows go straight into the picture's ARGB buffer
// (no intermediate copy of the image), and the encoded bytes straight to the
// sink as libwebp produces them.
#include "webp_encoder.hpp"

#include <webp/encode.h>

#include <new>
#include <vector>

namespace result_png {
namespace {

struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

struct SinkWriter {
    const ByteSink* sink;
    bool failed = false;
};

int writeToSink(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto& writer = *static_cast<SinkWriter*>(picture->custom_ptr);
    if (!writer.failed && !(*writer.sink)(std::span(data, size))) writer.failed = true;
    return writer.failed ? 0 : 1;
}

}  // namespace

Encoded encodeWebp(const BmpRowReader& rows, const ByteSink& sink, int method) {
    if (rows.width() > kWebpMaxSide || rows.height() > kWebpMaxSide) return Encoded::TooLarge;
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, method)) throw std::bad_alloc();
    // Keep the RGB of every pixel, whatever its alpha (all are opaque here).
    config.exact = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::bad_alloc();
    picture.use_argb = 1;
    picture.width = rows.width();
    picture.height = rows.height();
    if (!WebPPictureAlloc(&picture)) throw std::bad_alloc();
    const PictureGuard guard{&picture};

    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(rows.width()) * 3);
    for (int y = 0; y < rows.height(); ++y) {
        if (!rows.readRow(y, bgr)) return Encoded::ReadFailed;
        std::uint32_t* argb = picture.argb + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.argb_stride);
        for (int x = 0; x < rows.width(); ++x) {
            const std::uint8_t* pixel = bgr.data() + 3 * static_cast<std::size_t>(x);
            argb[x] = 0xFF000000u | static_cast<std::uint32_t>(pixel[2]) << 16 |
                      static_cast<std::uint32_t>(pixel[1]) << 8 | pixel[0];
        }
    }
    SinkWriter writer{&sink};
    picture.writer = writeToSink;
    picture.custom_ptr = &writer;
    if (WebPEncode(&config, &picture)) return Encoded::Written;
    if (writer.failed) return Encoded::WriteFailed;
    if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    return Encoded::EncoderFailed;
}

}  // namespace result_png
