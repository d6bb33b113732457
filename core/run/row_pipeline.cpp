// One pass from the decoder to every result, a row at a time.
#include "row_pipeline.hpp"

#include <array>

#include <opencv2/imgproc.hpp>

#include "fast_matcher.hpp"

namespace analogy {

namespace {

// The rows the pipeline holds, reused for the whole image.
struct RowWindows {
    explicit RowWindows(int Width)
        : bgr{std::vector<std::uint8_t>(static_cast<std::size_t>(Width) * 3),
              std::vector<std::uint8_t>(static_cast<std::size_t>(Width) * 3)},
          luminance{std::vector<std::uint8_t>(static_cast<std::size_t>(Width)),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(Width)),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(Width))},
          ranges(static_cast<std::size_t>(Width)) {}

    std::vector<std::uint8_t>& colour(int i) { return bgr[static_cast<std::size_t>(i % 2)]; }
    std::uint8_t* grey(int i) { return luminance[static_cast<std::size_t>(i % 3)].data(); }

    std::array<std::vector<std::uint8_t>, 2> bgr;        // rows i and i + 1
    std::array<std::vector<std::uint8_t>, 3> luminance;  // rows i - 1, i, i + 1
    std::vector<ContourRange> ranges;                    // row i
};

// The same conversion as the whole-plane compactLuminancePlane: cvtColor
// works pixel by pixel, so one row at a time gives the same grey values.
void convertRow(int Width, std::vector<std::uint8_t>& bgr, std::uint8_t* grey) {
    const cv::Mat colour(1, Width, CV_8UC3, bgr.data());
    cv::Mat out(1, Width, CV_8UC1, grey);
    cv::cvtColor(colour, out, cv::COLOR_BGR2GRAY);
}

// Row i of every result, once rows i - 1..i + 1 are converted.
void makeRow(int i, ImageSize size, const RowMatching& matching,
             const std::vector<ResultRowMaker>& makers, RowWindows& rows,
             StreamedResults& results) {
    ContourRange* ranges = rows.ranges.data();
    if (hasInterior(size.height, size.width, matching.size) && i >= matching.size &&
        i < size.height - matching.size)
        matching.match(matching.thresholds, {rows.grey(i - 1), rows.grey(i), rows.grey(i + 1)},
                       ranges, size.width, matching.size);
    else
        clearRow(ranges, size.width);
    const std::uint8_t* query = rows.colour(i).data();
    for (std::size_t k = 0; k < makers.size(); ++k)
        if (results.writing(k)) makers[k](query, ranges, size.width, results.row(k, i));
    results.rowsDone(i);
}

}  // namespace

bool streamRows(RowDecoder& rows, const RowMatching& matching,
                const std::vector<ResultRowMaker>& makers, StreamedResults& results) {
    requireBorder(matching.size);
    const ImageSize size = rows.header();
    RowWindows window(size.width);
    for (int i = 0; i < size.height; ++i) {
        std::vector<std::uint8_t>& bgr = window.colour(i);
        if (!rows.nextRow(bgr)) return false;
        convertRow(size.width, bgr, window.grey(i));
        if (i >= 1) makeRow(i - 1, size, matching, makers, window, results);
    }
    if (size.height >= 1) makeRow(size.height - 1, size, matching, makers, window, results);
    return true;
}

}  // namespace analogy
