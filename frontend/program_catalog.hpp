// What the front end knows about each program it drives: the executable's
// name, the result folder, and which result image each marker announces, in
// the order in which the program creates them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace contour {

struct ResultFile {
    std::string marker;  // empty file in the working directory, e.g. "pass4"
    std::string image;   // file name inside the result folder, e.g. "ContoursL4.bmp"
};

struct ProgramInfo {
    std::string command;              // subcommand of `contour`, e.g. "levels"
    std::string executable;           // e.g. "contour_levels"
    std::string resultFolder;         // folder inside the working directory
    std::vector<ResultFile> results;  // in the order in which they appear
};

const ProgramInfo& levelsProgram();
const ProgramInfo& patternsProgram();

// The program behind a subcommand name, or nullptr.
const ProgramInfo* programForCommand(std::string_view command);

}  // namespace contour
