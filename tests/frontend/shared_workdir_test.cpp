// The two front ends on one working directory: whichever holds it, the other
// is refused at once, says who holds it, and changes nothing there.
#include <signal.h>

#include <thread>

#include "command_runner.hpp"
#include "test_support.hpp"
#include "workdir_lock.hpp"

namespace {

using frontendtest::CommandResult;
using testsupport::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until some process holds the lock of `dir`.
bool waitForLock(const fs::path& dir) {
    for (int k = 0; k < 600; ++k) {
        if (contour::launch::lockHolder(dir)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

struct Holder {
    std::string name;
    std::vector<std::string> holderArguments;  // after `contour`, before --workdir DIR
    std::vector<std::string> refusedArguments;
    std::string holderShownAs;
};

void PrintTo(const Holder& holder, std::ostream* os) { *os << holder.name; }

class SharedWorkdir : public ::testing::TestWithParam<Holder> {
protected:
    TempDir root;
};

TEST_P(SharedWorkdir, TheOtherFrontEndIsRefusedAndNamesTheHolder) {
    const fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(CONTOUR_BIN, bin / "contour");
    fs::copy_file(fs::path(CONTOUR_BIN).parent_path() / "contour_view", bin / "contour_view");
    // A program that takes its request and then runs until it is stopped.
    testsupport::writeFile(bin / "contour_levels",
                           "#!/bin/sh\nrm src\nwhile :; do sleep 0.05; done\n");
    fs::permissions(bin / "contour_levels", fs::perms::owner_all);
    testsupport::writeImage(root.path() / "q.png", testsupport::randomImage(8, 8, CV_8UC3, 1));
    const fs::path workdir = root.path() / "work";
    fs::create_directories(workdir);
    testsupport::writeFile(workdir / "notes.txt", "mine");

    std::vector<std::string> holderArgv{(bin / "contour").string()};
    for (const auto& word : GetParam().holderArguments) holderArgv.push_back(word);
    holderArgv.insert(holderArgv.end(), {"--workdir", workdir.string()});
    frontendtest::RunningCommand holder(holderArgv, root.path());
    ASSERT_TRUE(waitForLock(workdir));
    // A holding run settles once its program has taken "src".
    for (int k = 0; k < 600 && fs::exists(workdir / "src"); ++k) std::this_thread::sleep_for(100ms);
    const auto before = frontendtest::snapshot(workdir);

    std::vector<std::string> refusedArgv{CONTOUR_BIN};
    for (const auto& word : GetParam().refusedArguments) refusedArgv.push_back(word);
    refusedArgv.insert(refusedArgv.end(), {"--workdir", workdir.string()});
    const CommandResult refused = frontendtest::runCommand(refusedArgv, root.path());

    EXPECT_FALSE(refused.timedOut);
    EXPECT_EQ(refused.exitStatus, 3) << refused.err;
    EXPECT_NE(refused.err.find("is in use by '" + GetParam().holderShownAs + "' (pid " +
                               std::to_string(holder.pid()) + ")"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(frontendtest::snapshot(workdir), before);

    ::kill(holder.pid(), SIGTERM);
    EXPECT_FALSE(holder.wait().timedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, SharedWorkdir,
    ::testing::Values(
        Holder{"ViewerHoldsContourIsRefused", {"view", "--port", "0"}, {"levels", "q.png"},
               "contour view"},
        Holder{"ContourHoldsViewerIsRefused", {"levels", "q.png"}, {"view", "--port=0"},
               "contour levels"}),
    [](const ::testing::TestParamInfo<Holder>& testCase) { return testCase.param.name; });

// `contour view` runs the viewer installed beside it, never another one; a
// tree without it says so and leaves the directory alone.
TEST(ViewerHandOver, WithoutTheViewerBesideContourNothingStarts) {
    const TempDir root;
    const fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(CONTOUR_BIN, bin / "contour");
    const fs::path workdir = root.path() / "work";
    const CommandResult run = frontendtest::runCommand(
        {(bin / "contour").string(), "view", "--port", "0", "--workdir", workdir.string()}, root.path());
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_NE(run.err.find((bin / "contour_view").string()), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(workdir));
}

}  // namespace
