// With `--flat`, a final result leaves its working directory for the flat
// folder (--out DIR itself), under its flat name ("sea-L2.png"), by a
// rename that never replaces what stands there: not a file of the user's,
// not a symbolic link (which is never followed), not another run's result.
// The one file it may replace is this image's own result of an earlier run,
// still the very file that run placed (done_manifest's placed notes): so a
// batch run again, or resumed, replaces its own results and nothing else.
// Anything else under the name is refused: the result then stays in the
// working directory, and the failure says where.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "done_manifest.hpp"

namespace contour::frontend {

// Moves `file`, result `index` of the record's program, to its flat name in
// record.flatDir and notes it as placed; returns its new path. On failure
// returns nothing, `file` is where it was, and `error` names both files and
// the reason.
std::optional<std::filesystem::path> placeFlatResult(const launch::DoneRecord& record, std::size_t index,
                                                     const std::filesystem::path& file,
                                                     std::string& error);

}  // namespace contour::frontend
