// Captions of the results. The grey levels in the pattern captions come from
// the core's own pattern bank, so the page can never disagree with what
// contour_patterns computes.
#include "result_captions.hpp"

#include "pattern_bank.hpp"

namespace viewer {
namespace {

ViewedProgram makeLevels() {
    ViewedProgram viewed{&protocol::levelsProgram(), {}};
    for (int level = protocol::NumberOfLevels; level >= 1; --level) {  // contour_levels' order
        // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
        std::string caption = "Level ";
        caption += std::to_string(level);
        caption += ": contours found by at least ";
        caption += std::to_string(level);
        caption += " of ";
        caption += std::to_string(protocol::NumberOfPatterns);
        caption += " grey-level pairs";
        if (level == 1) caption += " (violet: by exactly one)";
        viewed.captions.push_back(caption);
    }
    return viewed;
}

ViewedProgram makePatterns() {
    const analogy::PatternBank bank = analogy::initPatternBank();
    ViewedProgram viewed{&protocol::patternsProgram(), {}};
    for (int pattern = 0; pattern < protocol::NumberOfPatterns; ++pattern) {
        std::string caption = "Pair ";
        caption += std::to_string(pattern + 1);
        caption += ": dark ";
        caption += std::to_string(bank.GA[pattern]);
        caption += " / light ";
        caption += std::to_string(bank.SA[pattern]);
        viewed.captions.push_back(caption);
    }
    return viewed;
}

}  // namespace

std::string pairLevelsJson() {
    const analogy::PatternBank bank = analogy::initPatternBank();
    std::string json = "[";
    for (int pattern = 0; pattern < protocol::NumberOfPatterns; ++pattern) {
        if (pattern > 0) json += ',';
        json += '[';
        json += std::to_string(bank.GA[pattern]);
        json += ',';
        json += std::to_string(bank.SA[pattern]);
        json += ']';
    }
    return json + "]";
}

const ViewedProgram* viewedProgram(std::string_view command) {
    static const ViewedProgram levels = makeLevels();
    static const ViewedProgram patterns = makePatterns();
    if (command == levels.info->command) return &levels;
    if (command == patterns.info->command) return &patterns;
    return nullptr;
}

}  // namespace viewer
