// Same conversion call as luminancePlane, so the grey values round alike.
#include "compact_luminance.hpp"

#include <new>

#include <opencv2/imgproc.hpp>

#include "luminance.hpp"

namespace analogy {

Plane<std::uint8_t> compactLuminancePlane(const cv::Mat& srcL) {
    Plane<std::uint8_t> luminance(srcL.rows, srcL.cols);
    if (luminance.data() == nullptr) return luminance;  // an empty image
    // A header over the plane's buffer: cvtColor writes into it in place
    // because the size and type already match.
    cv::Mat grey(srcL.rows, srcL.cols, CV_8UC1, luminance.data());
    cv::cvtColor(srcL, grey, cv::COLOR_BGR2GRAY);
    CV_Assert(grey.data == luminance.data());
    return luminance;
}

std::optional<CompactQuery> loadCompactLuminance(const std::string& QUERY_IMAGE) {
    CompactQuery query;
    query.srcL = loadColourImage(QUERY_IMAGE);
    if (query.srcL.empty()) return std::nullopt;
    query.Width = query.srcL.cols;
    query.Height = query.srcL.rows;
    try {
        query.luminance = compactLuminancePlane(query.srcL);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    return query;
}

}  // namespace analogy
