// contour_patterns: one result image per grey-level pattern, the query image
// in its own colours with that pattern's contour pixels painted red, each
// announced by a marker file.
#include <array>
#include <cstdio>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "analogy_core.hpp"
#include "ordered_saves.hpp"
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
    // pixels red: a painter repaints only the pixels that differ from the
    // pattern its canvas showed before, so the file is never decoded again.
    // Two canvases take turns, so that one is saved while the other is
    // painted and saved; the saves finish in any order, the markers are
    // created in order, each after its image. Without memory for a second
    // canvas, the one canvas is painted and saved pattern after pattern.
    std::vector<cv::Mat> canvases{query->srcL};
    try {
        canvases.push_back(query->srcL.clone());
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception&) {
    }
    std::vector<patterns::PatternPainter> painters;
    for (cv::Mat& canvas : canvases) painters.emplace_back(canvas, *painted);

    std::array<SavedImage, NumberOfPatterns> saved;
    std::vector<std::shared_future<void>> canvasInUse(canvases.size());
    patterns::OrderedSaves saves;
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber) {
        const std::size_t turn = static_cast<std::size_t>(PatternNumber) % canvases.size();
        if (canvasInUse[turn].valid()) canvasInUse[turn].wait();
        painters[turn].paint(PatternNumber);
        const cv::Mat& canvas = canvases[turn];
        canvasInUse[turn] = saves.submit(
            [&saved, &IMAGE_RESULT, &canvas, PatternNumber] {
                saved[PatternNumber] = saveImage(IMAGE_RESULT[PatternNumber], canvas);
            },
            [&saved, &report, PatternNumber] {
                reportThenMark(report, saved[PatternNumber],
                               "pass" + std::to_string(PatternNumber + 1));
            });
    }
    saves.waitForAll();
    return report.exitStatus();
}
