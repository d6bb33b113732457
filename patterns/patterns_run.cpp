// contour_patterns: one result image per grey-level pattern, the query image
// in its own colours with that pattern's contour pixels painted red, each
// announced by a marker file.
#include "patterns_run.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "analogy_core.hpp"
#include "pattern_rows.hpp"

namespace patterns {

using namespace analogy;

int runContourPatterns(RangeMaker makeRanges) {
    // Ended by a signal, the run takes its unfinished images with it.
    const TerminationCleanup cleanup;
    constexpr int size = 2;
    const std::string& ResultFolder = kPatternsResultFolder;

    std::array<std::string, NumberOfPatterns> IMAGE_RESULT;
    std::vector<std::string> resultFiles;
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber) {
        resultFiles.push_back(patternImageFile(PatternNumber));
        IMAGE_RESULT[PatternNumber] = resultPath(ResultFolder, resultFiles.back());
    }

    std::fputs(" Contour detection using Image Analogy applied to the query image LRB \n", stdout);
    std::fputs("14 patterns are used and 14 images (HRB1, HRB2, ..., HRB14) will be computed \n",
               stdout);
    std::fputs("each one for the associated pattern \n", stdout);

    quietOpenCV();
    RunReport report("contour_patterns");

    // All 14 patterns are matched at once: the contour range of a pixel says
    // which patterns paint it. The matching goes on, bottom rows first, while
    // the first image is written; its rows wait for their ranges.
    auto matched = acceptAndMatch(report, ResultFolder, resultFiles, size, makeRanges);
    if (!matched) return report.exitStatus();
    const CompactQuery& query = matched->query;

    // Each pattern's image is the first load with that pattern's contour
    // pixels red, made row by row as it is written: the query image itself is
    // never painted, so every pattern starts from the same unpainted pixels
    // and the file is never decoded again.
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
        saveRowsThenMark(report, IMAGE_RESULT[PatternNumber], query.Width, query.Height,
                         matched->ranges.onceMatched(
                             patternImageRows(query.srcL, matched->ranges.plane(), PatternNumber)),
                         passMarker(PatternNumber + 1));
    return report.exitStatus();
}

}  // namespace patterns
