// Running the `contour` command in tests: with arguments, a current
// directory and extra environment, captured output, and a bounded wait so
// that a front end that hangs fails the test instead of stalling it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace frontendtest {

namespace fs = std::filesystem;

struct CommandResult {
    bool timedOut = false;  // the command was still running at the deadline (then killed)
    int exitStatus = -1;    // -1 when it did not exit normally
    int signal = 0;
    std::string out, err;
};

// A command started in the background; its output goes to files.
class RunningCommand {
public:
    RunningCommand(const std::vector<std::string>& argv, const fs::path& cwd,
                   const std::vector<std::string>& extraEnvironment = {});
    ~RunningCommand();
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end, at most `timeout`; past it, asks the command to stop
    // (SIGTERM), and kills it if it does not.
    CommandResult wait(std::chrono::seconds timeout = std::chrono::seconds(60));

private:
    testsupport::TempDir captures_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs the command to its end (bounded, see RunningCommand::wait).
CommandResult runCommand(const std::vector<std::string>& argv, const fs::path& cwd,
                         const std::vector<std::string>& extraEnvironment = {});

// Runs the `contour` built with the project.
CommandResult runContour(const std::vector<std::string>& arguments, const fs::path& cwd);

// Runs the command with a pseudo-terminal as its standard input, output and
// error, and returns everything it wrote there (bounded like runCommand).
CommandResult runInTerminal(const std::vector<std::string>& argv, const fs::path& cwd);

// Waits until `file` exists, at most `timeout`, watching its directory.
bool waitForFile(const fs::path& file, std::chrono::seconds timeout = std::chrono::seconds(60));

// Processes whose parent is `parent` and whose command name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name);

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

// Names and contents of the regular files directly in `dir`, for comparing
// a directory before and after a command.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& dir);

}  // namespace frontendtest
