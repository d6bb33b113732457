// Which of the programs' own lines `contour` passes on to standard error,
// the same with and without --json. A warning about the user's image always
// reaches the user. With --quiet nothing else of the programs does (a
// failure's reason still comes with contour's own line for the image). And a
// line that a program writes on its standard output for every image alike,
// such as the banner of contour_patterns, is shown once in a batch: a line
// of standard output already shown for an earlier image is not shown again.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "handoff_protocol.hpp"
#include "run_driver.hpp"

namespace contour::frontend {

class ProgramLines {
public:
    ProgramLines(const protocol::ProgramInfo& program, bool quiet);

    // Whether to show `line`; remembers a standard-output line it lets through.
    bool show(launch::OutputStream stream, const std::string& line);

    // The warning that `line` carries, without "<executable>: warning: ".
    std::optional<std::string> warning(const std::string& line) const;

private:
    const protocol::ProgramInfo* program_;
    bool quiet_;
    std::set<std::string> shownOutput_;
};

}  // namespace contour::frontend
