// The two programs' fixed file names, taken from the names the programs
// themselves use.
#include "program_catalog.hpp"

#include "pattern_bank.hpp"
#include "result_names.hpp"

namespace contour {

namespace {

ProgramInfo makeLevels() {
    ProgramInfo info{"levels", "contour_levels", analogy::kLevelsResultFolder, {}};
    // The maps are written from the strictest level down.
    for (int level = 4; level >= 1; --level)
        info.results.push_back(
            {analogy::passMarker(level), analogy::levelMapFile(level)});
    return info;
}

ProgramInfo makePatterns() {
    ProgramInfo info{"patterns", "contour_patterns", analogy::kPatternsResultFolder, {}};
    for (int PatternNumber = 0; PatternNumber < analogy::NumberOfPatterns; ++PatternNumber)
        info.results.push_back(
            {analogy::passMarker(PatternNumber + 1), analogy::patternImageFile(PatternNumber)});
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
