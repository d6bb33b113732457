// The command line of `contour`: help and version, and the wrong command
// lines it must refuse before touching anything.
#include "command_runner.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

// Each test runs the built `contour` as a separate process in a temporary directory of its own,
// then judges it by its exit status, its captured output and what it left in that directory. The
// wrong command lines are rows of one table, run through a single parameterised test that compares
// the directory before and after. The remaining tests accept a command line and look for the
// markers of finished runs, which shows that the options were understood as well as accepted.
TEST(CommandLine, HelpListsTheCommandsAndVersionNamesTheProject) {
    TempDir root;
    const CommandResult help = frontendtest::runContour({"--help"}, root.path());
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* expected : {"levels", "patterns", "--out DIR", "--jobs N",
                                 "--workdir DIR", "--format", "--only", "--skip-done", "--json",
                                 "-q"})
        EXPECT_NE(help.out.find(expected), std::string::npos) << expected;

    // Help asked for after a command is a text of its own: it must have the exit statuses and show
    // each short option joined to its long form.
    const CommandResult commandHelp = frontendtest::runContour({"patterns", "--help"}, root.path());
    EXPECT_EQ(commandHelp.exitStatus, 0);
    EXPECT_NE(commandHelp.out.find("Exit status"), std::string::npos) << commandHelp.out;
    for (const char* expected :
         {"-o, --out DIR", "-j, --jobs N", "-r, --recursive", "--follow-links", "-q, --quiet", "--flat"})
        EXPECT_NE(commandHelp.out.find(expected), std::string::npos) << expected;

    const CommandResult version = frontendtest::runContour({"--version"}, root.path());
    EXPECT_EQ(version.exitStatus, 0);
    // rfind with start position 0 can only match at the very beginning, so this checks a prefix:
    // the text must start with "contour ", not just contain it.
    EXPECT_EQ(version.out.rfind("contour ", 0), 0u) << version.out;
    // Holds for all three runs above. The captured output is kept in another temporary directory,
    // so it does not count here.
    EXPECT_TRUE(fs::is_empty(root.path()));
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters and digits; the expected text need only occur somewhere in standard error.
struct UsageCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string expectedInMessage;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase.
void PrintTo(const UsageCase& testCase, std::ostream* os) { *os << testCase.name; }

class WrongCommandLine : public ::testing::TestWithParam<UsageCase> {};

// Refused with status 2 and a message that says what is wrong; no
// directory is created and no program is started.
TEST_P(WrongCommandLine, IsRefusedWithoutTouchingAnything) {
    TempDir root;
    // A real image, so that rows naming a.png are refused for their options and not for a missing
    // file.
    testsupport::writeImage(root.path() / "a.png", testsupport::randomImage(8, 8, CV_8UC3, 1));
    // Taken after the image is written, so that any difference later comes from the command.
    const auto before = frontendtest::snapshot(root.path());

    const CommandResult run = frontendtest::runContour(GetParam().arguments, root.path());

    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find(GetParam().expectedInMessage), std::string::npos) << run.err;
    // A new directory would show up too, since the snapshot lists entries that are not regular
    // files by name.
    EXPECT_EQ(frontendtest::snapshot(root.path()), before);
}

// Each row should be wrong in one way only, so that the message proves which check refused it. In
// "4,15", for instance, 4 is a valid pair and only 15 lies outside 1 to 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongCommandLine,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "Usage: contour"},
        UsageCase{"UnknownCommand", {"outline", "a.png"}, "unknown command 'outline'"},
        UsageCase{"NoImage", {"levels"}, "no image given"},
        UsageCase{"SeveralImagesWithoutOut", {"levels", "a.png", "a.png"}, "need --out DIR"},
        UsageCase{"JobsWithoutOut", {"levels", "a.png", "--jobs", "2"}, "--jobs needs --out"},
        UsageCase{"WorkdirWithOut",
                  {"levels", "a.png", "--out", "o", "--workdir", "w"},
                  "cannot be combined"},
        UsageCase{"ZeroJobs", {"patterns", "a.png", "--out", "o", "--jobs=0"}, "not '0'"},
        UsageCase{
            "JobsNotANumber", {"patterns", "a.png", "--out", "o", "--jobs", "2x"}, "not '2x'"},
        UsageCase{
            "OptionWithoutValue", {"levels", "a.png", "--workdir"}, "--workdir needs a value"},
        UsageCase{"UnknownOption", {"levels", "--fast", "a.png"}, "unknown option '--fast'"},
        UsageCase{"UnknownFormat", {"levels", "a.png", "--format", "gif"}, "not 'gif'"},
        // Lossy colours would no longer tell the vote levels apart.
        UsageCase{"LossyLevelMaps", {"levels", "a.png", "--format=jpg"}, "lossy"},
        UsageCase{"LevelOutOfRange", {"levels", "a.png", "--only", "5"}, "from 1 to 4"},
        UsageCase{"PairOutOfRange", {"patterns", "a.png", "--only", "4,15"}, "from 1 to 14"},
        UsageCase{"OnlyNotNumbers", {"patterns", "a.png", "--only", "4,,9"}, "not '4,,9'"},
        UsageCase{"SwitchWithAValue", {"levels", "a.png", "--json=yes"}, "--json takes no value"},
        UsageCase{"RecursiveWithoutOut", {"levels", "a.png", "--recursive"}, "--recursive needs"},
        UsageCase{"FolderWithoutOut", {"levels", "."}, "needs --out DIR"},
        UsageCase{"FollowLinksWithoutOut", {"levels", "a.png", "--follow-links"},
                  "--follow-links needs --out DIR"},
        UsageCase{"FlatWithoutOut", {"patterns", "a.png", "--flat"}, "--flat needs --out DIR"},
        UsageCase{"FlatInAWorkdir", {"levels", "a.png", "--workdir", "w", "--flat"},
                  "--flat needs --out DIR"},
        UsageCase{"UnknownShortOption", {"levels", "-x", "a.png"}, "unknown option '-x'"},
        UsageCase{"ShortJobsWithoutOut", {"levels", "a.png", "-j2"}, "--jobs needs --out"},
        UsageCase{"ShortRecursiveWithoutOut", {"levels", "-qr", "a.png"}, "--recursive needs"},
        UsageCase{"ShortOutWithoutItsValue", {"levels", "a.png", "-o"}, "-o (--out) needs a value"}),
    [](const ::testing::TestParamInfo<UsageCase>& testCase) { return testCase.param.name; });

// The short forms, grouped and with their values attached, as a user of
// other tools types them: -r takes the subfolder, -o names the output, -j
// is taken as a number, -q is accepted.
TEST(CommandLine, ShortOptionsRunABatchAsTheLongOnesDo) {
    TempDir root;
    // The second image lies one level down, where only a recursive run finds it.
    fs::create_directories(root.path() / "photos" / "sub");
    testsupport::writeImage(root.path() / "photos" / "a.png", testsupport::randomImage(8, 8, CV_8UC3, 1));
    testsupport::writeImage(root.path() / "photos" / "sub" / "b.png",
                            testsupport::randomImage(8, 9, CV_8UC3, 2));

    // "-rqj1" is read as -r, -q and -j with the value 1; "-oruns" is -o with the value "runs".
    const CommandResult run =
        frontendtest::runContour({"levels", "-rqj1", "-oruns", "photos"}, root.path());

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Two images with four levels each give 2 x 4 = 8 result lines; -q does not silence them.
    EXPECT_EQ(frontendtest::linesOf(run.out).size(), 8u) << run.out;
    EXPECT_TRUE(fs::exists(root.path() / "runs" / "a" / "pass1"));
    // The subfolder is repeated below the output folder: photos/sub/b.png ends up in runs/sub/b.
    EXPECT_TRUE(fs::exists(root.path() / "runs" / "sub" / "b" / "pass1"));
}

// After "--" a word that starts with a dash is an image, not an option.
TEST(CommandLine, DoubleDashEndsTheOptions) {
    TempDir root;
    testsupport::writeImage(root.path() / "-dash.png", testsupport::randomImage(8, 8, CV_8UC3, 1));
    const CommandResult run =
        frontendtest::runContour({"levels", "--workdir", "w", "--", "-dash.png"}, root.path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Level 1 is written last, so its marker shows that the run got through all four levels.
    EXPECT_TRUE(fs::exists(root.path() / "w" / "pass1"));
}

}  // namespace
