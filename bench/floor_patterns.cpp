// floor_patterns: what contour_patterns costs without any matching. The same
// banner, hand-off, load with luminance plane, and fourteen result files and
// markers written with the same calls, each file an unpainted copy of the
// query image. The program benchmark measures contour_patterns against it.
#include <array>
#include <cstdio>
#include <string>

#include "analogy_core.hpp"

using namespace analogy;

int main() {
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
    RunReport report("floor_patterns");
    const auto QUERY_IMAGE = acceptRequest(report, ResultFolder);
    if (!QUERY_IMAGE) return report.exitStatus();
    auto query = loadCompactQuery(report, *QUERY_IMAGE);
    if (!query) return report.exitStatus();

    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
        saveThenMark(report, IMAGE_RESULT[PatternNumber], query->srcL,
                     "pass" + std::to_string(PatternNumber + 1));
    return report.exitStatus();
}
