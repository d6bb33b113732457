// The codec module: the one piece of the project that links OpenCV's image
// codecs. Processes load it on demand (see image_codecs.cpp), so that only
// runs which need a codec pay for the libraries behind it.
#include "codec_module.hpp"

#include <opencv2/imgcodecs.hpp>

namespace {

cv::Mat read(const std::string& path, int flags) { return cv::imread(path, flags); }

cv::Mat decode(const cv::Mat& bytes, int flags) { return cv::imdecode(bytes, flags); }

bool encode(const std::string& extension, const cv::Mat& image, std::vector<unsigned char>& encoded,
            const std::vector<int>& params) {
    return cv::imencode(extension, image, encoded, params);
}

bool haveReader(const std::string& path) { return cv::haveImageReader(path); }

const codecs::CodecFunctions kFunctions{read, decode, encode, haveReader};

}  // namespace

extern "C" __attribute__((visibility("default"))) const char contour_codec_identity[] =
    CONTOUR_CODECS_IDENTITY;

extern "C" __attribute__((visibility("default"))) const codecs::CodecFunctions* contour_codec_functions() {
    return &kFunctions;
}
