// A whole run of a program after its hand-off, in one pass: the query image
// decoded row by row (or whole by cv::imread, for the files that no row
// decoder takes), matched and written into every result at once, then each
// result renamed into place and its marker created, in the program's order.
#pragma once

#include <string>
#include <vector>

#include "pattern_bank.hpp"
#include "row_pipeline.hpp"
#include "run_report.hpp"

namespace analogy {

// One result of a run: its path, the marker that announces it and how its
// rows are made.
struct StreamedResult {
    std::string imagePath;
    std::string marker;
    ResultRowMaker rows;
};

// Reads "src" (see acceptRequest) and streams the query image into
// `results` with the border `size`, matched by `match`. The outcomes:
// - refused before any pixel (a limit, a result that no BMP can hold):
//   "cannot load query image '<path>': <reason>", no result, no marker;
// - undecodable, even half way through (after the one retry with cv::imread
//   that a row decoder's failure gets): "cannot load query image '<path>'",
//   no result, no marker, every temporary file removed;
// - decoded: each result committed (or reported, and its temporary file
//   gone) and then its marker created, in order, markers even for results
//   that could not be written.
void acceptAndStream(RunReport& report, const std::string& resultFolder,
                     const std::vector<std::string>& resultFiles, int size,
                     const std::vector<StreamedResult>& results,
                     RowMatcher match = matchContourRow);

}  // namespace analogy
