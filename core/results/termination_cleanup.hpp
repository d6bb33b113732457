// Removing unfinished files when a run is ended by a signal. A result image
// is written under a temporary name and renamed when complete; if the user
// ends the run (Ctrl+C, kill, a closed terminal), the temporary files that
// are open at that moment are removed and the program then dies by the very
// signal it got, so that whoever started it sees how it ended.
//
// The signal can arrive on any thread, the matcher's workers included, and at
// any point of the writer's work, so the handler reads only a fixed table of
// paths registered before each file is created, and calls only unlink,
// sigaction and raise.
#pragma once

#include <signal.h>

#include <array>
#include <string>

namespace analogy {

// How many temporary files can be registered at once.
inline constexpr int kTemporaryFileSlots = 32;

// A path that a termination signal removes, for the lifetime of the object.
// Register the path before creating the file, so that no moment exists in
// which the file is there and unknown to the handler.
class RegisteredPath {
public:
    // Registers `path`; registered() is false when it could not be
    // (ENAMETOOLONG, EMFILE when every slot is taken, EINTR when a
    // termination signal is already being handled).
    explicit RegisteredPath(const std::string& path);
    ~RegisteredPath();  // forgets the path, unless the handler took it
    RegisteredPath(const RegisteredPath&) = delete;
    RegisteredPath& operator=(const RegisteredPath&) = delete;

    bool registered() const { return slot_ >= 0; }

    // False once a termination signal has taken the path: the handler may
    // have looked for the file before it was created, so the creator removes
    // it itself; the process is about to die.
    bool stillOwned() const;

private:
    int slot_ = -1;
};

// Installs the handler for SIGTERM, SIGINT and SIGHUP for the lifetime of
// the object and restores the earlier dispositions afterwards. A signal that
// was ignored when the object was made (a run under nohup) stays ignored.
class TerminationCleanup {
public:
    TerminationCleanup();
    ~TerminationCleanup();
    TerminationCleanup(const TerminationCleanup&) = delete;
    TerminationCleanup& operator=(const TerminationCleanup&) = delete;

private:
    struct Saved {
        int signal = 0;
        bool installed = false;
        struct sigaction previous {};
    };
    std::array<Saved, 3> saved_{};
};

}  // namespace analogy
