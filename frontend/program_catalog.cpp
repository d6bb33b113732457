// The two programs' fixed file names. These are the programs' side of the
// exchange; the front end only mirrors them.
#include "program_catalog.hpp"

namespace contour {

namespace {

ProgramInfo makeLevels() {
    ProgramInfo info{
        "levels", "contour_levels", "Result Contour detection 4 Levels Without Masque", {}};
    // The maps are written from the strictest level down.
    for (int level = 4; level >= 1; --level)
        info.results.push_back(
            {"pass" + std::to_string(level), "ContoursL" + std::to_string(level) + ".bmp"});
    return info;
}

ProgramInfo makePatterns() {
    ProgramInfo info{
        "patterns", "contour_patterns", "Result Contour detection ALL Levels Without Masque", {}};
    for (int pattern = 1; pattern <= 14; ++pattern)
        info.results.push_back(
            {"pass" + std::to_string(pattern), "HRB" + std::to_string(pattern) + ".bmp"});
    return info;
}

}  // namespace

const ProgramInfo& levelsProgram() {
    static const ProgramInfo info = makeLevels();
    return info;
}

const ProgramInfo& patternsProgram() {
    static const ProgramInfo info = makePatterns();
    return info;
}

const ProgramInfo* programForCommand(std::string_view command) {
    if (command == levelsProgram().command) return &levelsProgram();
    if (command == patternsProgram().command) return &patternsProgram();
    return nullptr;
}

}  // namespace contour
