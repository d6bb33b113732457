// Painting the result image of one pattern after another on a single canvas.
// Each result image must be the query image with that pattern's contour
// pixels red and nothing else changed. Instead of restoring the whole canvas
// from a second full copy before every pattern, the painter keeps the
// original colours of just the pixels that some pattern paints and, for each
// pattern, paints its pixels and restores those of the pattern shown before.
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "contour_range.hpp"
#include "plane.hpp"

namespace patterns {

class PatternPainter {
public:
    // `canvas` (8-bit, three channels) holds the unpainted query image and
    // `ranges` its contour ranges, of the same size; both must outlive the
    // painter. Throws std::bad_alloc when the colours cannot be kept.
    PatternPainter(cv::Mat& canvas, const analogy::Plane<analogy::ContourRange>& ranges);

    // Afterwards the canvas is the unpainted image with the contour pixels of
    // PatternNumber painted red, whichever pattern it showed before.
    void paint(int PatternNumber);

private:
    cv::Mat& canvas_;
    const analogy::Plane<analogy::ContourRange>& ranges_;
    std::vector<cv::Vec3b> originals_;  // of every pixel with a non-empty range, in scan order
    int shown_ = -1;                    // the pattern painted on the canvas, -1 for none
};

}  // namespace patterns
