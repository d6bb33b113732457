// Small image files made for the upload and result tests: the hostile ones
// that once got past the viewer's checks or stalled it, and a tiled TIFF,
// which only a decoder reading from a file took. Each is a few hundred bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace hostile {

// One entry of a TIFF image directory holding a SHORT (type 3) or LONG
// (type 4) value.
struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t value;
};

// A little-endian TIFF with one directory of `entries`, followed by `data`.
// An entry whose value is kDataOffset points at `data`.
inline constexpr std::uint32_t kDataOffset = 0xFFFFFFFF;
std::string tiffFile(const std::vector<TiffEntry>& entries, const std::string& data);

// A 4 x 4 grey TIFF whose directory first declares `width` x `height` and
// then repeats both tags with 4 x 4.
std::string tiffWithRepeatedSizeTags(std::uint32_t width, std::uint32_t height);

// An uncompressed grey TIFF of one 16 x 16 tile holding `grey` (CV_8UC1,
// 16 x 16).
std::string tiledTiff(const cv::Mat& grey);

// A PNG of `image` whose header then declares `width` x `height`.
std::string pngDeclaring(const cv::Mat& image, std::uint32_t width, std::uint32_t height);

// A progressive JPEG of `image` whose last scan is repeated until it has
// `scans` scans.
std::string jpegWithScans(const cv::Mat& image, int scans);

// The number of start-of-scan markers in a JPEG, by walking its segments.
int countScans(const std::string& jpeg);

// The 54-byte header of a BMP in the layout the programs write (24 bits per
// pixel, uncompressed, pixels at offset 54) that declares `width` x `height`
// (a negative height: rows from the top) and a file of `declaredBytes`.
std::string bmpHeaderDeclaring(std::int32_t width, std::int32_t height, std::uint32_t declaredBytes);

}  // namespace hostile
