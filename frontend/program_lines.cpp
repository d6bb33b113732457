// The programs' own lines: shown, hidden, or shown once.
#include "program_lines.hpp"

#include "program_message.hpp"

namespace contour::frontend {

ProgramLines::ProgramLines(const protocol::ProgramInfo& program, bool quiet)
    : program_(&program), quiet_(quiet) {}

std::optional<std::string> ProgramLines::warning(const std::string& line) const {
    return launch::programWarning(*program_, line);
}

bool ProgramLines::show(launch::OutputStream stream, const std::string& line) {
    // Tested before quiet_, so --quiet cannot hide a warning. Warnings also never enter
    // shownOutput_, so a repeated one is shown each time.
    if (warning(line)) return true;
    if (quiet_) return false;
    if (stream == launch::OutputStream::Stderr) return true;
    // insert() reports false in `second` when the line was already there.
    return shownOutput_.insert(line).second;
}

}  // namespace contour::frontend
