// A request to stop the runs under way, which may come from a signal handler
// (Ctrl+C), from another thread (the viewer shutting down) or from an
// observer (a closed standard output). Each is one byte, the reason, written
// into a pipe that the run driver waits on with everything else, so a stop is
// noticed at once and handled in one place.
#pragma once

#include <signal.h>

#include <array>

#include "wake_pipe.hpp"

namespace contour::launch {

class StopSwitch {
public:
    StopSwitch() = default;
    StopSwitch(const StopSwitch&) = delete;
    StopSwitch& operator=(const StopSwitch&) = delete;

    // Asks for a stop; `reason` is a signal number (1..255). Safe to call
    // from a signal handler and from any thread.
    void request(int reason) const noexcept { pipe_.wake(static_cast<unsigned char>(reason)); }

    // Readable while a request is pending; -1 if no pipe could be made.
    int fd() const { return pipe_.fd(); }

    // The latest reason asked for since the previous call, 0 if none.
    int take() const { return pipe_.drain(); }

private:
    WakePipe pipe_;
};

// Routes SIGINT, SIGTERM and SIGHUP into `stop` for the lifetime of the
// object, and restores the previous handling afterwards. One at a time.
class InterruptCatcher {
public:
    explicit InterruptCatcher(const StopSwitch& stop);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    bool installed_ = false;
    std::array<struct sigaction, 3> previous_{};
};

}  // namespace contour::launch
