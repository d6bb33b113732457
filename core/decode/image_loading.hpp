// Choosing, by a file's content, whether it is decoded row by row or by
// cv::imread, and loading a whole image through that choice. Either way the
// image is the one cv::imread(path, IMREAD_COLOR) gives: the row decoders
// take only files for which they give the same bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "row_decoder.hpp"

namespace analogy {

enum class DecodeRoute {
    Rows,     // a row decoder takes the file
    OpenCv,   // cv::imread decodes it, as it always has
    Refused,  // beyond one of the limits of decode_limits.hpp: nothing decodes it
};

struct DecoderChoice {
    DecodeRoute route = DecodeRoute::OpenCv;
    std::unique_ptr<RowDecoder> rows;  // set for DecodeRoute::Rows
    std::optional<ImageSize> header;   // when the header could be read
    std::string reason;                // why not rows; the refusal for Refused
};

// Reads the file's signature and, for PNG and JPEG, its header, and decides.
// A JPEG bound for cv::imread has its scans counted first.
DecoderChoice chooseDecoder(const std::string& path);

// Why no result of this image could be written, or nothing when one can:
// the decoder's refusal, or a result BMP too large for its format, judged
// from the header alone. Files whose header only cv::imread reads are not
// judged here.
std::optional<std::string> earlyRefusal(const DecoderChoice& choice);

struct LoadedImage {
    cv::Mat bgr;        // 8-bit, three channels; empty when nothing was loaded
    std::string error;  // why not, when known
    bool refusedByLimit = false;  // for a limit of decode_limits.hpp, not a broken file
};

// Reads every row of `decoder` into one image.
LoadedImage readAllRows(RowDecoder& decoder);

// Loads the image at `path` through chooseDecoder's route: the whole image
// as cv::imread(path, IMREAD_COLOR) gives it, or nothing where it gives
// nothing (or throws), or nothing for a file refused by a limit. A file that
// a row decoder took but then failed to decode is decoded again by
// cv::imread, so that a file judged more strictly by libspng or libjpeg than
// by OpenCV's decoders still loads as it always did.
LoadedImage loadImage(const std::string& path);

// cv::imread(path, IMREAD_COLOR) with its exceptions turned into an error.
LoadedImage loadWithOpenCv(const std::string& path);

}  // namespace analogy
