// contour_levels: lets all 14 patterns vote on every pixel of the query image
// and writes four contour maps, from "at least four votes" down to "at least
// one vote", each announced by a marker file.
#include "levels_run.hpp"

#include <array>
#include <string>
#include <vector>

#include "analogy_core.hpp"
#include "level_maps.hpp"

namespace levels {

using namespace analogy;

int runContourLevels(RangeMaker makeRanges) {
    // Ended by a signal, the run takes its unfinished maps with it.
    const TerminationCleanup cleanup;
    constexpr int size = 1;
    const std::string& ResultFolder = kLevelsResultFolder;

    // Entry L - 1 is the map of level L.
    std::array<std::string, NumberOfLevels> IMAGE_RESULT;
    std::vector<std::string> resultFiles;
    for (int level = 1; level <= NumberOfLevels; ++level) {
        resultFiles.push_back(levelMapFile(level));
        IMAGE_RESULT[level - 1] = resultPath(ResultFolder, resultFiles.back());
    }

    quietOpenCV();
    RunReport report("contour_levels");

    // The votes of all 14 patterns: the contour range of a pixel holds as
    // many patterns as voted for it. They are still being matched, bottom
    // rows first, while the first map is written; its rows wait for them.
    auto matched = acceptAndMatch(report, ResultFolder, resultFiles, size, makeRanges);
    if (!matched) return report.exitStatus();
    // Every map overwrites every pixel, so nothing of the query image's
    // colours can reach a map; its memory goes before the maps are written.
    matched->query.srcL.release();

    for (int level = NumberOfLevels; level >= 1; --level)
        saveRowsThenMark(report, IMAGE_RESULT[level - 1], matched->query.Width,
                         matched->query.Height, matched->ranges.onceMatched(levelMapRows(matched->ranges.plane(), level)),
                         passMarker(level));
    return report.exitStatus();
}

}  // namespace levels
