// Upload check and storage of the query image.
#include "query_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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

// Writes to a temporary name first and renames, so a reader never sees half
// a file. The temporary file is created exclusively under a fresh name
// (mkstemp), so nothing that stands in the directory, a link least of all, is
// ever written through; the rename replaces whatever holds the final name.
bool writeWhole(const std::filesystem::path& destination, const std::vector<uchar>& bytes) {
    std::string pattern =
        (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::fchmod(fd, 0644) == 0;
    const unsigned char* data = bytes.data();
    std::size_t left = bytes.size();
    while (written && left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) {
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    written = ::close(fd) == 0 && written;
    if (written && ::rename(pattern.c_str(), destination.c_str()) == 0) return true;
    ::unlink(pattern.c_str());
    return false;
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
    if (!writeWhole(destination, png)) {
        check.error = "The image could not be stored in the working directory.";
        return check;
    }
    check.ok = true;
    check.width = image.cols;
    check.height = image.rows;
    return check;
}

}  // namespace viewer
