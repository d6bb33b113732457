// The pixels that some pattern paints, kept apart from the image: where they
// are (one bit per pixel), their contour ranges and their original colours,
// the last two in scan order. Usually a small share of the image, so the
// program can drop the full plane of ranges and still repaint any canvas
// from one pattern's image to another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "contour_range.hpp"
#include "plane.hpp"

namespace patterns {

class PaintedPixels {
public:
    // `unpainted` (8-bit, three channels) and `ranges` have the same size.
    // Throws std::bad_alloc when the store cannot be allocated.
    PaintedPixels(const cv::Mat& unpainted, const analogy::Plane<analogy::ContourRange>& ranges);

    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Calls visit(j, range, original colour) for every stored pixel of row i,
    // left to right.
    template <typename Visit>
    void forEachInRow(int i, Visit&& visit) const {
        std::size_t k = rowStart_[i];
        const std::uint64_t* words = where_.data() + static_cast<std::size_t>(i) * wordsPerRow_;
        for (int w = 0; w < wordsPerRow_; ++w)
            for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1, ++k)
                visit(64 * w + countTrailingZeros(bits), ranges_[k], originals_[k]);
    }

private:
    static int countTrailingZeros(std::uint64_t bits);

    int rows_ = 0;
    int cols_ = 0;
    int wordsPerRow_ = 0;
    std::vector<std::uint64_t> where_;          // bit j % 64 of word j / 64: pixel j stored
    std::vector<std::size_t> rowStart_;         // index of each row's first stored pixel
    std::vector<analogy::ContourRange> ranges_;
    std::vector<cv::Vec3b> originals_;
};

}  // namespace patterns
