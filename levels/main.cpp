// contour_levels: lets all 14 patterns vote on every pixel of the query image
// and writes four contour maps, from "at least four votes" down to "at least
// one vote", each announced by a marker file.
#include <array>
#include <string>

#include "analogy_core.hpp"
#include "level_maps.hpp"

using namespace analogy;

int main() {
    constexpr int size = 1;
    constexpr int NumberOfLevels = levels::NumberOfLevels;
    const std::string ResultFolder = "Result Contour detection 4 Levels Without Masque";

    // Entry L - 1 is the map of level L.
    std::array<std::string, NumberOfLevels> IMAGE_RESULT;
    for (int level = 1; level <= NumberOfLevels; ++level)
        IMAGE_RESULT[level - 1] =
            resultPath(ResultFolder, "ContoursL" + std::to_string(level) + ".bmp");

    quietOpenCV();
    RunReport report("contour_levels");

    const auto QUERY_IMAGE = acceptRequest(report, ResultFolder);
    if (!QUERY_IMAGE) return report.exitStatus();
    auto query = loadQuery(report, *QUERY_IMAGE);
    if (!query) return report.exitStatus();
    const int Width = query->Width;
    const int Height = query->Height;

    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(Height, Width);
    Plane<int> DiffGA(Height, Width);
    Plane<int> Marqued(Height, Width, 0);

    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
        matchPattern(PatternNumber, query->TabL_Y, Height, Width, bank, size, DiffSA, DiffGA,
                     [&Marqued](int i, int j) { ++Marqued[i][j]; });

    for (int level = NumberOfLevels; level >= 1; --level) {
        levels::paintLevelMap(Marqued, level, query->srcL);
        saveThenMark(report, IMAGE_RESULT[level - 1], query->srcL,
                     "pass" + std::to_string(level));
    }
    return report.exitStatus();
}
