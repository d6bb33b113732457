// Pixel limits read as OpenCV reads them, so that a file is refused by the
// row decoders exactly when cv::imread would refuse it.
#include "decode_limits.hpp"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "result_bmp_size.hpp"

namespace analogy {

namespace {

constexpr std::uint64_t kDefaultMaxSide = std::uint64_t{1} << 20;
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 30;

// OpenCV's reading of a size setting: decimal digits, optionally followed by
// KB or MB (any case of the letters, as OpenCV lists them). A setting that
// OpenCV would reject keeps the default here.
std::uint64_t sizeSetting(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    const std::string_view value(text);
    std::size_t digits = 0;
    while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits])))
        ++digits;
    if (digits == 0 || digits > 18) return fallback;
    const std::uint64_t number =
        std::strtoull(std::string(value.substr(0, digits)).c_str(), nullptr, 10);
    const std::string_view suffix = value.substr(digits);
    if (suffix.empty()) return number;
    if (suffix == "KB" || suffix == "Kb" || suffix == "kb") return number * 1024;
    if (suffix == "MB" || suffix == "Mb" || suffix == "mb") return number * 1024 * 1024;
    return fallback;
}

}  // namespace

// Read once, as OpenCV reads its settings once per process.
PixelLimits openCvPixelLimits() {
    static const PixelLimits limits{sizeSetting("OPENCV_IO_MAX_IMAGE_WIDTH", kDefaultMaxSide),
                                    sizeSetting("OPENCV_IO_MAX_IMAGE_HEIGHT", kDefaultMaxSide),
                                    sizeSetting("OPENCV_IO_MAX_IMAGE_PIXELS", kDefaultMaxPixels)};
    return limits;
}

std::optional<std::string> pixelLimitRefusal(ImageSize size) {
    if (size.width <= 0 || size.height <= 0)
        return "the image has no pixels (" + std::to_string(size.width) + " x " +
               std::to_string(size.height) + ")";
    const PixelLimits limits = openCvPixelLimits();
    const auto width = static_cast<std::uint64_t>(size.width);
    const auto height = static_cast<std::uint64_t>(size.height);
    const std::string dimensions = std::to_string(width) + " x " + std::to_string(height);
    if (width > limits.maxWidth)
        return "the image is " + dimensions + " pixels, wider than the decoder's limit of " +
               std::to_string(limits.maxWidth) + " columns";
    if (height > limits.maxHeight)
        return "the image is " + dimensions + " pixels, taller than the decoder's limit of " +
               std::to_string(limits.maxHeight) + " rows";
    if (width * height > limits.maxPixels)
        return "the image is " + dimensions + " = " + std::to_string(width * height) +
               " pixels, more than the decoder's limit of " + std::to_string(limits.maxPixels);
    return std::nullopt;
}

std::uint64_t bmpFileBytes(ImageSize size) {
    return protocol::resultBmpFileBytes(static_cast<std::uint64_t>(size.width),
                                        static_cast<std::uint64_t>(size.height));
}

bool bmpCanHold(ImageSize size) {
    return size.width >= 0 && size.height >= 0 &&
           bmpFileBytes(size) <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

std::optional<std::string> resultSizeRefusal(ImageSize size) {
    if (bmpCanHold(size)) return std::nullopt;
    return "the image is " + std::to_string(size.width) + " x " + std::to_string(size.height) +
           " pixels: its result would be a BMP file of " + std::to_string(bmpFileBytes(size)) +
           " bytes, more than the format's limit of " +
           std::to_string(std::numeric_limits<std::int32_t>::max()) + " bytes";
}

}  // namespace analogy
