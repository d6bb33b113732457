// The stop request pipe and the signal handlers that feed it.
#include "stop_switch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace contour::launch {

StopSwitch::StopSwitch() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = posix::FileDescriptor(ends[0]);
    write_ = posix::FileDescriptor(ends[1]);
}

void StopSwitch::request(int reason) const noexcept {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(reason);
    // A full pipe already holds a pending request: nothing is lost.
    if (write_.valid()) (void)!::write(write_.get(), &byte, 1);
    errno = saved;
}

int StopSwitch::take() const {
    unsigned char byte = 0;
    int last = 0;
    while (read_.valid() && ::read(read_.get(), &byte, 1) == 1) last = byte;
    return last;
}

namespace {

std::atomic<const StopSwitch*> gInterruptTarget{nullptr};

extern "C" void onInterruptSignal(int signalNumber) {
    if (const StopSwitch* target = gInterruptTarget.load()) target->request(signalNumber);
}

}  // namespace

InterruptCatcher::InterruptCatcher(const StopSwitch& stop) {
    const StopSwitch* expected = nullptr;
    if (stop.fd() < 0 || !gInterruptTarget.compare_exchange_strong(expected, &stop)) return;
    installed_ = true;
    struct sigaction action {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < kSignals.size(); ++k)
        ::sigaction(kSignals[k], &action, &previous_[k]);
}

InterruptCatcher::~InterruptCatcher() {
    if (!installed_) return;
    for (std::size_t k = 0; k < kSignals.size(); ++k)
        ::sigaction(kSignals[k], &previous_[k], nullptr);
    gInterruptTarget.store(nullptr);
}

}  // namespace contour::launch
