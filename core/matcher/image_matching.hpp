// Matching straight from an image in memory, band by band, with no plane of
// the whole image in between. Each worker converts its band's rows (and the
// row above and below the band) to luminance in a scratch of its own, matches
// them row by row, and hands each row of ranges over at once, while it is
// still in the processor's cache. Against converting the whole image, then
// matching the whole plane, then reading the ranges again, this saves two
// passes over memory and the two image-sized buffers, whose first touch
// costs as much as the matching where memory comes fresh from the system.
// The ranges are those of toContourRanges on the image's luminance plane.
#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "contour_range.hpp"
#include "pattern_bank.hpp"
#include "range_kernel.hpp"

namespace analogy {

// How the samples of a three-channel image are ordered.
enum class SampleOrder { Bgr, Rgb };

// Receives row i's ranges (width of the image). Called from worker threads,
// at most once per row, rows in no set order and possibly at the same time
// for different rows; the ranges are valid during the call only.
using RangeRowSink = std::function<void(int i, const ContourRange* ranges)>;

// Matches `image` (8-bit, one channel: its luminance as it stands; three:
// luminance by OpenCV's grey conversion in the given order) with the border
// `size` (>= 1), and hands every row of ranges to `sink`, border rows (all
// 0) included. `workers` 0 runs on OpenCV's own threads, as many as it uses;
// 1..kMaxWorkers on that many threads of this call (the caller's among
// them). Throws std::invalid_argument for another image type, a border below
// 1 or a count of workers out of range. Returns once every row is handed over.
void matchImageRows(const cv::Mat& image, SampleOrder order, int size, const PatternBank& bank,
                    RangeKernel kernel, int workers, const RangeRowSink& sink);

}  // namespace analogy
