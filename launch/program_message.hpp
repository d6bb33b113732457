// The lines a program writes about its own run, as both front ends read
// them: "<executable>: <message>" on standard error when something went
// wrong (the reason a failed run reports), and
// "<executable>: warning: '<image>': <what the decoder said>" when the image
// was damaged but could still be read (the run goes on and succeeds).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "handoff_protocol.hpp"

namespace contour::launch {

// The warning in `line`, the text after "<executable>: warning: ", or
// nothing when the line is no warning of `program`.
std::optional<std::string> programWarning(const protocol::ProgramInfo& program,
                                          std::string_view line);

// Whether `line` is one of `program`'s own messages that may tell why a run
// failed: it starts with "<executable>: " and is no warning.
bool isProgramMessage(const protocol::ProgramInfo& program, std::string_view line);

}  // namespace contour::launch
