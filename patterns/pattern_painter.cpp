// See pattern_painter.hpp. Most pixels of a photograph are no contour pixel
// of any pattern (range 0), so the scans skip eight such pixels at a time.
#include "pattern_painter.hpp"

#include <cstdint>
#include <cstring>

#include "template_matcher.hpp"

namespace patterns {
namespace {

using analogy::ContourRange;

// True when the eight ranges from `ranges` on are all 0.
bool eightEmpty(const ContourRange* ranges) {
    std::uint64_t word;
    std::memcpy(&word, ranges, sizeof word);
    return word == 0;
}

// Calls visit(j) for every column of the row whose range is not 0, in order.
template <typename Visit>
void forEachNonEmpty(const ContourRange* ranges, int Width, Visit&& visit) {
    int j = 0;
    while (j < Width) {
        if (j + 8 <= Width && eightEmpty(ranges + j)) {
            j += 8;
            continue;
        }
        if (ranges[j] != 0) visit(j);
        ++j;
    }
}

}  // namespace

PatternPainter::PatternPainter(cv::Mat& canvas,
                               const analogy::Plane<analogy::ContourRange>& ranges)
    : canvas_(canvas), ranges_(ranges) {
    std::size_t count = 0;
    for (int i = 0; i < canvas_.rows; ++i)
        forEachNonEmpty(ranges_[i], canvas_.cols, [&count](int) { ++count; });
    originals_.reserve(count);
    for (int i = 0; i < canvas_.rows; ++i) {
        const cv::Vec3b* row = canvas_.ptr<cv::Vec3b>(i);
        forEachNonEmpty(ranges_[i], canvas_.cols,
                        [this, row](int j) { originals_.push_back(row[j]); });
    }
}

void PatternPainter::paint(int PatternNumber) {
    std::size_t original = 0;
    for (int i = 0; i < canvas_.rows; ++i) {
        cv::Vec3b* row = canvas_.ptr<cv::Vec3b>(i);
        const ContourRange* rangeRow = ranges_[i];
        forEachNonEmpty(rangeRow, canvas_.cols, [&](int j) {
            const ContourRange range = rangeRow[j];
            if (analogy::isContourOf(range, PatternNumber))
                analogy::markContourPixel(canvas_, i, j);
            else if (shown_ >= 0 && analogy::isContourOf(range, shown_))
                row[j] = originals_[original];
            ++original;
        });
    }
    shown_ = PatternNumber;
}

}  // namespace patterns
