// End-to-end tests of `contour` with the real programs: what a user sees
// (result lines, messages, exit statuses) and what it leaves on disk.
#include <memory>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <regex>

#include "command_runner.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using frontendtest::linesOf;
using frontendtest::runContour;
using frontendtest::snapshot;
using testsupport::TempDir;
namespace fs = std::filesystem;

// The programs' side of the exchange, as the users of `contour` know it.
struct ProgramCase {
    std::string command;
    std::string executable;
    std::string folder;
    std::vector<std::string> images;   // in the order in which they are written
    std::vector<std::string> markers;  // marker announcing each of them
};

// Test names in listings instead of a dump of bytes.
void PrintTo(const ProgramCase& testCase, std::ostream* os) { *os << testCase.command; }

ProgramCase levelsCase() {
    return {"levels",
            "contour_levels",
            "Result Contour detection 4 Levels Without Masque",
            {"ContoursL4.bmp", "ContoursL3.bmp", "ContoursL2.bmp", "ContoursL1.bmp"},
            {"pass4", "pass3", "pass2", "pass1"}};
}

ProgramCase patternsCase() {
    ProgramCase c{"patterns",
                  "contour_patterns",
                  "Result Contour detection ALL Levels Without Masque",
                  {},
                  {}};
    for (int k = 1; k <= 14; ++k) {
        c.images.push_back("HRB" + std::to_string(k) + ".bmp");
        c.markers.push_back("pass" + std::to_string(k));
    }
    return c;
}

std::string programName(const ::testing::TestParamInfo<ProgramCase>& info) {
    return info.param.command;
}

class ContourTest : public ::testing::Test {
protected:
    fs::path root() const { return root_.path(); }

    // A small colour image of random pixels, written as PNG.
    fs::path writeQuery(const fs::path& file, int rows = 24, int cols = 32, unsigned seed = 7) {
        fs::create_directories(file.parent_path());
        testsupport::writeImage(file, testsupport::randomImage(rows, cols, CV_8UC3, seed));
        return file;
    }

    // A file with an image ending that no decoder accepts.
    fs::path writeNonImage(const fs::path& file) {
        fs::create_directories(file.parent_path());
        testsupport::writeFile(file, "this is not an image\n");
        return file;
    }

    static void expectCompleteResults(const fs::path& workdir, const ProgramCase& program,
                                      const cv::Size& size) {
        for (const auto& image : program.images) {
            const cv::Mat result = testsupport::readImage(workdir / program.folder / image);
            ASSERT_FALSE(result.empty()) << image << " missing or unreadable";
            EXPECT_EQ(result.size(), size) << image;
        }
        for (const auto& marker : program.markers)
            EXPECT_TRUE(fs::exists(workdir / marker)) << marker;
    }

    // Starts a copy of `contour` on `program` in root()/work, beside a
    // stand-in for the program that writes its first result as the program
    // does and then waits until it is stopped: when this returns the program
    // is certain to be part way, with one result written. Returns the command
    // and its program's pid (-1 on failure).
    std::pair<std::unique_ptr<frontendtest::RunningCommand>, pid_t> startBlockedAfterFirstResult(
        const ProgramCase& program) {
        const fs::path contour = installStandIn(
            program, "rm src; result '" + program.images[0] + "' " + program.markers[0] +
                         "; while :; do sleep 0.05; done");
        const fs::path workdir = root() / "work";
        auto command = std::make_unique<frontendtest::RunningCommand>(
            std::vector<std::string>{contour.string(), program.command,
                                     writeQuery(root() / "q.png").string(), "--workdir",
                                     workdir.string()},
            root());
        if (!frontendtest::waitForFile(workdir / program.markers[0])) {
            ADD_FAILURE() << "the first result was never written";
            return {std::move(command), -1};
        }
        const auto children = frontendtest::childrenNamed(command->pid(), program.executable);
        if (children.size() != 1u) {
            ADD_FAILURE() << children.size() << " programs under contour";
            return {std::move(command), -1};
        }
        return {std::move(command), children.front()};
    }

    // A copy of `contour` in root()/bin beside a stand-in for `program` that
    // runs `body` (see testsupport::standInPrelude); returns the copy.
    fs::path installStandIn(const ProgramCase& program, const std::string& body) {
        const fs::path bin = root() / "bin";
        fs::create_directories(bin);
        fs::copy_file(CONTOUR_BIN, bin / "contour", fs::copy_options::overwrite_existing);
        testsupport::writeImage(bin / "whole.bmp", testsupport::randomImage(5, 7, CV_8UC3, 3));
        const fs::path script = bin / program.executable;
        testsupport::writeFile(script,
                               testsupport::standInPrelude(program.folder, bin / "whole.bmp") + body +
                                   "\n");
        fs::permissions(script, fs::perms::owner_all);
        return bin / "contour";
    }

private:
    TempDir root_;
};

// ---- single runs ----------------------------------------------------------

class SingleRun : public ContourTest, public ::testing::WithParamInterface<ProgramCase> {};

// Image and working directory are given relative to the user's directory:
// the program runs elsewhere, so it only finds the image if "src" holds an
// absolute path, and the result lines must name files that exist.
TEST_P(SingleRun, ReportsEachResultInOrderThenTheFolder) {
    const ProgramCase& program = GetParam();
    writeQuery(root() / "photos" / "query.png", 24, 32);
    const fs::path workdir = root() / "work";
    fs::create_directories(workdir);
    testsupport::writeFile(workdir / "notes.txt", "keep me");

    const CommandResult run =
        runContour({program.command, "photos/query.png", "--workdir", "work"}, root());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Standard output is a clean list: the result lines and nothing else.
    const std::string total = std::to_string(program.images.size());
    const auto resultLines = linesOf(run.out);
    ASSERT_EQ(resultLines.size(), program.images.size()) << run.out;
    for (std::size_t k = 0; k < program.images.size(); ++k)
        EXPECT_EQ(resultLines[k], std::to_string(k + 1) + "/" + total + " " +
                                      (workdir / program.folder / program.images[k]).string());
    EXPECT_EQ(linesOf(run.err).back(), "Results in " + (workdir / program.folder).string() + "/");

    expectCompleteResults(workdir, program, cv::Size(32, 24));
    EXPECT_FALSE(fs::exists(workdir / "src"));
    EXPECT_EQ(testsupport::readFile(workdir / "notes.txt"), "keep me");
}

INSTANTIATE_TEST_SUITE_P(Programs, SingleRun, ::testing::Values(levelsCase(), patternsCase()),
                         programName);

// On a terminal: a bar redrawn in place that ends full, the program's
// lines above it, and no plain result lines.
TEST_F(ContourTest, ShowsAProgressBarOnATerminal) {
    const ProgramCase program = patternsCase();
    const fs::path image = writeQuery(root() / "q.png");
    const CommandResult run = frontendtest::runInTerminal(
        {CONTOUR_BIN, program.command, image.string(), "--workdir", "work"}, root());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find("\r\033[K[" + std::string(10, '#')), std::string::npos) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\[#+\] 14/14 results  \d+:\d\d\r?\n)")))
        << run.out;
    EXPECT_EQ(run.out.find("1/14 /"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("each one for the associated pattern"), std::string::npos);
    EXPECT_NE(run.out.find("Results in " + (root() / "work" / program.folder).string() + "/"),
              std::string::npos);
}

// The banner is printed when the run starts; it must reach the user then,
// whole, and on standard error, which carries everything but the results.
TEST_F(ContourTest, PassesTheBannerOfContourPatternsThroughOnStandardError) {
    const fs::path image = writeQuery(root() / "q.png");
    const CommandResult run = runContour({"patterns", image.string()}, root());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.rfind("1/14 ", 0), 0u) << run.out;
    const auto lines = linesOf(run.err);
    ASSERT_GE(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0], " Contour detection using Image Analogy applied to the query image LRB ");
    EXPECT_EQ(lines[1],
              "14 patterns are used and 14 images (HRB1, HRB2, ..., HRB14) will be computed ");
    EXPECT_EQ(lines[2], "each one for the associated pattern ");
}

// Every run of a batch prints the same banner; the user reads it once, not
// once per image.
TEST_F(ContourTest, ShowsTheBannerOfContourPatternsOncePerBatch) {
    std::vector<std::string> arguments{"patterns", "--out", "out", "--jobs", "2"};
    for (unsigned k = 0; k < 3; ++k)
        arguments.push_back(writeQuery(root() / ("q" + std::to_string(k) + ".png"), 12, 16, k).string());

    const CommandResult run = runContour(arguments, root());

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (const std::string banner :
         {" Contour detection using Image Analogy applied to the query image LRB ",
          "14 patterns are used and 14 images (HRB1, HRB2, ..., HRB14) will be computed ",
          "each one for the associated pattern "}) {
        const auto lines = linesOf(run.err);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&banner](const std::string& line) {
                                    return line.size() >= banner.size() &&
                                           line.compare(line.size() - banner.size(), banner.size(),
                                                        banner) == 0;
                                }),
                  1)
            << banner << "\n" << run.err;
    }
}

// An image that the program cannot load: the program's own message passes
// through, its exit status becomes contour's, and of the files of an
// earlier run only that program's markers are gone.
class ProgramFailure : public ContourTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramFailure, PassesStatusAndMessageOnAndRemovesOnlyItsOwnMarkers) {
    const ProgramCase& program = GetParam();
    const fs::path image = writeNonImage(root() / "broken.png");
    const fs::path workdir = root() / "work";
    fs::create_directories(workdir);
    std::vector<std::string> others{"pass0", "pass01", "pass15", "notes.txt"};
    for (int k = 1; k <= 14; ++k) others.push_back("pass" + std::to_string(k));
    for (const auto& name : others) testsupport::writeFile(workdir / name, "");

    const CommandResult run =
        runContour({program.command, image.string(), "--workdir", "work"}, root());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(
        run.err.find(program.executable + ": cannot load query image '" + image.string() + "'"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("exit status 1"), std::string::npos) << run.err;
    for (const auto& name : others) {
        const bool ownMarker = std::find(program.markers.begin(), program.markers.end(), name) !=
                               program.markers.end();
        EXPECT_EQ(fs::exists(workdir / name), !ownMarker) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramFailure, ::testing::Values(levelsCase(), patternsCase()),
                         programName);

// ---- refusals: nothing in the working directory may change ----------------

struct RefusalCase {
    std::string name;
    // Prepares the situation; returns the image argument to give.
    std::function<std::string(const fs::path& root, const fs::path& workdir)> setUp;
    std::vector<std::string> expectedInMessage;
};

// Test names in listings instead of a dump of bytes.
void PrintTo(const RefusalCase& testCase, std::ostream* os) { *os << testCase.name; }

class Refusal : public ContourTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesTheWorkingDirectoryAsItWas) {
    const fs::path workdir = root() / "work";
    fs::create_directories(workdir);
    for (const char* marker : {"pass1", "pass2", "pass4"})
        testsupport::writeFile(workdir / marker, "");
    const std::string image = GetParam().setUp(root(), workdir);
    const auto before = snapshot(workdir);

    const CommandResult run = runContour({"levels", image, "--workdir", workdir.string()}, root());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.err.rfind("contour: ", 0), 0u) << run.err;
    for (const auto& fragment : GetParam().expectedInMessage)
        EXPECT_NE(run.err.find(fragment), std::string::npos) << run.err;
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    EXPECT_EQ(snapshot(workdir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"HandOffAlreadyThere",
                    [](const fs::path& root, const fs::path& workdir) {
                        testsupport::writeFile(workdir / "src", "/some/other/run.png\n");
                        testsupport::writeImage(root / "q.png",
                                                testsupport::randomImage(8, 8, CV_8UC3, 1));
                        return (root / "q.png").string();
                    },
                    {"/work/src'", "already exists"}},
        // Markers are empty; a file of that name with data in it is no marker.
        RefusalCase{"MarkerNameHoldingData",
                    [](const fs::path& root, const fs::path& workdir) {
                        testsupport::writeFile(workdir / "pass3", "my notes");
                        testsupport::writeImage(root / "q.png",
                                                testsupport::randomImage(8, 8, CV_8UC3, 1));
                        return (root / "q.png").string();
                    },
                    {"/work/pass3'", "holds data"}},
        RefusalCase{"MissingImage",
                    [](const fs::path& root, const fs::path&) {
                        return (root / "no such photo.png").string();
                    },
                    {"no such photo.png'", "No such file or directory"}},
        // Opening a named pipe for reading would wait for a writer forever.
        RefusalCase{"ImageIsANamedPipe",
                    [](const fs::path& root, const fs::path&) {
                        ::mkfifo((root / "pipe.png").c_str(), 0644);
                        return (root / "pipe.png").string();
                    },
                    {"pipe.png'", "not a regular file"}},
        RefusalCase{"ImageIsADevice",
                    [](const fs::path&, const fs::path&) { return std::string("/dev/zero"); },
                    {"/dev/zero'", "not a regular file"}},
        RefusalCase{"PathWithALineBreak",
                    [](const fs::path& root, const fs::path&) {
                        const fs::path image = root / "two\nlines.png";
                        testsupport::writeImage(image, testsupport::randomImage(8, 8, CV_8UC3, 2));
                        return image.string();
                    },
                    {"line break"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& testCase) { return testCase.param.name; });

// ---- batches ----------------------------------------------------------------

TEST_F(ContourTest, BatchRunsTheGoodImagesDespiteBadOnes) {
    const ProgramCase program = levelsCase();
    const fs::path first = writeQuery(root() / "a" / "shot.png", 20, 30, 1);
    const fs::path second = writeQuery(root() / "b" / "shot.png", 16, 12, 2);
    const fs::path broken = writeNonImage(root() / "broken.png");
    const fs::path missing = root() / "missing.png";

    const fs::path pipe = root() / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);

    const CommandResult run =
        runContour({"levels", first.string(), broken.string(), missing.string(), pipe.string(),
                    second.string(), "--out", "out", "--jobs", "2"},
                   root());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 1);
    expectCompleteResults(root() / "out" / "shot", program, cv::Size(30, 20));
    expectCompleteResults(root() / "out" / "shot-2", program, cv::Size(12, 16));
    EXPECT_FALSE(fs::exists(root() / "out" / "broken" / "pass1"));

    // One line per result of the good images, numbered through the batch,
    // each naming a file that exists.
    const auto resultLines = linesOf(run.out);
    ASSERT_EQ(resultLines.size(), 8u) << run.out;
    for (std::size_t k = 0; k < resultLines.size(); ++k) {
        EXPECT_EQ(resultLines[k].rfind(std::to_string(k + 1) + "/", 0), 0u) << resultLines[k];
        EXPECT_TRUE(fs::exists(resultLines[k].substr(resultLines[k].find(' ') + 1)))
            << resultLines[k];
    }
    EXPECT_NE(run.err.find("(2 of 5 images complete)"), std::string::npos) << run.err;
    // The program's own lines are marked with the image they belong to.
    EXPECT_NE(run.err.find("[broken] contour_levels: cannot load query image"), std::string::npos)
        << run.err;

    // The summary names exactly the three bad images, with their reasons: for
    // the one the program could not read, the program's own words.
    const auto summary = run.err.substr(run.err.find("3 of 5 images failed"));
    EXPECT_NE(summary.find(broken.string() + " (broken/): contour_levels: cannot load query image '" +
                           broken.string() + "' (exit status 1, 0 of 4 results)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(summary.find(missing.string() + " (missing/): cannot read image"), std::string::npos)
        << run.err;
    EXPECT_NE(summary.find(pipe.string() + " (pipe/): cannot read image"), std::string::npos)
        << run.err;
    EXPECT_EQ(summary.find("shot"), std::string::npos) << run.err;
}

// ---- a program that dies part way -----------------------------------------

class KilledProgram : public ContourTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(KilledProgram, EndsWithAMessageAndNonZeroStatus) {
    const ProgramCase& program = GetParam();
    auto [contour, child] = startBlockedAfterFirstResult(program);
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    const CommandResult run = contour->wait();

    ASSERT_FALSE(run.timedOut) << "contour kept waiting for a dead program";
    EXPECT_EQ(run.exitStatus, 128 + SIGKILL);
    EXPECT_NE(run.err.find(program.executable + " was killed by signal 9"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("after 1 of " + std::to_string(program.images.size()) + " results"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("1/" + std::to_string(program.images.size()) + " "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, KilledProgram, ::testing::Values(levelsCase(), patternsCase()),
                         programName);

// Stopping `contour` itself stops its program too and leaves no hand-off.
TEST_F(ContourTest, TerminatingContourStopsTheProgram) {
    const ProgramCase program = patternsCase();
    auto [contour, child] = startBlockedAfterFirstResult(program);
    ASSERT_GT(child, 0);
    ::kill(contour->pid(), SIGTERM);
    const CommandResult run = contour->wait();

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 128 + SIGTERM);
    EXPECT_NE(run.err.find("stopped on interruption"), std::string::npos) << run.err;
    // Gone, not left behind blocked: contour waited for it before ending.
    errno = 0;
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(fs::exists(root() / "work" / "src"));
}

}  // namespace

namespace {

// Once the program has taken "src", only the lock of the running contour
// keeps a second one out; without it the second would delete the markers
// of the first and take them for its own. The refusal says who holds it.
TEST_F(ContourTest, RefusesAWorkingDirectoryInUseAfterTheHandOffWasTaken) {
    const ProgramCase program = levelsCase();
    auto [first, child] = startBlockedAfterFirstResult(program);
    ASSERT_GT(child, 0);
    const fs::path workdir = root() / "work";
    ASSERT_FALSE(fs::exists(workdir / "src"));

    const CommandResult second = runContour(
        {program.command, (root() / "q.png").string(), "--workdir", workdir.string()}, root());

    EXPECT_EQ(second.exitStatus, 3);
    EXPECT_NE(second.err.find("working directory '" + workdir.string() +
                              "' is in use by 'contour levels' (pid " +
                              std::to_string(first->pid()) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_TRUE(fs::exists(workdir / program.markers[0]));
    EXPECT_FALSE(fs::exists(workdir / "src"));
    ::kill(child, SIGKILL);
    EXPECT_FALSE(first->wait().timedOut);
}

// Processes whose current directory is `dir`.
std::vector<pid_t> processesIn(const fs::path& dir) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "cwd", error) == dir)
            found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

// A reader that stops reading (`| head -n 2`) stops the run as Ctrl+C does:
// the program is stopped and waited for, not left running alone.
TEST_F(ContourTest, AClosedStandardOutputStopsTheProgram) {
    const ProgramCase program = levelsCase();
    std::string body = "rm src";
    for (std::size_t k = 0; k < program.images.size(); ++k)
        body += "; result " + program.images[k] + " " + program.markers[k] + "; sleep 0.2";
    const fs::path contour = installStandIn(program, body + "; while :; do sleep 0.05; done");
    const fs::path workdir = root() / "work";
    const fs::path image = writeQuery(root() / "q.png");

    const CommandResult run = frontendtest::runCommand(
        {"/bin/bash", "-c",
         "set -o pipefail; '" + contour.string() + "' levels '" + image.string() +
             "' --workdir '" + workdir.string() + "' | head -n 2"},
        root());

    ASSERT_FALSE(run.timedOut) << "contour kept running after its reader left";
    EXPECT_EQ(run.exitStatus, 128 + SIGPIPE) << run.err;
    EXPECT_EQ(linesOf(run.out).size(), 2u) << run.out;
    EXPECT_NE(run.err.find("standard output was closed"), std::string::npos) << run.err;
    EXPECT_TRUE(processesIn(workdir).empty()) << "a program was left running";
    EXPECT_FALSE(fs::exists(workdir / "src"));
}

// A working directory so deep that the results' paths would pass the
// system's limit is refused before anything is created.
TEST_F(ContourTest, RefusesAWorkingDirectoryTooDeepForTheSystem) {
    std::string deep;
    while (deep.size() < 4200) deep += "d/";
    const fs::path image = writeQuery(root() / "q.png");

    const CommandResult run = runContour({"levels", image.string(), "--workdir", deep}, root());

    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_NE(run.err.find("more than the system's limit"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("filesystem error"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root() / "d"));
}

}  // namespace
