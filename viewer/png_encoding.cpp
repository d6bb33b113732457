// A fast zlib level: previews are made while the page waits for them, and
// level maps (mostly white) compress well at any level.
#include "png_encoding.hpp"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace contour::viewer {
namespace {

struct SpngFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

struct MallocFree {
    void operator()(void* pointer) const { std::free(pointer); }
};

constexpr int kCompressionLevel = 2;

}  // namespace

std::optional<std::vector<std::uint8_t>> encodePng(const RgbImage& image) {
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    std::unique_ptr<spng_ctx, SpngFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return std::nullopt;
    spng_ctx* png = context.get();
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(image.width);
    header.height = static_cast<std::uint32_t>(image.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    if (spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1) != 0 ||
        spng_set_option(png, SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel) != 0 ||
        spng_set_ihdr(png, &header) != 0 ||
        spng_encode_image(png, image.rgb.data(), image.rgb.size(), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE) != 0)
        return std::nullopt;
    std::size_t length = 0;
    int error = 0;
    std::unique_ptr<void, MallocFree> buffer(spng_get_png_buffer(png, &length, &error));
    if (!buffer || error != 0) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace contour::viewer
