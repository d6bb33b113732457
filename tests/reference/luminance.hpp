// Loading the query image in colour and building its luminance plane TabL_Y,
// the only view of the image that the matcher compares with the pattern bank.
#pragma once

#include <new>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "opened_image.hpp"
#include "plane.hpp"

namespace analogy {

struct QueryImage {
    cv::Mat srcL;           // 8-bit, three channels, blue-green-red, row 0 on top
    int Width = 0;
    int Height = 0;
    Plane<int> TabL_Y;      // grey value 0..255 of every pixel
};

// Loads QUERY_IMAGE in colour (grey files are expanded, alpha dropped, deeper
// samples reduced to 8 bits) and converts it with the BT.601 luma weights.
// Returns nothing when the path names no image that can be decoded, including
// images larger than the decoder accepts or than memory allows, paths that
// name no regular file (a FIFO, a device), and paths of PATH_MAX bytes or
// more.
std::optional<QueryImage> loadLuminance(const std::string& QUERY_IMAGE);

// Loads an image in colour exactly as loadLuminance does, without the plane.
// Returns an empty Mat on any failure of the file (decodeColourImage).
cv::Mat loadColourImage(const std::string& path);

// The luminance plane of an 8-bit three-channel image.
Plane<int> luminancePlane(const cv::Mat& srcL);

// The load shared by the query types: the colour image, its size, and the
// plane that `planeOf` makes of it stored in `plane`. Nothing when the image
// cannot be loaded or the plane cannot be made (memory, conversion).
template <typename Query, typename PlaneType, typename PlaneOf>
std::optional<Query> loadQueryImage(const std::string& QUERY_IMAGE, PlaneType Query::*plane,
                                    PlaneOf planeOf) {
    Query query;
    query.srcL = loadColourImage(QUERY_IMAGE);
    if (query.srcL.empty()) return std::nullopt;
    query.Width = query.srcL.cols;
    query.Height = query.srcL.rows;
    try {
        query.*plane = planeOf(query.srcL);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    return query;
}

}  // namespace analogy
