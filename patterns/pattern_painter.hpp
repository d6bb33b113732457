// Painting the result image of one pattern after another on a canvas. Each
// result image must be the query image with that pattern's contour pixels red
// and nothing else changed. Instead of restoring the whole canvas from a full
// unpainted copy before every pattern, the painter touches only the pixels
// whose colour differs between the pattern the canvas shows and the next:
// it paints the new pattern's pixels and gives the others their original
// colour back from the painted-pixel store.
#pragma once

#include <opencv2/core.hpp>

#include "painted_pixels.hpp"

namespace patterns {

class PatternPainter {
public:
    // `canvas` (8-bit, three channels) holds the unpainted query image, the
    // one `pixels` was built from; both must outlive the painter. Several
    // painters may share one store, each with its own canvas.
    PatternPainter(cv::Mat& canvas, const PaintedPixels& pixels);

    // Afterwards the canvas is the unpainted image with the contour pixels of
    // PatternNumber painted red, whichever pattern it showed before.
    void paint(int PatternNumber);

private:
    cv::Mat& canvas_;
    const PaintedPixels& pixels_;
    int shown_ = -1;  // the pattern painted on the canvas, -1 for none
};

}  // namespace patterns
