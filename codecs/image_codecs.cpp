// Temporary: calls imgcodecs directly until the module is in place.
#include "image_codecs.hpp"

#include <opencv2/imgcodecs.hpp>

namespace codecs {

cv::Mat readImage(const std::string& path, int flags) { return cv::imread(path, flags); }

cv::Mat decodeImage(std::span<const unsigned char> bytes, int flags) {
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<unsigned char*>(bytes.data()));
    return cv::imdecode(raw, flags);
}

bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<unsigned char>& encoded,
                 const std::vector<int>& params) {
    return cv::imencode(extension, image, encoded, params);
}

bool haveImageReader(const std::string& path) { return cv::haveImageReader(path); }
void ensureLoaded() {}
bool isLoaded() { return true; }

}  // namespace codecs
