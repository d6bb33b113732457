// The fixed table of what the viewer can run: the two contour programs, their
// result folders, and for each result the file name, the marker that announces
// it and the label the page shows. Every result path the server ever opens is
// built from this table, never from a request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace viewer {

struct ResultSlot {
    std::string file;    // file name inside the result folder
    std::string marker;  // marker file in the working directory, created after the file
    std::string label;   // caption on the page
};

struct ProgramInfo {
    std::string key;                  // short name used in request paths ("levels")
    std::string name;                 // executable name ("contour_levels")
    std::string folder;               // result folder inside the working directory
    std::vector<ResultSlot> results;  // in the order in which the program writes them
};

const ProgramInfo& levelsProgram();
const ProgramInfo& patternsProgram();

// The program whose key is `key`, or nullptr for any other string.
const ProgramInfo* programByKey(std::string_view key);

}  // namespace viewer
