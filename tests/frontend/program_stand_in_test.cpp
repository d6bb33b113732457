// `contour` with stand-in programs: small shell scripts that misbehave in
// ways the real programs only do when something is wrong (ending early,
// forgetting markers, dying). The copy of `contour` beside them finds them
// as it finds the real programs once installed.
#include <signal.h>
#include <sys/stat.h>

#include "command_runner.hpp"
#include "stand_in_batch.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

using frontendtest::kLevelsFolder;

// A stand-in for contour_levels; `body` may write results with `result`.
void writeScript(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    const fs::path bmp = file.parent_path() / "whole.bmp";
    if (!fs::exists(bmp)) testsupport::writeImage(bmp, testsupport::randomImage(5, 7, CV_8UC3, 1));
    testsupport::writeFile(file, testsupport::standInPrelude(kLevelsFolder, bmp) + body + "\n");
    fs::permissions(file, fs::perms::owner_all);
}

// The four maps of an earlier run, whole, in the working directory.
void writeEarlierResults(const fs::path& workdir) {
    fs::create_directories(workdir / kLevelsFolder);
    for (int level = 1; level <= 4; ++level)
        testsupport::writeImage(workdir / kLevelsFolder / ("ContoursL" + std::to_string(level) + ".bmp"),
                                testsupport::randomImage(5, 7, CV_8UC3, 2));
}

fs::path copyContourInto(const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(CONTOUR_BIN, dir / "contour");
    return dir / "contour";
}

struct StandInCase {
    std::string name;
    std::string script;  // runs in the working directory
    int expectedStatus;
    std::string expectedMessage;
    bool handOffLeft;  // is "src" still there after the run?
    bool earlierResults = false;  // the maps of an earlier run are there before
    std::size_t resultLines = 0;  // lines on standard output, one per result that counts
};

// Test names in listings instead of a dump of bytes.
void PrintTo(const StandInCase& testCase, std::ostream* os) { *os << testCase.name; }

class StandIn : public ::testing::TestWithParam<StandInCase> {
protected:
    TempDir root;
};

TEST_P(StandIn, EndsWithTheRightStatusAndMessage) {
    const fs::path contour = copyContourInto(root.path() / "bin");
    writeScript(root.path() / "bin" / "contour_levels", GetParam().script);
    testsupport::writeFile(root.path() / "q.png", "stand-ins do not read it");
    if (GetParam().earlierResults) writeEarlierResults(root.path() / "work");

    const CommandResult run = frontendtest::runCommand(
        {contour.string(), "levels", "q.png", "--workdir", "work"}, root.path());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, GetParam().expectedStatus) << run.err;
    EXPECT_NE(run.err.find(GetParam().expectedMessage), std::string::npos) << run.err;
    EXPECT_EQ(frontendtest::linesOf(run.out).size(), GetParam().resultLines) << run.out;
    EXPECT_EQ(fs::exists(root.path() / "work" / "src"), GetParam().handOffLeft);
    // A stand-in that leaves a process behind says which; it goes now.
    const std::string straggler = testsupport::readFile(root.path() / "work" / "straggler");
    if (!straggler.empty()) ::kill(std::stoi(straggler), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandIn,
    ::testing::Values(
        StandInCase{"EndsWithoutMarkers",
                    "rm src; result ContoursL4.bmp pass4; result ContoursL3.bmp pass3; exit 0", 4,
                    "contour_levels ended with status 0 but wrote only 2 of 4 results", false,
                    false, 2},
        // A marker is no proof: the images under the result names are the
        // earlier run's, so none of them counts.
        StandInCase{"MarkersOverAnEarlierRunsImages",
                    "rm src; for m in pass4 pass3 pass2 pass1; do : > $m; done; exit 0", 4,
                    "contour_levels ended with status 0 but wrote only 0 of 4 results", false, true,
                    0},
        // A new image shorter than its header says is cut, not a result.
        StandInCase{"CutImage",
                    "rm src; head -c 100 \"$bmp\" > \"$folder/ContoursL4.bmp\"; : > pass4; "
                    "result ContoursL3.bmp pass3; result ContoursL2.bmp pass2; "
                    "result ContoursL1.bmp pass1; exit 0",
                    4, "wrote only 3 of 4 results", false, true, 3},
        // A folder where an image belongs is no image.
        StandInCase{"FolderUnderAResultName",
                    "rm src; result ContoursL4.bmp pass4; mkdir \"$folder/ContoursL3.bmp\"; "
                    ": > pass3; result ContoursL2.bmp pass2; result ContoursL1.bmp pass1; exit 0",
                    4, "wrote only 3 of 4 results", false, false, 3},
        // contour takes back the hand-off that nobody read, so the next run
        // in this directory is not refused.
        StandInCase{"NeverReadsTheHandOff", "exit 0", 4, "never read the hand-off file 'src'",
                    false},
        StandInCase{"FailsWithItsOwnStatus",
                    "rm src; result ContoursL4.bmp pass4; echo 'contour_levels: disk full' >&2; "
                    "exit 5",
                    5,
                    "contour_levels: disk full\ncontour: contour_levels: disk full (exit status 5, "
                    "1 of 4 results)",
                    false, false, 1},
        StandInCase{"DiesBySignal", "rm src; kill -TERM $$", 128 + 15,
                    "contour_levels was killed by signal 15", false},
        // A leftover child of the program holds the output pipe open; the
        // program's exit still ends the run.
        StandInCase{"LeavesAChildHoldingItsOutput",
                    "rm src; for l in 4 3 2 1; do result ContoursL$l.bmp pass$l; done; "
                    "sleep 300 & echo $! > straggler; exit 0",
                    0, "", false, false, 4}),
    [](const ::testing::TestParamInfo<StandInCase>& testCase) { return testCase.param.name; });

// Everything a program writes just before it ends still reaches the user.
TEST(ProgramOutput, ArrivesWholeAndInOrderWhenTheProgramEndsRightAfterIt) {
    TempDir root;
    const fs::path contour = copyContourInto(root.path() / "bin");
    writeScript(root.path() / "bin" / "contour_levels",
                "rm src; for l in 4 3 2 1; do result ContoursL$l.bmp pass$l; done; seq 1 2000");
    testsupport::writeFile(root.path() / "q.png", "stand-ins do not read it");

    const CommandResult run = frontendtest::runCommand(
        {contour.string(), "levels", "q.png", "--workdir", "work"}, root.path());

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> numbers;
    for (const auto& line : frontendtest::linesOf(run.err))
        if (line.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(line);
    ASSERT_EQ(numbers.size(), 2000u) << run.err;
    EXPECT_EQ(frontendtest::linesOf(run.out).size(), 4u) << "the results alone on standard output";
    for (std::size_t k = 0; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], std::to_string(k + 1));
}

TEST(ProgramLookup, FallsBackToPathAndSaysWhenTheProgramIsNowhere) {
    TempDir root;
    const fs::path contour = copyContourInto(root.path() / "alone");
    writeScript(root.path() / "tools" / "contour_levels",
                "rm src; for l in 4 3 2 1; do result ContoursL$l.bmp pass$l; done");
    testsupport::writeFile(root.path() / "q.png", "stand-ins do not read it");
    const std::vector<std::string> argv{contour.string(), "levels", "q.png", "--workdir", "work"};

    const CommandResult found = frontendtest::runCommand(
        argv, root.path(), {"PATH=/nonexistent:" + (root.path() / "tools").string()});
    EXPECT_EQ(found.exitStatus, 0) << found.err;

    const CommandResult missing =
        frontendtest::runCommand(argv, root.path(), {"PATH=/nonexistent"});
    EXPECT_EQ(missing.exitStatus, 3);
    EXPECT_NE(missing.err.find("cannot find contour_levels beside contour"), std::string::npos)
        << missing.err;
}

}  // namespace
