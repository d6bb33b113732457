// The table of temporary files and the termination handler that empties it.
#include "termination_cleanup.hpp"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace analogy {

namespace {

// A slot goes Free -> Filling (its owner copies the path) -> Armed (the file
// may exist) -> Free again when the owner is done. The handler turns every
// slot into Claimed and removes the files of those that were Armed; a
// Claimed slot is never handed out again, since the process is dying.
enum SlotState : int { Free, Filling, Armed, Claimed };

struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free,
              "the termination handler may only touch lock-free atomics");

// Static storage: nothing is allocated, before or inside the handler.
Slot slots[kTemporaryFileSlots];

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

int takeSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int s = 0; s < kTemporaryFileSlots; ++s) {
        int expected = Free;
        if (!slots[s].state.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(slots[s].path, path.c_str(), path.size() + 1);
        expected = Filling;
        if (slots[s].state.compare_exchange_strong(expected, Armed)) return s;
        errno = EINTR;  // the handler claimed the slot while its path was copied
        return -1;
    }
    errno = EMFILE;
    return -1;
}

extern "C" void removeTemporaryFilesAndDie(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : slots)
        if (slot.state.exchange(Claimed) == Armed) ::unlink(slot.path);
    // Die by the same signal: with the default disposition back, the raised
    // signal (blocked while this handler runs) ends the process on return.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

}  // namespace

RegisteredPath::RegisteredPath(const std::string& path) : slot_(takeSlot(path)) {}

RegisteredPath::~RegisteredPath() {
    if (slot_ < 0) return;
    int expected = Armed;
    slots[slot_].state.compare_exchange_strong(expected, Free);
}

bool RegisteredPath::stillOwned() const {
    return slot_ >= 0 && slots[slot_].state.load() == Armed;
}

TerminationCleanup::TerminationCleanup() {
    struct sigaction cleanup {};
    cleanup.sa_handler = removeTemporaryFilesAndDie;
    sigemptyset(&cleanup.sa_mask);
    // One handler at a time per thread, whichever signal comes second.
    for (const int signal : kTerminationSignals) sigaddset(&cleanup.sa_mask, signal);
    cleanup.sa_flags = SA_RESTART;

    for (std::size_t k = 0; k < saved_.size(); ++k) {
        Saved& saved = saved_[k];
        saved.signal = kTerminationSignals[k];
        if (::sigaction(saved.signal, nullptr, &saved.previous) != 0) continue;
        if (saved.previous.sa_handler == SIG_IGN) continue;
        saved.installed = ::sigaction(saved.signal, &cleanup, nullptr) == 0;
    }
}

TerminationCleanup::~TerminationCleanup() {
    for (const Saved& saved : saved_)
        if (saved.installed) ::sigaction(saved.signal, &saved.previous, nullptr);
}

}  // namespace analogy
