// Upload check and storage of the query image.
#include "query_image.hpp"

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "atomic_file.hpp"
#include "image_codecs.hpp"
#include "image_header.hpp"

namespace viewer {
namespace {

cv::Mat decodeColour(std::string_view bytes) {
    if (bytes.empty()) return {};
    try {
        return codecs::decodeImage({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                                   cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};  // OpenCV throws for some malformed or oversized inputs
    }
}

std::string tooManyPixels() {
    return "The image has too many pixels (at most " + std::to_string(kMaxQueryPixels / 1'000'000) +
           " million).";
}

QueryCheck checkAndStoreDecodable(std::string_view bytes, const std::filesystem::path& destination);

}  // namespace

QueryCheck checkAndStoreQuery(std::string_view bytes, const std::filesystem::path& destination) {
    try {
        return checkAndStoreDecodable(bytes, destination);
    } catch (const codecs::ModuleUnavailable& unavailable) {
        QueryCheck check;
        check.error = "The server cannot read images: ";
        check.error += unavailable.what();
        return check;
    }
}

namespace {

QueryCheck checkAndStoreDecodable(std::string_view bytes, const std::filesystem::path& destination) {
    QueryCheck check;
    const auto declared = readImageSize(bytes);
    if (!declared) {
        check.error = "The file is not an image (PNG, JPEG, BMP, WebP or TIFF).";
        return check;
    }
    if (declared->width * declared->height > kMaxQueryPixels) {
        check.error = tooManyPixels();
        return check;
    }
    const cv::Mat image = decodeColour(bytes);
    if (image.empty()) {
        check.error = "The file is not an image that can be read; it may be damaged.";
        return check;
    }
    if (static_cast<long long>(image.rows) * image.cols > kMaxQueryPixels) {
        check.error = tooManyPixels();
        return check;
    }
    std::vector<unsigned char> png;
    if (!codecs::encodeImage(".png", image, png)) {
        check.error = "The image could not be converted for the run.";
        return check;
    }
    if (!contour::writeFileAtomically(destination, png)) {
        check.error = "The image could not be stored in the working directory.";
        return check;
    }
    check.ok = true;
    check.width = image.cols;
    check.height = image.rows;
    return check;
}

}  // namespace

}  // namespace viewer
