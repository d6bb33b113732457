// contour_patterns: one result image per grey-level pattern, the query image
// in its own colours with that pattern's contour pixels painted red, each
// announced by a marker file.
#include "patterns_run.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "pattern_rows.hpp"
#include "query_handoff.hpp"
#include "run_report.hpp"
#include "stream_run.hpp"
#include "termination_cleanup.hpp"

namespace patterns {

using namespace analogy;

int runContourPatterns(RowMatcher match) {
    // Ended by a signal, the run takes its unfinished images with it.
    const TerminationCleanup cleanup;
    constexpr int size = kPatternsBorder;
    const std::string& ResultFolder = kPatternsResultFolder;

    // Each pattern's image is the query image with that pattern's contour
    // pixels red, made row by row from the unpainted query row as the image
    // streams through the matcher: nothing is painted over, and the file is
    // decoded once for all fourteen.
    std::vector<std::string> resultFiles;
    std::vector<StreamedResult> results;
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber) {
        resultFiles.push_back(patternImageFile(PatternNumber));
        results.push_back({resultPath(ResultFolder, resultFiles.back()),
                           passMarker(PatternNumber + 1), patternRowMaker(PatternNumber)});
    }

    std::fputs(" Contour detection using Image Analogy applied to the query image LRB \n", stdout);
    std::fputs("14 patterns are used and 14 images (HRB1, HRB2, ..., HRB14) will be computed \n",
               stdout);
    std::fputs("each one for the associated pattern \n", stdout);

    quietOpenCV();
    RunReport report("contour_patterns");

    // All 14 patterns are matched at once: the contour range of a pixel says
    // which patterns paint it.
    acceptAndStream(report, ResultFolder, resultFiles, size, results, match);
    return report.exitStatus();
}

}  // namespace patterns
