// `contour` with stand-in programs: small shell scripts that misbehave in
// ways the real programs only do when something is wrong (ending early,
// forgetting markers, dying). The copy of `contour` beside them finds them
// as it finds the real programs once installed.
#include <signal.h>
#include <sys/stat.h>

#include "command_runner.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

void writeScript(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    testsupport::writeFile(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms::owner_all);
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

    const CommandResult run = frontendtest::runCommand(
        {contour.string(), "levels", "q.png", "--workdir", "work"}, root.path());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, GetParam().expectedStatus) << run.err;
    EXPECT_NE(run.err.find(GetParam().expectedMessage), std::string::npos) << run.err;
    EXPECT_EQ(fs::exists(root.path() / "work" / "src"), GetParam().handOffLeft);
    // A stand-in that leaves a process behind says which; it goes now.
    const std::string straggler = testsupport::readFile(root.path() / "work" / "straggler");
    if (!straggler.empty()) ::kill(std::stoi(straggler), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandIn,
    ::testing::Values(
        StandInCase{"EndsWithoutMarkers", "rm src; : > pass4; : > pass3; exit 0", 4,
                    "contour_levels ended with status 0 but announced only 2 of 4 results", false},
        // contour takes back the hand-off that nobody read, so the next run
        // in this directory is not refused.
        StandInCase{"NeverReadsTheHandOff", "exit 0", 4, "never read the hand-off file 'src'",
                    false},
        StandInCase{"FailsWithItsOwnStatus",
                    "rm src; : > pass4; echo 'contour_levels: disk full' >&2; exit 5", 5,
                    "contour_levels: disk full\ncontour: contour_levels failed with exit status 5 "
                    "after 1 of 4 results",
                    false},
        StandInCase{"DiesBySignal", "rm src; kill -TERM $$", 128 + 15,
                    "contour_levels was killed by signal 15", false},
        // A leftover child of the program holds the output pipe open; the
        // program's exit still ends the run.
        StandInCase{"LeavesAChildHoldingItsOutput",
                    "rm src; for m in pass4 pass3 pass2 pass1; do : > $m; done; sleep 300 & echo "
                    "$! > straggler; "
                    "exit 0",
                    0, "", false}),
    [](const ::testing::TestParamInfo<StandInCase>& testCase) { return testCase.param.name; });

// Everything a program writes just before it ends still reaches the user.
TEST(ProgramOutput, ArrivesWholeAndInOrderWhenTheProgramEndsRightAfterIt) {
    TempDir root;
    const fs::path contour = copyContourInto(root.path() / "bin");
    writeScript(root.path() / "bin" / "contour_levels",
                "rm src; for m in pass4 pass3 pass2 pass1; do : > $m; done; seq 1 2000");
    testsupport::writeFile(root.path() / "q.png", "stand-ins do not read it");

    const CommandResult run = frontendtest::runCommand(
        {contour.string(), "levels", "q.png", "--workdir", "work"}, root.path());

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> numbers;
    for (const auto& line : frontendtest::linesOf(run.out))
        if (line.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(line);
    ASSERT_EQ(numbers.size(), 2000u) << run.out;
    for (std::size_t k = 0; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], std::to_string(k + 1));
}

TEST(ProgramLookup, FallsBackToPathAndSaysWhenTheProgramIsNowhere) {
    TempDir root;
    const fs::path contour = copyContourInto(root.path() / "alone");
    writeScript(root.path() / "tools" / "contour_levels",
                "rm src; for m in pass4 pass3 pass2 pass1; do : > $m; done");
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
