// The two programs' fixed file names. These are the programs' side of the
// exchange; the front end only mirrors them.
#include "program_catalog.hpp"

namespace contour {

namespace {

ProgramSpec makeLevels() {
    ProgramSpec spec{
        "levels", "contour_levels", "Result Contour detection 4 Levels Without Masque", {}};
    // The maps are written from the strictest level down.
    for (int level = 4; level >= 1; --level)
        spec.results.push_back(
            {"pass" + std::to_string(level), "ContoursL" + std::to_string(level) + ".bmp"});
    return spec;
}

ProgramSpec makePatterns() {
    ProgramSpec spec{
        "patterns", "contour_patterns", "Result Contour detection ALL Levels Without Masque", {}};
    for (int pattern = 1; pattern <= 14; ++pattern)
        spec.results.push_back(
            {"pass" + std::to_string(pattern), "HRB" + std::to_string(pattern) + ".bmp"});
    return spec;
}

}  // namespace

const ProgramSpec& levelsProgram() {
    static const ProgramSpec spec = makeLevels();
    return spec;
}

const ProgramSpec& patternsProgram() {
    static const ProgramSpec spec = makePatterns();
    return spec;
}

const ProgramSpec* programForCommand(std::string_view command) {
    if (command == levelsProgram().command) return &levelsProgram();
    if (command == patternsProgram().command) return &patternsProgram();
    return nullptr;
}

}  // namespace contour
