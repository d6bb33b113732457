// See pattern_painter.hpp. Rows are walked sixteen pixels at a time with the
// bit masks of range_bits.hpp: only pixels whose colour changes from the
// pattern shown to the next one are touched, and the position of a pixel's
// kept colour is its rank among the non-empty ranges, counted with popcount.
// Each row knows where its kept colours start, so bands of rows are painted
// in parallel.
#include "pattern_painter.hpp"

#include <bit>
#include <cstdint>

#include "range_bits.hpp"
#include "template_matcher.hpp"

namespace patterns {
namespace {

using analogy::ContourRange;

// Lowest-numbered bits below bit b.
std::uint32_t bitsBelow(std::uint32_t bits, int b) { return bits & ((1u << b) - 1u); }

std::size_t nonEmptyInRow(const ContourRange* rangeRow, int Width) {
    std::size_t count = 0;
    int j = 0;
    for (; j + kRangeBlock <= Width; j += kRangeBlock)
        count += static_cast<std::size_t>(std::popcount(nonEmptyBits(rangeRow + j)));
    for (; j < Width; ++j) count += rangeRow[j] != 0;
    return count;
}

template <typename Body>
void forRowBands(int rows, Body&& body) {
    cv::parallel_for_(cv::Range(0, rows), [&body](const cv::Range& band) {
        for (int i = band.start; i < band.end; ++i) body(i);
    });
}

}  // namespace

PatternPainter::PatternPainter(cv::Mat& canvas,
                               const analogy::Plane<analogy::ContourRange>& ranges)
    : canvas_(canvas), ranges_(ranges), rowStart_(static_cast<std::size_t>(canvas.rows) + 1, 0) {
    const int Width = canvas_.cols;
    forRowBands(canvas_.rows, [this, Width](int i) { rowStart_[i + 1] = nonEmptyInRow(ranges_[i], Width); });
    for (int i = 0; i < canvas_.rows; ++i) rowStart_[i + 1] += rowStart_[i];
    originals_.resize(rowStart_.back());
    forRowBands(canvas_.rows, [this, Width](int i) {
        const ContourRange* rangeRow = ranges_[i];
        const cv::Vec3b* row = canvas_.ptr<cv::Vec3b>(i);
        std::size_t original = rowStart_[i];
        int j = 0;
        for (; j + kRangeBlock <= Width; j += kRangeBlock)
            for (std::uint32_t bits = nonEmptyBits(rangeRow + j); bits != 0; bits &= bits - 1)
                originals_[original++] = row[j + std::countr_zero(bits)];
        for (; j < Width; ++j)
            if (rangeRow[j] != 0) originals_[original++] = row[j];
    });
}

void PatternPainter::paint(int PatternNumber) {
    forRowBands(canvas_.rows, [this, PatternNumber](int i) { paintRow(i, PatternNumber); });
    shown_ = PatternNumber;
}

void PatternPainter::paintRow(int i, int PatternNumber) {
    const int Width = canvas_.cols;
    const ContourRange* rangeRow = ranges_[i];
    cv::Vec3b* row = canvas_.ptr<cv::Vec3b>(i);
    std::size_t original = rowStart_[i];  // kept colour of the next non-empty range
    int j = 0;
    for (; j + kRangeBlock <= Width; j += kRangeBlock) {
        const std::uint32_t nonEmpty = nonEmptyBits(rangeRow + j);
        if (nonEmpty == 0) continue;
        const std::uint32_t painted = memberBits(rangeRow + j, PatternNumber);
        const std::uint32_t shown = memberBits(rangeRow + j, shown_);
        for (std::uint32_t change = painted ^ shown; change != 0; change &= change - 1) {
            const int b = std::countr_zero(change);
            if (painted & (1u << b))
                analogy::markContourPixel(canvas_, i, j + b);
            else
                row[j + b] = originals_[original + std::popcount(bitsBelow(nonEmpty, b))];
        }
        original += static_cast<std::size_t>(std::popcount(nonEmpty));
    }
    for (; j < Width; ++j) {
        const ContourRange range = rangeRow[j];
        if (range == 0) continue;
        const bool isPainted = analogy::isContourOf(range, PatternNumber);
        const bool wasShown = shown_ >= 0 && analogy::isContourOf(range, shown_);
        if (isPainted && !wasShown)
            analogy::markContourPixel(canvas_, i, j);
        else if (!isPainted && wasShown)
            row[j] = originals_[original];
        ++original;
    }
}

}  // namespace patterns
