// The one lock of a working directory, taken by whichever front end drives
// it: `contour` for each run, the viewer once for as long as it serves the
// directory. It is an flock on the directory itself, so no file of ours is
// left in the user's directory, and it goes with the holder, also when the
// holder dies. A program is only ever started in a directory whose lock its
// front end holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "file_descriptor.hpp"

namespace contour::launch {

class WorkdirLock {
public:
    // Takes the lock of the existing directory `workdir` without waiting.
    // On refusal returns nothing, and `error` says why and, where the system
    // tells, which process holds the lock.
    static std::optional<WorkdirLock> take(const std::filesystem::path& workdir,
                                           std::string& error);

    const std::filesystem::path& directory() const { return directory_; }

private:
    WorkdirLock(posix::FileDescriptor fd, std::filesystem::path directory)
        : fd_(std::move(fd)), directory_(std::move(directory)) {}
    posix::FileDescriptor fd_;
    std::filesystem::path directory_;
};

// The process holding an flock on `directory`, as "'contour view' (pid 4242)",
// read from the kernel's table of locks; nothing when it cannot be told.
std::optional<std::string> lockHolder(const std::filesystem::path& directory);

}  // namespace contour::launch
