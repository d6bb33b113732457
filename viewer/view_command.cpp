// Option parsing and the life of the server for `contour view`. Interrupts
// (Ctrl+C) and SIGTERM are taken by a thread of their own so the server can
// end its run and its event streams cleanly instead of dying mid-answer.
#include "view_command.hpp"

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
    "Exit status: 0 when stopped by Ctrl+C or SIGTERM; 2 for a wrong command line;\n"
    "3 when the working directory cannot be used or is in use, or the port cannot\n"
    "be listened on; 1 when the server failed while serving.\n";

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

// Blocks SIGINT, SIGTERM and SIGHUP in every thread the server starts, and
// hands them to one waiting thread that stops the server. The caller's signal
// mask comes back when the object goes.
class StopOnSignal {
public:
    explicit StopOnSignal(ViewServer& server) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        waiter_ = std::thread([this, &server] {
            int received = 0;
            sigwait(&signals_, &received);
            server.stop();
        });
    }
    ~StopOnSignal() {
        // Wakes the waiter when the server ended for another reason.
        pthread_kill(waiter_.native_handle(), SIGTERM);
        waiter_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    sigset_t signals_{};
    sigset_t previous_{};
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
    StopOnSignal stopOnSignal(server);
    const int port = bindServer(server, line.port);
    if (port < 0) {
        std::cerr << "contour view: cannot listen on 127.0.0.1:" << line.port.value_or(kDefaultPort)
                  << "\n";
        return contour::launch::exit_status::kNotStarted;
    }
    std::cout << "contour view: serving " << contour::launch::displayPath(*workdir)
              << " at http://127.0.0.1:" << port << "/ (Ctrl+C stops)" << std::endl;
    if (!server.serve()) {
        std::cerr << "contour view: the server stopped with an error\n";
        return 1;
    }
    return contour::launch::exit_status::kSuccess;
}

}  // namespace contour::viewer
