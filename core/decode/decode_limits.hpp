// The limits that keep a hostile file from costing unbounded memory or time
// before it is decoded: OpenCV's own pixel limits, which the row decoders
// apply the same way, the number of scans a progressive JPEG may have, and
// the size of the BMP file that a result would need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace analogy {

struct ImageSize {
    int width = 0;
    int height = 0;
};

// cv::imread's limits on an image's header: at most 2^20 columns, 2^20 rows
// and 2^30 pixels, each replaced by the environment variable that OpenCV
// reads (OPENCV_IO_MAX_IMAGE_WIDTH, ..._HEIGHT, ..._PIXELS) when it is set,
// read once per process as OpenCV reads them.
struct PixelLimits {
    std::uint64_t maxWidth;
    std::uint64_t maxHeight;
    std::uint64_t maxPixels;
};
PixelLimits openCvPixelLimits();

// Why cv::imread would refuse an image of this size, or nothing when it is
// within the limits.
std::optional<std::string> pixelLimitRefusal(ImageSize size);

// A JPEG with more scans than this is refused before decoding finishes: each
// scan of a progressive file makes the decoder pass over the whole
// coefficient buffer again, so a small file of repeated scans costs hours.
// libjpeg-turbo's own fuzzing stops at the same count.
constexpr int kMaxJpegScans = 500;

// The number of bytes of a 24-bit BMP of this size: 54 header bytes and rows
// padded to four bytes.
std::uint64_t bmpFileBytes(ImageSize size);

// True when a 24-bit BMP of this size can be written: its file size must fit
// the format's 32-bit size field, which OpenCV's encoder reads as signed.
bool bmpCanHold(ImageSize size);

// Why no result BMP of this size can be written, or nothing when it can.
std::optional<std::string> resultSizeRefusal(ImageSize size);

}  // namespace analogy
