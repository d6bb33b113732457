// Notice of changes in working directories through inotify. Where inotify is
// missing (or a watch cannot be added) the caller falls back to looking at
// the markers on a short timer; this class only says whether it can help.
#pragma once

#include <filesystem>
#include <set>

#include "file_descriptor.hpp"

namespace contour::launch {

class MarkerWatch {
public:
    // With `enabled` false the watch never offers notice, as on a system
    // without inotify.
    explicit MarkerWatch(bool enabled);

    // Starts watching `dir` for new or completed files. Returns the watch id,
    // or -1 when the caller must poll this directory instead.
    int watch(const std::filesystem::path& dir);
    void unwatch(int id);

    // Descriptor to wait on, -1 when there is none.
    int fd() const { return fd_.get(); }

    struct Changes {
        std::set<int> watches;  // ids of the directories that changed
        bool overflow = false;  // events were lost: look at every directory
    };
    // Reads the pending events without blocking.
    Changes readChanges();

private:
    posix::FileDescriptor fd_;
};

}  // namespace contour::launch
