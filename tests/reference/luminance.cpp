// The luminance plane comes from OpenCV's own BGR-to-grey conversion so that
// grey values round exactly as the library rounds them for 8-bit images.
#include "luminance.hpp"

#include <new>

#include <opencv2/imgproc.hpp>

namespace analogy {

cv::Mat loadColourImage(const std::string& path) {
    try {
        const auto opened = openImageFile(path);
        if (!opened) return {};
        return decodeColourImage(*opened);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

Plane<int> luminancePlane(const cv::Mat& srcL) {
    cv::Mat srcGL;
    cv::cvtColor(srcL, srcGL, cv::COLOR_BGR2GRAY);
    Plane<int> TabL_Y(srcL.rows, srcL.cols);
    for (int i = 0; i < srcL.rows; ++i) {
        const auto* grey = srcGL.ptr<unsigned char>(i);
        for (int j = 0; j < srcL.cols; ++j) TabL_Y[i][j] = grey[j];
    }
    return TabL_Y;
}

std::optional<QueryImage> loadLuminance(const std::string& QUERY_IMAGE) {
    return loadQueryImage(QUERY_IMAGE, &QueryImage::TabL_Y, luminancePlane);
}

}  // namespace analogy
