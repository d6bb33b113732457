// What the codec module gives its loader: one table of functions, reached
// through one exported C symbol. The module and its loader are built from
// the same sources at the same time; the identity string, the same in both
// only when they come from the same build tree, makes a module of another
// build (left over, installed elsewhere, put in its place) refuse to serve
// instead of misbehaving.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace codecs {

struct CodecFunctions {
    const char* identity;
    cv::Mat (*read)(const std::string& path, int flags);
    cv::Mat (*decode)(const cv::Mat& bytes, int flags);
    bool (*encode)(const std::string& extension, const cv::Mat& image,
                   std::vector<unsigned char>& encoded, const std::vector<int>& params);
    bool (*haveReader)(const std::string& path);
};

}  // namespace codecs

// The module's one entry point.
#define CONTOUR_CODECS_ENTRY "contour_codec_functions"
extern "C" const codecs::CodecFunctions* contour_codec_functions();
