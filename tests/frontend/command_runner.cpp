// Implementation of the command runner used by the front-end tests.
#include "command_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

// Starts commands for the tests, waits for them within a time limit and collects what they print,
// and offers helpers to watch files and processes meanwhile. A background command writes to two
// capture files, which are read back once the process has been reaped; a terminal run is instead
// read live from the pseudo-terminal. The process id stays valid until waitpid collects it, so
// signals are sent only before that point. The other helpers read the file system and /proc and
// keep no state between calls.
extern char** environ;

namespace frontendtest {

namespace {

// Builds the child's environment from this process's own, leaving out variables that `extra` sets
// again. With "LD_DEBUG=files" in `extra`, an inherited LD_DEBUG is dropped, so the child does not
// see two entries for one name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const bool overridden = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
            return e.substr(0, e.find('=')) == name;
        });
        if (!overridden) entries.push_back(text);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// The pointers refer into `strings`, which must outlive them and stay unchanged until the new
// program has started. The null pointer at the end is how exec finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A pidfd becomes readable when its process ends. Polling it does not reap the process, so the
// caller can still signal the id and must still call waitpid. False means the process was not seen
// to end in time.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // cannot wait with a bound; waitpid below blocks
    pollfd entry{pidfd, POLLIN, 0};
    int rc = 0;
    do {
        rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    ::close(pidfd);
    return rc > 0;
}

}  // namespace

// argv must not be empty, and its first element must be a path, as posix_spawn does not search
// PATH.
RunningCommand::RunningCommand(const std::vector<std::string>& argv, const fs::path& cwd,
                               const std::vector<std::string>& extraEnvironment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that reads its input gets the end of file at once instead of waiting for someone
    // to type.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files need no reader, so a command that prints a lot cannot block on a full pipe while
    // wait() only watches for its end.
    posix_spawn_file_actions_addopen(&actions, 1, (captures_.path() / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (captures_.path() / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order they were added, so the capture files are opened before the
    // directory changes.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = environmentWith(extraEnvironment);
    auto argPointers = pointersTo(arguments);
    auto envPointers = pointersTo(environment);
    // posix_spawn returns the error number itself and does not report through errno.
    const int error = ::posix_spawn(&pid_, arguments.front().c_str(), &actions, nullptr,
                                    argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << arguments.front();
        // The id is unspecified after a failed start; -1 tells wait() and the destructor that
        // there is no process.
        pid_ = -1;
    }
}

// Covers a test that leaves early, for instance on a failed ASSERT, before wait() was called. The
// process is gone before captures_ is destroyed. Once reaped, the id may belong to another process
// and must not be signalled.
RunningCommand::~RunningCommand() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

CommandResult RunningCommand::wait(std::chrono::seconds timeout) {
    CommandResult result;
    // The start failed and was already reported; the result keeps its exit status of -1.
    if (pid_ <= 0) return result;
    if (!waitForExit(pid_, timeout)) {
        result.timedOut = true;
        // SIGTERM first, so that contour can still stop the program it started.
        ::kill(pid_, SIGTERM);
        if (!waitForExit(pid_, std::chrono::seconds(10))) ::kill(pid_, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // Only one of the two fields is set: a command killed by SIGKILL gives signal 9 and leaves the
    // exit status at -1.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = testsupport::readFile(captures_.path() / "out");
    result.err = testsupport::readFile(captures_.path() / "err");
    return result;
}

CommandResult runCommand(const std::vector<std::string>& argv, const fs::path& cwd,
                         const std::vector<std::string>& extraEnvironment) {
    RunningCommand command(argv, cwd, extraEnvironment);
    return command.wait();
}

CommandResult runContour(const std::vector<std::string>& arguments, const fs::path& cwd) {
    std::vector<std::string> argv{CONTOUR_BIN};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, cwd);
}

// Standard output and error share the terminal, so both arrive mixed in `out` and `err` stays
// empty.
CommandResult runInTerminal(const std::vector<std::string>& argv, const fs::path& cwd) {
    CommandResult result;
    std::vector<std::string> arguments = argv;
    // Prepared before the fork, because the child must not allocate memory.
    auto argPointers = pointersTo(arguments);
    const std::string directory = cwd.string();
    // A fixed size keeps the output independent of the terminal the tests are run from.
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return result;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::chdir(directory.c_str()) == 0) ::execv(argPointers[0], argPointers.data());
        ::_exit(127);
    }
    // One deadline for the whole run: the time left is worked out anew each round, so steady
    // output cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd entry{master, POLLIN, 0};
        // Covers a timeout and an interruption alike; the check at the top of the loop decides
        // whether to go on.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the last writer has closed the terminal
        result.out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(master);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// The watch is set before the first look, so a file created between looking and polling still
// wakes the poll. If the directory does not exist yet, no watch is set and the look every second
// finds the file.
bool waitForFile(const fs::path& file, std::chrono::seconds timeout) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd >= 0)
        ::inotify_add_watch(fd, file.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    while (!(found = fs::exists(file)) && std::chrono::steady_clock::now() < deadline) {
        // Without inotify, look again every 20 ms; with it, on each event
        // (and at least every second, in case the directory was replaced).
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, fd >= 0 ? 1 : 0, fd >= 0 ? 1000 : 20);
        // The events only serve to wake the loop. Left unread, they would make each later poll
        // return at once.
        char drain[4096];
        while (fd >= 0 && ::read(fd, drain, sizeof drain) > 0) {
        }
    }
    if (fd >= 0) ::close(fd);
    return found;
}

// The name is compared by its first 15 characters: "contour_patterns" has 16 and is found as
// "contour_pattern".
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pidText = entry.path().filename();
        if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end during the scan; its stat can then no longer be read and it is
        // skipped.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so cut at the last ')'.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        // Skips the parenthesis and the space: "412 (sh) S 400" leaves "S 400", so the state is S
        // and the parent 400.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // The kernel keeps only the first 15 characters of a command name.
        if (ppid == parent && comm == name.substr(0, 15))
            children.push_back(static_cast<pid_t>(std::stol(pidText)));
    }
    return children;
}

// A final line feed adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Other entries are listed by name with a fixed text, so changes inside a subdirectory go
// unnoticed.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files.emplace_back(entry.path().filename().string(),
                           entry.is_regular_file() ? testsupport::readFile(entry.path())
                                                   : std::string("<not a file>"));
    // Directory order is unspecified; without sorting, two snapshots of the same files could
    // differ.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace frontendtest
