// Upload check and storage of the query image.
#include "query_image.hpp"

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "atomic_file.hpp"
#include "image_header.hpp"

namespace viewer {
namespace {

cv::Mat decodeColour(std::string_view bytes) {
    if (bytes.empty()) return {};
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1,
                      const_cast<char*>(bytes.data()));
    try {
        return cv::imdecode(raw, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};  // OpenCV throws for some malformed or oversized inputs
    }
}

std::string tooManyPixels() {
    return "The image has too many pixels (at most " + std::to_string(kMaxQueryPixels / 1'000'000) +
           " million).";
}

}  // namespace

QueryCheck checkAndStoreQuery(std::string_view bytes, const std::filesystem::path& destination) {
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
    std::vector<uchar> png;
    if (!cv::imencode(".png", image, png)) {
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

}  // namespace viewer
