// Making a working directory ready for one run, with its lock held, and
// taking back an unread hand-off afterwards. The same rules hold whichever
// front end asks: everything here refuses rather than overwrites. A "src"
// already present may belong to a run under way; a file under a marker's
// name that holds data is someone's file; only empty markers of the program
// about to run are ever deleted.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "handoff_protocol.hpp"
#include "result_check.hpp"
#include "workdir_lock.hpp"

namespace contour::launch {

// Identity of the "src" a front end wrote, so that only that very file is
// ever removed again.
struct HandOffFile {
    std::filesystem::path path;
    FileIdentity identity;
    std::string contents;
};

// What a run needs to know of its working directory once it is ready.
struct PreparedRun {
    HandOffFile handOff;
    ResultBaseline baseline;
    // A "src" naming this very image, left by a run that was killed before
    // its program read it, was taken over.
    bool tookOverStaleHandOff = false;
};

// Checks that `image` names a regular file (never waiting on a FIFO or a
// device) whose path the one-line hand-off can carry, and returns its
// absolute path; on failure returns nothing and sets `error` to a message
// naming the file and the reason.
std::optional<std::filesystem::path> checkQueryImage(const std::filesystem::path& image,
                                                     std::string& error);

// The absolute form of `workdir`, created if missing, when it is a directory
// in which every result path of `program` fits the system's path limit.
std::optional<std::filesystem::path> ensureWorkdir(const std::filesystem::path& workdir,
                                                   const protocol::ProgramInfo& program,
                                                   std::string& error);

// Makes the locked working directory ready for `program`: it holds no "src"
// and no marker of `program` that holds data; the program's empty markers of
// an earlier run are removed; the files under its result names are recorded;
// then "src" is created exclusively with `imageAbsolute` and a line feed. On
// failure nothing has been written and `error` says why.
//
// A "src" that is there already is refused, with one exception: a regular file
// holding exactly the request about to be written. With the lock held, no
// front end is using the directory, so it is the request of a run that was
// killed before its program read it, and it is taken over (removed and
// written anew) rather than refusing this image forever.
std::optional<PreparedRun> prepareRun(const WorkdirLock& lock, const protocol::ProgramInfo& program,
                                      const std::filesystem::path& imageAbsolute,
                                      std::string& error);

// Removes the hand-off if it is still the file written by prepareRun (the
// program never read it). Returns true when it removed it.
bool withdrawHandOff(const HandOffFile& handOff);

}  // namespace contour::launch
