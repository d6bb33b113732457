// floor_patterns: what contour_patterns costs without any matching. The same
// banner, hand-off, load with luminance plane, and fourteen result files and
// markers written with the same calls, each file an unpainted copy of the
// query image (the rows made from a plane of empty contour ranges, which
// takes the luminance plane's memory as the program's ranges do). The program benchmark measures contour_patterns against it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "analogy_core.hpp"
#include "pattern_rows.hpp"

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

    Plane<ContourRange> noContours = std::move(query->luminance);
    std::fill_n(noContours.data(), static_cast<std::size_t>(query->Width) * query->Height,
                ContourRange{0});
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
        saveRowsThenMark(report, IMAGE_RESULT[PatternNumber], query->Width, query->Height,
                         patterns::patternImageRows(query->srcL, noContours, PatternNumber),
                         "pass" + std::to_string(PatternNumber + 1));
    return report.exitStatus();
}
