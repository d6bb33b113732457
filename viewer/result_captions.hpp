// The viewer's captions for each program's results. Names, folders, markers
// and their order come from the hand-off's own program table; the viewer adds
// only what the page shows beside each result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "handoff_protocol.hpp"

namespace contour::viewer {

struct ViewedProgram {
    const protocol::ProgramInfo* info = nullptr;
    std::vector<std::string> captions;  // one per result, in the program's order
};

// The program whose subcommand name is `command` ("levels" or "patterns"),
// or nullptr for any other string.
const ViewedProgram* viewedProgram(std::string_view command);

// The grey-level pairs as JSON, [[dark, light], ...] from pair 1 on, for the
// page's overlay controls.
std::string pairLevelsJson();

}  // namespace contour::viewer
