// Captions of the results. The grey levels in the pattern captions come from
// the core's own pattern bank, so the page can never disagree with what
// contour_patterns computes.
#include "result_captions.hpp"

#include "handoff_protocol.hpp"

namespace contour::viewer {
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
    ViewedProgram viewed{&protocol::patternsProgram(), {}};
    for (int pattern = 0; pattern < protocol::NumberOfPatterns; ++pattern) {
        std::string caption = "Pair ";
        caption += std::to_string(pattern + 1);
        caption += ": dark ";
        caption += std::to_string(protocol::kPairTable[static_cast<std::size_t>(pattern)].GA);
        caption += " / light ";
        caption += std::to_string(protocol::kPairTable[static_cast<std::size_t>(pattern)].SA);
        viewed.captions.push_back(caption);
    }
    return viewed;
}

}  // namespace

std::string pairLevelsJson() {
    std::string json = "[";
    for (int pattern = 0; pattern < protocol::NumberOfPatterns; ++pattern) {
        if (pattern > 0) json += ',';
        json += '[';
        json += std::to_string(protocol::kPairTable[static_cast<std::size_t>(pattern)].GA);
        json += ',';
        json += std::to_string(protocol::kPairTable[static_cast<std::size_t>(pattern)].SA);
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

}  // namespace contour::viewer
