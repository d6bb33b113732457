// Option parsing and the life of the server for `contour view`. Interrupts
// (Ctrl+C) and SIGTERM are taken by a thread of their own so the server can
// end its run and its event streams cleanly instead of dying mid-answer.
#include "view_command.hpp"

#include <charconv>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "program_locator.hpp"
#include "view_server.hpp"

namespace viewer {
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
    "usage: contour view [--port N] [--workdir DIR] [--bin-dir DIR]\n"
    "  Serves a page on 127.0.0.1 to upload an image, run contour_levels or\n"
    "  contour_patterns on it in the working directory and watch the results.\n"
    "  --port N       port to listen on (0: any free port; default 8765, or a\n"
    "                 free one when 8765 is taken)\n"
    "  --workdir DIR  working directory of the runs (default: the current one)\n"
    "  --bin-dir DIR  where contour_levels and contour_patterns are (default:\n"
    "                 beside this program, else on PATH)\n";

std::optional<int> parsePort(std::string_view text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

// Returns the parsed options, or an error message.
std::variant<CommandLine, std::string> parseCommandLine(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            line.help = true;
            continue;
        }
        if (option != "--port" && option != "--workdir" && option != "--bin-dir")
            return "unknown option '" + std::string(option) + "'";
        if (i + 1 >= argc) return "option " + std::string(option) + " needs a value";
        const std::string_view value = argv[++i];
        if (option == "--port") {
            line.port = parsePort(value);
            if (!line.port) return "invalid port '" + std::string(value) + "'";
        } else if (option == "--workdir") {
            line.workdir = value;
        } else {
            line.binDir = value;
        }
    }
    return line;
}

int bindServer(ViewServer& server, const std::optional<int>& port) {
    if (port) return server.bind(*port);
    const int bound = server.bind(kDefaultPort);
    return bound >= 0 ? bound : server.bind(0);
}

// Blocks SIGINT and SIGTERM in every thread the server starts, and hands them
// to one waiting thread that stops the server. The caller's signal mask comes
// back when the object goes.
class StopOnSignal {
public:
    explicit StopOnSignal(ViewServer& server) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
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
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "contour view: " << *error << "\n" << kUsage;
        return 2;
    }
    const CommandLine line = std::get<CommandLine>(parsed);
    if (line.help) {
        std::cout << kUsage;
        return 0;
    }
    std::error_code error;
    const fs::path workdir = fs::canonical(line.workdir, error);
    if (error || !fs::is_directory(workdir)) {
        std::cerr << "contour view: working directory '" << line.workdir.string()
                  << "' does not exist\n";
        return 1;
    }

    ViewServer server({workdir, 64 * 1024 * 1024, [binDir = line.binDir](const std::string& name) {
                           return locateProgram(name, binDir);
                       }});
    StopOnSignal stopOnSignal(server);
    const int port = bindServer(server, line.port);
    if (port < 0) {
        std::cerr << "contour view: cannot listen on 127.0.0.1:" << line.port.value_or(kDefaultPort)
                  << "\n";
        return 1;
    }
    std::cout << "contour view: serving " << workdir.string() << " at http://127.0.0.1:" << port
              << "/ (Ctrl+C stops)" << std::endl;
    if (!server.serve()) {
        std::cerr << "contour view: the server stopped with an error\n";
        return 1;
    }
    return 0;
}

}  // namespace viewer
