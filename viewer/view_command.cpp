// Option parsing and the life of the server for `contour view`. Interrupts
// (Ctrl+C), SIGTERM and SIGHUP are taken by a thread of their own, so the
// server stops its run, waits for the program to end and releases the
// working directory before the viewer exits, with status 0, instead of dying
// mid-answer and leaving the program writing in a directory nobody holds.
#include "view_command.hpp"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "display_text.hpp"
#include "exit_status.hpp"
#include "options.hpp"
#include "program_lookup.hpp"
#include "result_captions.hpp"
#include "view_server.hpp"
#include "workdir.hpp"

namespace contour::viewer {
namespace fs = std::filesystem;
namespace {

constexpr int kDefaultPort = 8765;

struct CommandLine {
    std::optional<int> port;  // nothing: the default port, or any free one
    fs::path workdir = ".";
    std::optional<fs::path> binDir;
    bool help = false;
};

constexpr const char* kUsage =
    "Usage: contour view [--port N] [--workdir DIR] [--bin-dir DIR]\n"
    "\n"
    "Serves a page on 127.0.0.1 to upload an image, run contour_levels or\n"
    "contour_patterns on it in the working directory DIR and watch the results.\n"
    "The viewer holds DIR for as long as it serves it: `contour` runs there are\n"
    "refused meanwhile.\n"
    "\n"
    "  --port N       port to listen on (0: any free port; default 8765, or a\n"
    "                 free one when 8765 is taken)\n"
    "  --workdir DIR  working directory of the runs (default: the current one;\n"
    "                 created if missing)\n"
    "  --bin-dir DIR  where contour_levels and contour_patterns are (default:\n"
    "                 beside this program, else on PATH)\n"
    "\n"
    "Ctrl+C, SIGTERM or SIGHUP stops a program under way and waits for it; a\n"
    "second Ctrl+C kills it.\n"
    "\n"
    "Exit status: 0 when stopped by one of those signals; 2 for a wrong command\n"
    "line; 3 when the working directory cannot be used or is in use, or the port\n"
    "cannot be listened on; 1 when the server failed while serving.\n";

constexpr cli::OptionSpec kViewOptions[] = {{"--port"}, {"--workdir"}, {"--bin-dir"}};

// Returns the parsed options, or an error message.
std::variant<CommandLine, std::string> parseCommandLine(int argc, char** argv) {
    const auto parsed = cli::parseWords(std::vector<std::string>(argv + 1, argv + argc), kViewOptions);
    if (!parsed.words) return parsed.error;
    const cli::Words& words = *parsed.words;
    if (!words.operands.empty()) return "unexpected argument '" + words.operands.front() + "'";
    CommandLine line;
    line.help = words.help;
    if (auto port = words.value("--port")) {
        const auto number = cli::parseWholeNumber(*port, 0, 65535);
        if (!number) return "--port needs a whole number from 0 to 65535, not '" + *port + "'";
        line.port = static_cast<int>(*number);
    }
    if (auto workdir = words.value("--workdir")) line.workdir = *workdir;
    if (auto binDir = words.value("--bin-dir")) line.binDir = *binDir;
    return line;
}

int bindServer(ViewServer& server, const std::optional<int>& port) {
    if (port) return server.bind(*port);
    const int bound = server.bind(kDefaultPort);
    return bound >= 0 ? bound : server.bind(0);
}

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread started after it: made before any thread exists, no thread can
// take one of them and let its default action end the process. When the
// object goes, those that came since and were not taken are dropped, and
// the caller's signal mask comes back.
class BlockedStopSignals {
public:
    BlockedStopSignals() {
        sigemptyset(&signals_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, signal);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    }
    ~BlockedStopSignals() {
        const timespec now{};
        while (sigtimedwait(&signals_, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

    const sigset_t& signals() const { return signals_; }

private:
    sigset_t signals_{};
    sigset_t previous_{};
};

// Takes the blocked signals on a thread of its own: the first stops the
// server (its program is asked to stop, and waited for); any later one kills
// the program, for a user who will not wait for it.
class StopOnSignal {
public:
    StopOnSignal(const BlockedStopSignals& blocked, ViewServer& server)
        : waiter_([this, &blocked, &server] {
              bool stopped = false;
              for (;;) {
                  int received = 0;
                  sigwait(&blocked.signals(), &received);
                  if (done_) return;
                  if (stopped) server.killRun();
                  else server.stop();
                  stopped = true;
              }
          }) {}
    ~StopOnSignal() {
        // Wakes the waiter when no signal came.
        done_ = true;
        pthread_kill(waiter_.native_handle(), SIGTERM);
        waiter_.join();
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    std::atomic<bool> done_ = false;
    std::thread waiter_;
};

}  // namespace

int viewCommand(int argc, char** argv) {
    auto parsed = parseCommandLine(argc, argv);
    if (auto* error = std::get_if<std::string>(&parsed)) return cli::usageError("view", *error);
    const CommandLine line = std::get<CommandLine>(parsed);
    if (line.help) {
        std::cout << kUsage;
        return contour::launch::exit_status::kSuccess;
    }
    // Before anything here starts a thread.
    const BlockedStopSignals stopSignals;

    // The directory is taken as `contour` takes it for a run, and kept.
    std::string error;
    const auto workdir =
        contour::launch::ensureWorkdir(line.workdir, *viewedProgram("patterns")->info, error);
    std::optional<contour::launch::WorkdirLock> lock;
    if (workdir) lock = contour::launch::WorkdirLock::take(*workdir, error);
    if (!lock) {
        std::cerr << "contour view: " << error << "\n";
        return contour::launch::exit_status::kNotStarted;
    }

    // Uploads are checked by this same executable in its checker mode.
    UploadChecker checker;
    std::error_code unknown;  // an empty path: every upload is answered 500
    checker.program = fs::read_symlink("/proc/self/exe", unknown);
    ViewServer server({std::move(*lock), 64 * 1024 * 1024,
                       [binDir = line.binDir](const std::string& name) {
                           return contour::launch::findProgramIn(name, binDir);
                       },
                       std::move(checker)});
    const int port = bindServer(server, line.port);
    if (port < 0) {
        std::cerr << "contour view: cannot listen on 127.0.0.1:" << line.port.value_or(kDefaultPort)
                  << "\n";
        return contour::launch::exit_status::kNotStarted;
    }
    std::cout << "contour view: serving " << contour::launch::displayPath(*workdir)
              << " at http://127.0.0.1:" << port << "/ (Ctrl+C stops)" << std::endl;
    bool served = false;
    {
        const StopOnSignal stopOnSignal(stopSignals, server);
        served = server.serve();
        // The program under way ends before the directory's lock goes with
        // the server; signals meanwhile still reach the waiter.
        server.close();
    }
    if (!served) {
        std::cerr << "contour view: the server stopped with an error\n";
        return 1;
    }
    return contour::launch::exit_status::kSuccess;
}

}  // namespace contour::viewer
