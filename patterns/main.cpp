// contour_patterns: one result image per grey-level pattern, the query image
// in its own colours with that pattern's contour pixels painted red, each
// announced by a marker file.
#include <array>
#include <cstdio>
#include <string>

#include "analogy_core.hpp"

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
    auto query = loadQuery(report, *QUERY_IMAGE);
    if (!query) return report.exitStatus();
    const int Width = query->Width;
    const int Height = query->Height;

    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(Height, Width);
    Plane<int> DiffGA(Height, Width);

    // Each pattern paints a fresh copy of the first load, kept unpainted here:
    // the same pixels as loading the file again, without depending on the file
    // staying as it was during the run.
    const cv::Mat unpainted = query->srcL.clone();
    cv::Mat& srcL = query->srcL;

    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber) {
        matchPattern(PatternNumber, query->TabL_Y, Height, Width, bank, size, DiffSA, DiffGA,
                     [&srcL](int i, int j) { markContourPixel(srcL, i, j); });
        saveThenMark(report, IMAGE_RESULT[PatternNumber], srcL,
                     "pass" + std::to_string(PatternNumber + 1));
        unpainted.copyTo(srcL);
    }
    return report.exitStatus();
}
