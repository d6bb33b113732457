// Builds the two program descriptions once. The grey levels in the pattern
// captions come from the core's own pattern bank, so the page can never
// disagree with what contour_patterns computes.
#include "run_catalogue.hpp"

#include "analogy_core.hpp"

namespace viewer {
namespace {

ProgramInfo makeLevelsProgram() {
    ProgramInfo info{"levels", "contour_levels", analogy::kLevelsResultFolder, {}};
    for (int level = 4; level >= 1; --level) {
        // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
        std::string label = "L";
        label += std::to_string(level);
        label += " \u00b7 at least ";
        label += std::to_string(level);
        label += level == 1 ? " vote" : " votes";
        if (level == 1) label += " (violet: exactly one)";
        info.results.push_back(
            {analogy::levelMapFile(level), analogy::passMarker(level), label});
    }
    return info;
}

ProgramInfo makePatternsProgram() {
    ProgramInfo info{"patterns", "contour_patterns", analogy::kPatternsResultFolder, {}};
    const analogy::PatternBank bank = analogy::initPatternBank();
    for (int pattern = 0; pattern < analogy::NumberOfPatterns; ++pattern) {
        const std::string number = std::to_string(pattern + 1);
        info.results.push_back({analogy::patternImageFile(pattern), analogy::passMarker(pattern + 1),
                                "HRB" + number + " \u00b7 GA " + std::to_string(bank.GA[pattern]) +
                                    " / SA " + std::to_string(bank.SA[pattern])});
    }
    return info;
}

}  // namespace

const ProgramInfo& levelsProgram() {
    static const ProgramInfo info = makeLevelsProgram();
    return info;
}

const ProgramInfo& patternsProgram() {
    static const ProgramInfo info = makePatternsProgram();
    return info;
}

const ProgramInfo* programByKey(std::string_view key) {
    if (key == levelsProgram().key) return &levelsProgram();
    if (key == patternsProgram().key) return &patternsProgram();
    return nullptr;
}

}  // namespace viewer
