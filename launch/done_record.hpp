// Where a working directory keeps the record that an image is done
// ("contour-levels.done", "contour-patterns.done", beside the result
// folders), and its withdrawal. `contour` writes the record at the end of an
// image whose every wanted result was written (frontend/done_manifest); every
// run that a front end starts in the directory withdraws the record of its
// program first, with the directory's lock held and before "src" is written,
// so that a record never outlives the results it speaks of through a run of
// `contour` or of the viewer, whatever becomes of that run.
#pragma once

#include <filesystem>
#include <string>

#include "handoff_protocol.hpp"

namespace contour::launch {

// The record's file name for a program.
std::string doneRecordName(const protocol::ProgramInfo& program);

// Removes what stands under `program`'s record name in `workdir` (a link
// itself, never what it names). True when nothing stands there any more;
// otherwise (a directory under the name, a directory that may not be
// written) false, with `error` naming the file and the reason.
bool withdrawDoneRecord(const std::filesystem::path& workdir, const protocol::ProgramInfo& program,
                        std::string& error);

}  // namespace contour::launch
