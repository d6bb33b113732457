// The wake-up pipe of a poll() loop; see wake_pipe.hpp.
#include "wake_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace contour::launch {

// Both ends are non-blocking, so waking never stalls on a full pipe and draining stops at an empty
// one; if creation fails, both calls do nothing.
WakePipe::WakePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = posix::FileDescriptor(ends[0]);
    write_ = posix::FileDescriptor(ends[1]);
}

void WakePipe::wake(unsigned char byte) const noexcept {
    // A signal handler may interrupt code about to check errno.
    const int saved = errno;
    if (write_.valid()) (void)!::write(write_.get(), &byte, 1);
    errno = saved;
}

int WakePipe::drain() const {
    unsigned char byte = 0;
    int last = 0;
    while (read_.valid() && ::read(read_.get(), &byte, 1) == 1) last = byte;
    return last;
}

}  // namespace contour::launch
