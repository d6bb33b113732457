// The rows of an image that is already decoded whole (by cv::imread, for the
// files that no row decoder takes), given as a row decoder gives them, so
// that both kinds of file go through the same row pipeline.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "row_decoder.hpp"

namespace analogy {

class MatRows final : public RowDecoder {
public:
    // `bgr`: 8-bit, three channels; `warning`: what its decoder said of it.
    explicit MatRows(cv::Mat bgr, std::string warning = {})
        : image_(std::move(bgr)), warning_(std::move(warning)) {}

    ImageSize header() const override { return {image_.cols, image_.rows}; }
    bool nextRow(std::span<std::uint8_t> bgr) override {
        if (next_ >= image_.rows) return false;
        std::memcpy(bgr.data(), image_.ptr<std::uint8_t>(next_++),
                    static_cast<std::size_t>(image_.cols) * 3);
        return true;
    }
    const std::string& error() const override { return error_; }
    std::string warning() const override { return warning_; }
    bool refusedByLimit() const override { return false; }

private:
    cv::Mat image_;
    std::string warning_;
    int next_ = 0;
    std::string error_;
};

}  // namespace analogy
