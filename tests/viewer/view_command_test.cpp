// The viewer's command line, its search for the contour programs, and how
// the viewer process ends on a signal while a program runs.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"
#include "http_client.hpp"
#include "program_lookup.hpp"
#include "test_support.hpp"
#include "view_command.hpp"
#include "workdir_lock.hpp"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int runViewCommand(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    return contour::viewer::viewCommand(static_cast<int>(argv.size()), argv.data());
}

// Command lines that must end at once with an error status and never serve.
TEST(ViewCommand, RefusesBadCommandLinesWithoutServing) {
    TempDir root;
    const fs::path file = root.path() / "a-file";
    writeFile(file, "not a directory");
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {{"view", "--port", "http"}, 2},
        {{"view", "--port", "65536"}, 2},
        {{"view", "--port", "-1"}, 2},
        {{"view", "--port", "80x"}, 2},
        {{"view", "--port"}, 2},
        {{"view", "--port=http"}, 2},
        {{"view", "--listen", "0.0.0.0"}, 2},
        {{"view", "--port=0", "stray-argument"}, 2},
        {{"view", "--workdir", file.string()}, 3},
        {{"view", "--workdir=" + (file / "below").string()}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(runViewCommand(c.arguments), c.status);
    }
}

// Restores PATH when the test ends.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path) {
        if (const char* old = std::getenv("PATH")) previous_ = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() {
        if (previous_) ::setenv("PATH", previous_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(LocateProgram, TakesTheNamedDirectoryOnlyElseTheFirstExecutableOnPath) {
    TempDir root;
    const fs::path runnable = root.path() / "runnable";
    const fs::path plain = root.path() / "plain";
    fs::create_directories(runnable);
    fs::create_directories(plain);
    for (const fs::path& dir : {runnable, plain}) writeFile(dir / "contour_levels", "#!/bin/sh\n");
    fs::permissions(runnable / "contour_levels", fs::perms::owner_all);
    fs::create_directories(plain / "contour_patterns");  // a directory is no program

    const ScopedPath path((plain.string() + ":" + runnable.string()));
    struct Case {
        const char* name;
        std::optional<fs::path> binDir;
        std::string program;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"named directory", runnable, "contour_levels", runnable / "contour_levels"},
        {"named directory, not executable", plain, "contour_levels", std::nullopt},
        {"named directory, absent there though on PATH", root.path(), "contour_levels",
         std::nullopt},
        {"PATH skips a file that is not executable", std::nullopt, "contour_levels",
         runnable / "contour_levels"},
        {"PATH skips a directory", std::nullopt, "contour_patterns", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contour::launch::findProgramIn(c.program, c.binDir), c.expected);
    }
}

// Generous: the steps below take milliseconds, but a loaded machine under a
// sanitizer may be slow; these only turn a hang into a failure.
constexpr auto kStepTimeout = 120s;

// True once the child `pid` has ended, without reaping it.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// `contour view` as users run it (its own executable, `view` and options),
// in `root` on the working directory `root/work`, with stand-in programs in
// `root/bin`. A stand-in records its process id in `root/program.pid`.
class ViewerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root_.path() / "bin");
        fs::create_directory(root_.path() / "work");
    }

    void TearDown() override {
        // A program the viewer left running (it must not) is ended here.
        const std::string pid = readFile(root_.path() / "program.pid");
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }

    // contour_levels is the shell `body`, run after it has recorded its id.
    void writeLevelsProgram(const std::string& body) {
        const fs::path program = root_.path() / "bin" / "contour_levels";
        writeFile(program, "#!/bin/sh\necho $$ > ../program.pid\n" + body);
        fs::permissions(program, fs::perms::owner_all);
    }

    // Starts the viewer and returns the port it printed.
    int startViewer() {
        const fs::path script = root_.path() / "start-viewer";
        writeFile(script, std::string("#!/bin/sh\nexec '") + CONTOUR_VIEW_BIN +
                              "' view --port 0 --workdir work --bin-dir bin > served.txt 2> viewer.err\n");
        fs::permissions(script, fs::perms::owner_all);
        viewer_.emplace(script.string(), root_.path());
        const std::string address = "http://127.0.0.1:";
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        for (;;) {
            // The line ends with the port, a slash and " (Ctrl+C stops)".
            const std::string served = readFile(root_.path() / "served.txt");
            const auto at = served.find(address);
            if (at != std::string::npos && served.find(" (", at) != std::string::npos)
                return std::stoi(served.substr(at + address.size()));
            if (hasEnded(viewer_->pid()) || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the viewer printed no address: " << readFile(root_.path() / "viewer.err");
        return -1;
    }

    // Chooses an image and starts contour_levels on it; returns once the
    // program has made `root/program.started`.
    void startRun(int port) {
        std::vector<uchar> png;
        codecs::encodeImage(".png", randomImage(8, 8, CV_8UC3, 1), png);
        ASSERT_EQ(httptest::request(port, "POST", "/api/query", std::string(png.begin(), png.end())).status, 200);
        ASSERT_EQ(httptest::request(port, "POST", "/api/run/levels").status, 202);
        ASSERT_TRUE(waitForFile("program.started")) << "the program never started";
    }

    // Waits for `root/name` to appear; false when the viewer ended first or
    // it did not come in time.
    bool waitForFile(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        while (!fs::exists(root_.path() / name)) {
            if (hasEnded(viewer_->pid()) || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    pid_t programPid() const { return std::stoi(readFile(root_.path() / "program.pid")); }

    // A viewer whose levels program runs `programBody`, with a run of it
    // under way.
    void startViewerWithARunOf(const std::string& programBody) {
        writeLevelsProgram(programBody);
        const int port = startViewer();
        ASSERT_GT(port, 0);
        startRun(port);
    }

    TempDir root_;
    std::optional<StartedProgram> viewer_;
};

class ViewerStopSignal : public ViewerProcessTest, public ::testing::WithParamInterface<int> {};

// A stop signal while a program runs: the viewer asks the program to stop,
// waits while it cleans up, and only then ends, with status 0 and its
// working directory free. No program is left writing in a directory that
// no one holds.
TEST_P(ViewerStopSignal, StopsTheRunWaitsForItsProgramAndExitsWithZero) {
    ASSERT_NO_FATAL_FAILURE(startViewerWithARunOf(
        "trap 'sleep 0.3; : > ../program.ended; exit 143' TERM\n"
        ": > ../program.started\n"
        "while :; do sleep 0.05; done\n"));
    const pid_t program = programPid();

    viewer_->sendSignal(GetParam());
    const ProgramRun run = viewer_->wait();
    EXPECT_EQ(run.exitStatus, 0) << "ended by signal " << run.signal << "; "
                                 << readFile(root_.path() / "viewer.err");
    EXPECT_TRUE(fs::exists(root_.path() / "program.ended")) << "the viewer did not wait for its program";
    EXPECT_EQ(::kill(program, 0), -1) << "the program outlived the viewer";
    std::string error;
    EXPECT_TRUE(contour::launch::WorkdirLock::take(root_.path() / "work", error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Signals, ViewerStopSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(sigabbrev_np(signal.param));
                         });

// A program that ignores the stop: the viewer goes on waiting for it, and a
// second signal (a user who will not wait) kills it; the viewer then ends
// with status 0.
TEST_F(ViewerProcessTest, ASecondSignalKillsAProgramThatIgnoresTheFirst) {
    ASSERT_NO_FATAL_FAILURE(startViewerWithARunOf(
        "trap ': > ../program.asked' TERM\n"
        ": > ../program.started\n"
        "while :; do sleep 0.05; done\n"));
    const pid_t program = programPid();

    viewer_->sendSignal(SIGTERM);
    ASSERT_TRUE(waitForFile("program.asked")) << "the viewer did not pass the stop on";
    EXPECT_FALSE(hasEnded(viewer_->pid())) << "the viewer ended while its program ran";
    viewer_->sendSignal(SIGTERM);
    const ProgramRun run = viewer_->wait();
    EXPECT_EQ(run.exitStatus, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(::kill(program, 0), -1) << "the program outlived the viewer";
}

}  // namespace
