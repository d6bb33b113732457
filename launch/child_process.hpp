// Starting a program in a given directory with its output captured (standard
// output through a pseudo-terminal where possible, so that it arrives line by
// line; standard error through a pipe), and learning when it ends without
// blocking: a pidfd where the kernel offers one, otherwise a non-blocking
// wait that the caller repeats on a short timer.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_descriptor.hpp"

namespace contour::launch {

struct ExitStatus {
    bool signaled = false;
    int code = 0;  // exit status, or the signal number when signaled
};

// What a child gets beyond its program and directory. With a limit set, the
// child's standard input is a pipe that closes only once the limits are in
// place (posix_spawn cannot set them itself): a program that must not do its
// work unlimited reads its input to the end before starting.
struct ChildOptions {
    std::vector<std::string> arguments;      // after the program's name
    std::optional<rlim_t> addressSpaceBytes;  // RLIMIT_AS
    std::optional<rlim_t> cpuSeconds;         // RLIMIT_CPU
};

class ChildProcess {
public:
    // Starts `program` in `workdir`, standard input from /dev/null unless
    // limits are asked for. Returns nothing and sets `error` when it cannot
    // start, or when the limits cannot be set (the child is then killed).
    static std::optional<ChildProcess> start(const std::filesystem::path& program,
                                             const std::filesystem::path& workdir,
                                             std::string& error,
                                             const ChildOptions& options = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Our ends of the two output channels, handed over once to the caller.
    posix::FileDescriptor takeStdout() { return std::move(out_); }
    posix::FileDescriptor takeStderr() { return std::move(err_); }
    // Readable once the process has ended; -1 when the kernel has no pidfd.
    int exitFd() const { return pidfd_.get(); }

    // Non-blocking: the exit status once the process has ended (it is reaped
    // on the first call that sees it), nothing while it runs.
    std::optional<ExitStatus> poll();

    void signal(int signalNumber) const;

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    bool reaped_ = true;
    std::optional<ExitStatus> exit_;
    posix::FileDescriptor out_, err_, pidfd_;
};

}  // namespace contour::launch
