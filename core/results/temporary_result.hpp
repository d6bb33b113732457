// Result images whole or absent. A result is written under a temporary name
// in its result folder and renamed to its own name only once every byte is
// written and the file closed without error: a reader never finds a cut image
// under a result name, and the previous run's image stays whole until the
// new one replaces it. The rename also replaces whatever is in the way of the
// name (a stale file, a symlink, a hard link) without writing through it.
//
// The temporary name is ".<result>.<process id>-<serial>.part", for example
// ".HRB4.bmp.4711-3.part": hidden, like no result, and not matched by
// "*.bmp". The writer holds an exclusive flock on it while writing. A
// termination signal removes it (see termination_cleanup.hpp); one that is
// left by a run killed outright is removed by the next run in that folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_descriptor.hpp"
#include "termination_cleanup.hpp"

namespace analogy {

using posix::FileDescriptor;

// ".<file>.<writer>-<serial>.part".
std::string temporaryResultName(const std::string& file, pid_t writer, unsigned serial);

// The writer's process id when `name` is a temporary name of result `file`.
std::optional<pid_t> writerOfTemporaryResult(std::string_view name, const std::string& file);

class TemporaryResult {
public:
    // Creates a new temporary file (exclusively: never an existing file or a
    // symlink) next to `finalPath`. opened() is false, with errno set, when
    // it cannot be created.
    explicit TemporaryResult(std::string finalPath);
    ~TemporaryResult();  // removes the temporary file unless it was committed
    TemporaryResult(const TemporaryResult&) = delete;
    TemporaryResult& operator=(const TemporaryResult&) = delete;

    bool opened() const { return file_.valid(); }
    const std::string& path() const { return path_; }

    // Writes all bytes; false with errno set on failure.
    bool write(const unsigned char* bytes, std::size_t count);

    // Writes all bytes at `offset`, leaving the file position alone, so that
    // a result can be filled in any order; false with errno set on failure.
    bool writeAt(const unsigned char* bytes, std::size_t count, std::uint64_t offset);

    // Closes the file, checking the close, and renames it to the final
    // path. On failure the temporary file is removed, the final path is left
    // as it was, and errno says why.
    bool commit();

    // Removes the temporary file now; errno is kept.
    void discard();

private:
    bool createUnder(const std::string& temporaryPath);

    std::string finalPath_;
    std::string path_;
    std::optional<RegisteredPath> registration_;
    FileDescriptor file_;
};

// Removes from `folder` the temporary files of the results named in `files`
// that their writer left behind: those that no process holds locked and
// whose writer has ended. A file of a writer that still runs (even one that
// has just created its file and not yet locked it) stays.
void removeAbandonedTemporaryResults(const std::string& folder,
                                     const std::vector<std::string>& files);

}  // namespace analogy
