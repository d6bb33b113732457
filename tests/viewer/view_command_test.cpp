// The viewer's command line and its search for the contour programs.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_lookup.hpp"
#include "test_support.hpp"
#include "view_command.hpp"

namespace {

using namespace testsupport;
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

}  // namespace
