// Telling a program's own lines from the rest of its output.
#include "program_message.hpp"

namespace contour::launch {

namespace {

std::string ownPrefix(const protocol::ProgramInfo& program) { return program.executable + ": "; }

}  // namespace

std::optional<std::string> programWarning(const protocol::ProgramInfo& program,
                                          std::string_view line) {
    const std::string prefix = ownPrefix(program) + "warning: ";
    // A line shorter than the prefix yields a shorter substr and so compares unequal. For an
    // executable "x", "x: warning: y" returns "y".
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    return std::string(line.substr(prefix.size()));
}

bool isProgramMessage(const protocol::ProgramInfo& program, std::string_view line) {
    const std::string prefix = ownPrefix(program);
    // The strict `>` refuses a bare prefix with no text after it. Warnings share the same prefix,
    // so they have to be excluded separately, even one whose text is empty.
    return line.size() > prefix.size() && line.substr(0, prefix.size()) == prefix &&
           !programWarning(program, line);
}

}  // namespace contour::launch
