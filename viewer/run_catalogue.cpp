// Builds the two program descriptions once, from the names and order that
// `contour` itself uses. The grey levels in the pattern captions come from
// the core's own pattern bank, so the page can never disagree with what
// contour_patterns computes.
#include "run_catalogue.hpp"

#include "analogy_core.hpp"
#include "program_catalog.hpp"

namespace viewer {
namespace {

// The viewer's table row for one of contour's programs: the same names and
// order, with a caption for each result.
ProgramInfo withLabels(const contour::ProgramInfo& program,
                       const std::vector<std::string>& labels) {
    ProgramInfo info{program.command, program.executable, program.resultFolder, {}};
    for (std::size_t i = 0; i < program.results.size(); ++i)
        info.results.push_back({program.results[i].image, program.results[i].marker, labels[i]});
    return info;
}

ProgramInfo makeLevelsProgram() {
    std::vector<std::string> labels;
    for (int level = 4; level >= 1; --level) {  // contour_levels' order
        // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
        std::string label = "L";
        label += std::to_string(level);
        label += " \u00b7 at least ";
        label += std::to_string(level);
        label += level == 1 ? " vote" : " votes";
        if (level == 1) label += " (violet: exactly one)";
        labels.push_back(label);
    }
    return withLabels(contour::levelsProgram(), labels);
}

ProgramInfo makePatternsProgram() {
    const analogy::PatternBank bank = analogy::initPatternBank();
    std::vector<std::string> labels;
    for (int pattern = 0; pattern < analogy::NumberOfPatterns; ++pattern)
        labels.push_back("HRB" + std::to_string(pattern + 1) + " \u00b7 GA " +
                         std::to_string(bank.GA[pattern]) + " / SA " +
                         std::to_string(bank.SA[pattern]));
    return withLabels(contour::patternsProgram(), labels);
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
