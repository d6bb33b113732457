// Previews and tiles are made while the page waits for them, so speed comes
// first, and level maps (mostly white) compress well at any level. Images
// up to the large preview's size (every tile, card and large preview) take
// the "up" filter and libdeflate at level 1 (result_png), about three times
// faster than libspng's adaptive filters and zlib, and no larger on the
// photographs; that needs the filtered image and its deflated copy in memory
// at once, so a whole-size preview streams through libspng instead.
#include "png_encoding.hpp"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "result_encoders.hpp"

namespace contour::viewer {
namespace {

struct SpngFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

struct MallocFree {
    void operator()(void* pointer) const { std::free(pointer); }
};

constexpr int kCompressionLevel = 2;

// Pixels of the largest image encoded whole in memory: a large preview's.
constexpr std::int64_t kLargestInMemory = std::int64_t{2048} * 2048;

std::optional<std::vector<std::uint8_t>> encodeWithSpng(const RgbImage& image) {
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

}  // namespace

std::optional<std::vector<std::uint8_t>> encodePng(const RgbImage& image) {
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    if (std::int64_t{image.width} * image.height > kLargestInMemory) return encodeWithSpng(image);
    try {
        return result_png::encodeRgbImagePng(image.width, image.height, image.rgb);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace contour::viewer
