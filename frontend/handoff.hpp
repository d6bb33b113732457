// Preparing a working directory for one run and taking back an unread
// hand-off afterwards. Everything here refuses rather than overwrites: a
// "src" already present may belong to a run under way, and only the markers
// of the program about to run are ever deleted.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fd.hpp"
#include "program_catalog.hpp"

namespace contour {

// The hand-off file the programs read their query path from.
inline constexpr const char* kHandOffName = "src";

// Identity of the "src" this front end wrote, so that only that very file is
// ever removed again.
struct HandOffFile {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    std::string contents;
};

// Checks that `image` names a readable regular file whose path the one-line
// hand-off can carry, and returns its absolute path; on failure, returns
// nothing and sets `error` to a message naming the file and the reason.
std::optional<std::filesystem::path> checkQueryImage(const std::filesystem::path& image,
                                                     std::string& error);

// A working directory made ready for one run. The lock (an flock on the
// directory itself, so that no file of ours is left there) keeps a second
// `contour` out of the directory until the run has ended, also after the
// program has taken "src" away.
struct PreparedWorkdir {
    HandOffFile handOff;
    Fd lock;
};

// Makes the working directory ready: it exists (it is created if needed),
// no other `contour` run holds it, it holds no "src", and it holds none of
// `program`'s markers; then writes "src" with `imageAbsolute` and a line
// feed, refusing if one appeared meanwhile. On failure nothing has been
// written and `error` says why.
std::optional<PreparedWorkdir> prepareWorkdir(const std::filesystem::path& workdir,
                                              const ProgramInfo& program,
                                              const std::filesystem::path& imageAbsolute,
                                              std::string& error);

// Removes the hand-off if it is still the file written by prepareWorkdir
// (the program never read it). Returns true when it removed it.
bool withdrawHandOff(const HandOffFile& handOff);

}  // namespace contour
