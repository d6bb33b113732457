// posix_spawn keeps the start free of a shell and of fork's copy of a
// multi-threaded server; the child closes every inherited descriptor above
// standard error so it never holds the server's sockets.
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// Runs one program as a child and follows it to its end. The constructor sets up the pipe and
// spawns; after that the owner polls for the exit and drains standard error, neither of which
// waits. pollExit() and terminate() share reaped_, so that whichever collects the child first
// keeps the other from using its pid again. Destruction goes through terminate() and so can wait
// for the child.
extern char** environ;

namespace viewer {
namespace {

// posix_spawn_file_actions_t with its destroy call tied to scope.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Follows the shell's convention: a program ended by SIGTERM (15) gives 143.
int exitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::filesystem::path& workdir) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throwErrno(errno, "cannot create a pipe");
    stderrFd_ = errPipe[0];
    ::fcntl(stderrFd_, F_SETFL, ::fcntl(stderrFd_, F_GETFL) | O_NONBLOCK);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    // The actions run in the order added: the pipe's end must become descriptor 2 before the next
    // one closes everything from 3 up.
    posix_spawn_file_actions_adddup2(actions.get(), errPipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    posix_spawn_file_actions_addchdir_np(actions.get(), workdir.c_str());

    std::string argv0 = program.filename().string();
    char* argv[] = {argv0.data(), nullptr};
    // The child changes directory before the exec, so a relative `program` is looked up from
    // `workdir`. The error is the return value, not errno.
    const int error = posix_spawn(&pid_, program.c_str(), actions.get(), nullptr, argv, environ);
    ::close(errPipe[1]);
    // A throwing constructor runs no destructor, so the read end is closed by hand here.
    if (error != 0) {
        ::close(stderrFd_);
        throwErrno(error, "cannot start " + program.string());
    }
}

ChildProcess::~ChildProcess() {
    terminate();
    ::close(stderrFd_);
}

// Gives the status once: after it, or after terminate(), the answer is nothing again.
std::optional<int> ChildProcess::pollExit() {
    if (reaped_) return std::nullopt;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return std::nullopt;
    reaped_ = true;
    return exitCodeOf(status);
}

// Needs calling while the program runs, since a full pipe would block its writes.
const std::string& ChildProcess::drainStderr() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(stderrFd_, buffer, sizeof buffer);
        if (got > 0) {
            stderrText_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;  // nothing more for now (EAGAIN) or the program closed its end
    }
    return stderrText_;
}

void ChildProcess::terminate() {
    // Once reaped, the pid may belong to another process, which must not get the signal.
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

}  // namespace viewer
