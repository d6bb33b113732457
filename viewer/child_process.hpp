// One contour program started by the viewer: spawned without a shell, with
// the working directory as its current directory, its standard error kept for
// the page, and always reaped (or stopped and reaped) before the object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace viewer {

class ChildProcess {
public:
    // Starts `program` with no arguments in `workdir`. Standard input and
    // output are /dev/null; standard error goes to a pipe read by
    // drainStderr(). Throws std::system_error when the program cannot start.
    ChildProcess(const std::filesystem::path& program, const std::filesystem::path& workdir);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status once the program has ended (128 + signal number when a
    // signal ended it), nothing while it still runs. Never blocks.
    std::optional<int> pollExit();

    // Appends whatever the program has written to standard error since the
    // last call to the text kept so far, and returns all of it.
    const std::string& drainStderr();

    // Asks a still running program to stop and waits for it.
    void terminate();

private:
    pid_t pid_ = -1;
    int stderrFd_ = -1;
    bool reaped_ = false;
    std::string stderrText_;
};

}  // namespace viewer
