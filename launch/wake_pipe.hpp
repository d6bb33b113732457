// A pipe that wakes a poll() loop: any thread, or a signal handler, writes
// one byte into it; the loop waits on its read end with everything else and
// drains it once woken. The byte may carry a small reason (the stop switch's
// signal number).
#pragma once

#include "file_descriptor.hpp"

namespace contour::launch {

class WakePipe {
public:
    WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // Writes `byte`. Safe from a signal handler and from any thread; a full
    // pipe already holds a pending wake-up, so nothing is lost.
    void wake(unsigned char byte = 1) const noexcept;

    // Readable while a wake-up is pending; -1 if no pipe could be made.
    int fd() const { return read_.get(); }

    // Reads every pending byte; returns the last one, 0 if none.
    int drain() const;

private:
    posix::FileDescriptor read_, write_;
};

}  // namespace contour::launch
