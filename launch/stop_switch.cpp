// The signal handlers that feed the stop request pipe.
#include "stop_switch.hpp"

#include <atomic>

namespace contour::launch {

namespace {

// One process-wide pointer links the signal handler to the switch of the single installed catcher;
// the handler only forwards the signal number to it.
std::atomic<const StopSwitch*> gInterruptTarget{nullptr};

extern "C" void onInterruptSignal(int signalNumber) {
    if (const StopSwitch* target = gInterruptTarget.load()) target->request(signalNumber);
}

}  // namespace

InterruptCatcher::InterruptCatcher(const StopSwitch& stop) {
    const StopSwitch* expected = nullptr;
    // Without a pipe, or with another catcher installed, this object changes no handler and its
    // destructor does nothing.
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
    // Handlers are restored before the target is cleared, so a signal arriving midway still has
    // one.
    for (std::size_t k = 0; k < kSignals.size(); ++k)
        ::sigaction(kSignals[k], &previous_[k], nullptr);
    gInterruptTarget.store(nullptr);
}

}  // namespace contour::launch
