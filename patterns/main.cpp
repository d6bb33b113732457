// contour_patterns: one result image per grey-level pattern, the query image
// in its own colours with that pattern's contour pixels painted red, each
// announced by a marker file.
#include <array>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "analogy_core.hpp"
#include "painted_pixels.hpp"
#include "pattern_painter.hpp"

using namespace analogy;

int main() {
    constexpr int size = 2;
    const std::string ResultFolder = "Result Contour detection ALL Levels Without Masque";

    std::array<std::string, NumberOfPatterns> IMAGE_RESULT;
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
        IMAGE_RESULT[PatternNumber] =
            resultPath(ResultFolder, "HRB" + std::to_string(PatternNumber + 1) + ".bmp");

    std::fputs(" Contour detection using Image Analogy applied to the query image LRB \n", stdout);
    std::fputs("14 patterns are used and 14 images (HRB1, HRB2, ..., HRB14) will be computed \n",
               stdout);
    std::fputs("each one for the associated pattern \n", stdout);

    quietOpenCV();
    RunReport report("contour_patterns");

    const auto QUERY_IMAGE = acceptRequest(report, ResultFolder);
    if (!QUERY_IMAGE) return report.exitStatus();
    auto query = loadCompactQuery(report, *QUERY_IMAGE);
    if (!query) return report.exitStatus();

    // All 14 patterns are matched at once; the contour range of a pixel says
    // which patterns paint it. The ranges take over the luminance plane's
    // memory, and once the few painted pixels are stored apart, the plane
    // goes.
    const PatternBank bank = initPatternBank();
    std::optional<patterns::PaintedPixels> painted;
    try {
        Plane<ContourRange> ranges = toContourRanges(std::move(query->luminance), size, bank);
        painted.emplace(query->srcL, ranges);
    } catch (const std::bad_alloc&) {
        report.fail("not enough memory to match '" + *QUERY_IMAGE + "'");
        return report.exitStatus();
    }

    // Each pattern's image is the first load with that pattern's contour
    // pixels red: the painter repaints only the pixels that differ from the
    // pattern painted before, so the file is never decoded again. (Saving on
    // other threads with a second canvas measured slower on two busy cores
    // and costs a full image of memory, so images are saved one by one.)
    cv::Mat& srcL = query->srcL;
    patterns::PatternPainter painter(srcL, *painted);
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber) {
        painter.paint(PatternNumber);
        saveThenMark(report, IMAGE_RESULT[PatternNumber], srcL,
                     "pass" + std::to_string(PatternNumber + 1));
    }
    return report.exitStatus();
}
