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
    cv::Mat (*read)(const std::string& path, int flags);
    cv::Mat (*decode)(const cv::Mat& bytes, int flags);
    bool (*encode)(const std::string& extension, const cv::Mat& image,
                   std::vector<unsigned char>& encoded, const std::vector<int>& params);
    bool (*haveReader)(const std::string& path);
};

}  // namespace codecs

// The module's identity, a string read before any of its code is called,
// so that a module of another build (whose table may differ) is refused
// without running it; and its one entry point.
#define CONTOUR_CODECS_IDENTITY_SYMBOL "contour_codec_identity"
#define CONTOUR_CODECS_ENTRY "contour_codec_functions"
extern "C" const char contour_codec_identity[];
extern "C" const codecs::CodecFunctions* contour_codec_functions();
