// contour_levels: lets all 14 patterns vote on every pixel of the query image
// and writes four contour maps, from "at least four votes" down to "at least
// one vote", each announced by a marker file.
#include "levels_run.hpp"

#include <string>
#include <vector>

#include "level_rows.hpp"
#include "query_handoff.hpp"
#include "run_report.hpp"
#include "stream_run.hpp"
#include "termination_cleanup.hpp"

namespace levels {

using namespace analogy;

int runContourLevels(RowMatcher match) {
    // Ended by a signal, the run takes its unfinished maps with it.
    const TerminationCleanup cleanup;
    constexpr int size = kLevelsBorder;
    const std::string& ResultFolder = kLevelsResultFolder;

    // The maps in the order of their markers, from level 4 down to level 1.
    std::vector<std::string> resultFiles;
    std::vector<StreamedResult> results;
    for (int level = NumberOfLevels; level >= 1; --level) {
        resultFiles.push_back(levelMapFile(level));
        results.push_back({resultPath(ResultFolder, resultFiles.back()), passMarker(level),
                           levelMapRowMaker(level)});
    }

    quietOpenCV();
    RunReport report("contour_levels");

    // The votes of all 14 patterns: the contour range of a pixel holds as
    // many patterns as voted for it. Every map overwrites every pixel, so
    // only the ranges reach the maps, all four written in the one pass.
    acceptAndStream(report, ResultFolder, resultFiles, size, results, match);
    return report.exitStatus();
}

}  // namespace levels
