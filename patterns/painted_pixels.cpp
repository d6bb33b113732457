// Built in two parallel passes over the rows: count each row's painted
// pixels (so every row knows where its share starts), then fill the bits,
// ranges and colours.
#include "painted_pixels.hpp"

#include <bit>

#include "range_bits.hpp"

namespace patterns {
namespace {

using analogy::ContourRange;

// Calls body once for each row, with different rows possibly running at the same time, so a body
// may write only to what belongs to its own row.
template <typename Body>
void forRowBands(int rows, Body&& body) {
    cv::parallel_for_(cv::Range(0, rows), [&body](const cv::Range& band) {
        for (int i = band.start; i < band.end; ++i) body(i);
    });
}

// Bit j % 64 of words[j / 64] for every non-empty range of the row.
void markNonEmpty(const ContourRange* rangeRow, int Width, std::uint64_t* words) {
    // Whole blocks first, then the remaining pixels one by one, so no read goes past the row's
    // end. Pixel 70 sets bit 6 of word 1.
    int j = 0;
    for (; j + kRangeBlock <= Width; j += kRangeBlock)
        words[j / 64] |= std::uint64_t{nonEmptyBits(rangeRow + j)} << (j % 64);
    for (; j < Width; ++j)
        if (rangeRow[j] != 0) words[j / 64] |= std::uint64_t{1} << (j % 64);
}

}  // namespace

int PaintedPixels::countTrailingZeros(std::uint64_t bits) { return std::countr_zero(bits); }

// Rounds up to whole words: 130 columns take 3 words per row.
PaintedPixels::PaintedPixels(const cv::Mat& unpainted,
                             const analogy::Plane<analogy::ContourRange>& ranges)
    : rows_(unpainted.rows),
      cols_(unpainted.cols),
      wordsPerRow_((unpainted.cols + 63) / 64),
      where_(static_cast<std::size_t>(rows_) * wordsPerRow_, 0),
      rowStart_(static_cast<std::size_t>(rows_) + 1, 0) {
    static_assert(64 % kRangeBlock == 0, "a block of ranges must not straddle two words");
    forRowBands(rows_, [this, &ranges](int i) {
        std::uint64_t* words = where_.data() + static_cast<std::size_t>(i) * wordsPerRow_;
        markNonEmpty(ranges[i], cols_, words);
        std::size_t count = 0;
        for (int w = 0; w < wordsPerRow_; ++w) count += static_cast<std::size_t>(std::popcount(words[w]));
        // Stored one place further on, so that the running sum below turns counts into starts:
        // counts 3, 0, 2 become 0, 3, 3, 5. The last entry is the total.
        rowStart_[i + 1] = count;
    });
    for (int i = 0; i < rows_; ++i) rowStart_[i + 1] += rowStart_[i];
    ranges_.resize(rowStart_.back());
    originals_.resize(rowStart_.back());
    // Each row fills only the stretch from its own start to the next row's, so the bands never
    // write to the same element.
    forRowBands(rows_, [this, &ranges, &unpainted](int i) {
        const ContourRange* rangeRow = ranges[i];
        const cv::Vec3b* row = unpainted.ptr<cv::Vec3b>(i);
        std::size_t k = rowStart_[i];
        const std::uint64_t* words = where_.data() + static_cast<std::size_t>(i) * wordsPerRow_;
        // bits & (bits - 1) clears the lowest set bit, so the pixels come out left to right, the
        // order forEachInRow relies on.
        for (int w = 0; w < wordsPerRow_; ++w)
            for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1, ++k) {
                const int j = 64 * w + std::countr_zero(bits);
                ranges_[k] = rangeRow[j];
                originals_[k] = row[j];
            }
    });
}

}  // namespace patterns
