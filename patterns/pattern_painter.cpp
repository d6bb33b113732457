// See pattern_painter.hpp. Rows are independent, so bands of them are
// repainted in parallel.
#include "pattern_painter.hpp"

#include "template_matcher.hpp"

namespace patterns {

PatternPainter::PatternPainter(cv::Mat& canvas, const PaintedPixels& pixels)
    : canvas_(canvas), pixels_(pixels) {}

// Changes only the pixels where the shown and the new pattern differ; those in both or in neither
// keep their colour.
void PatternPainter::paint(int PatternNumber) {
    const int shown = shown_;
    cv::parallel_for_(cv::Range(0, pixels_.rows()), [&](const cv::Range& band) {
        for (int i = band.start; i < band.end; ++i) {
            cv::Vec3b* row = canvas_.ptr<cv::Vec3b>(i);
            pixels_.forEachInRow(i, [&](int j, analogy::ContourRange range, cv::Vec3b original) {
                const bool isPainted = analogy::isContourOf(range, PatternNumber);
                // A negative value means no pattern is shown yet, so nothing needs restoring.
                const bool wasShown = shown >= 0 && analogy::isContourOf(range, shown);
                if (isPainted && !wasShown)
                    analogy::markContourPixel(canvas_, i, j);
                else if (!isPainted && wasShown)
                    row[j] = original;
            });
        }
    });
    // Updated only after all bands are done, since the next call works out its differences from
    // it.
    shown_ = PatternNumber;
}

}  // namespace patterns
