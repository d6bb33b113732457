// inotify-based notice of new markers.
#include "marker_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace contour::launch {

// When `enabled` is false or inotify_init1 fails, fd_ holds no valid descriptor; watch then
// returns -1 and the other calls do nothing. IN_NONBLOCK is what lets readChanges drain the queue
// without waiting.
MarkerWatch::MarkerWatch(bool enabled) {
    if (enabled) fd_ = posix::FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

int MarkerWatch::watch(const std::filesystem::path& dir) {
    if (!fd_.valid()) return -1;
    // IN_MOVED_TO catches files renamed into place, which cause no create event. IN_ONLYDIR makes
    // the call fail with -1 when `dir` is not a directory.
    return ::inotify_add_watch(fd_.get(), dir.c_str(),
                               IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
}

void MarkerWatch::unwatch(int id) {
    // Events already queued stay readable, so readChanges may still report this id afterwards.
    if (fd_.valid() && id >= 0) ::inotify_rm_watch(fd_.get(), id);
}

MarkerWatch::Changes MarkerWatch::readChanges() {
    Changes changes;
    if (!fd_.valid()) return changes;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t offset = 0; offset < got;) {
            inotify_event event;
            // Only the fixed part is copied out; the name follows it and takes event.len bytes,
            // padding included.
            std::memcpy(&event, buffer + offset, sizeof event);
            if (event.mask & IN_Q_OVERFLOW) changes.overflow = true;
            // The overflow event carries wd -1, which names no directory and must not enter the
            // set.
            if (event.wd >= 0) changes.watches.insert(event.wd);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    return changes;
}

}  // namespace contour::launch
