// `contour --out DIR --flat`, end to end with the real programs: every kept
// result directly in DIR under a name that says which image and which result
// it is, the working directories out of sight in DIR/.contour/ and emptied,
// --skip-done still working, and nothing that stands in DIR replaced or
// followed but the image's own earlier results.
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "command_runner.hpp"
#include "image_codecs.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using frontendtest::runContour;
using testsupport::TempDir;
namespace fs = std::filesystem;

struct FlatCase {
    std::string command;
    std::string folder;                // the program's result folder
    std::string format;
    std::vector<std::string> results;  // the program's result files, e.g. "ContoursL4.bmp"
    std::vector<std::string> tags;     // the same results' flat tags, e.g. "L4"
};

void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.command << "_" << c.format; }

FlatCase levelsCase(const std::string& format) {
    return {"levels", "Result Contour detection 4 Levels Without Masque", format,
            {"ContoursL4.bmp", "ContoursL3.bmp", "ContoursL2.bmp", "ContoursL1.bmp"},
            {"L4", "L3", "L2", "L1"}};
}

FlatCase patternsCase(const std::string& format) {
    FlatCase c{"patterns", "Result Contour detection ALL Levels Without Masque", format, {}, {}};
    const char* tags[] = {"pair01", "pair02", "pair03", "pair04", "pair05", "pair06", "pair07",
                          "pair08", "pair09", "pair10", "pair11", "pair12", "pair13", "pair14"};
    for (int k = 1; k <= 14; ++k) {
        c.results.push_back("HRB" + std::to_string(k) + ".bmp");
        c.tags.push_back(tags[k - 1]);
    }
    return c;
}

fs::path writeFlatBatchPhoto(const fs::path& file, unsigned seed, int rows = 18, int cols = 22) {
    fs::create_directories(file.parent_path());
    testsupport::writeImage(file, testsupport::randomImage(rows, cols, CV_8UC3, seed));
    return file;
}

std::uint64_t inodeOf(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

cv::Mat pixelsOf(const fs::path& file) { return codecs::readImage(file.string(), cv::IMREAD_COLOR); }

class FlatBatch : public ::testing::TestWithParam<FlatCase> {
protected:
    // Two images of the same name in two folders, and the results each gets
    // in a plain batch, to compare the flat ones with.
    void SetUp() override {
        writeFlatBatchPhoto(root.path() / "a" / "sea.png", 1);
        writeFlatBatchPhoto(root.path() / "b" / "sea.png", 2, 14, 25);
        const CommandResult plain = runContour(
            {GetParam().command, "a/sea.png", "b/sea.png", "--out", "plain", "--jobs", "2"}, root.path());
        ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    }

    CommandResult runFlat(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> words{GetParam().command, "a/sea.png", "b/sea.png", "--out", "out",
                                       "--flat", "--format", GetParam().format, "--jobs", "2"};
        words.insert(words.end(), more.begin(), more.end());
        return runContour(words, root.path());
    }

    fs::path flatFile(const std::string& image, std::size_t k) const {
        return root.path() / "out" / (image + "-" + GetParam().tags[k] + "." + GetParam().format);
    }

    fs::path plainFile(const std::string& workdir, std::size_t k) const {
        return root.path() / "plain" / workdir / GetParam().folder / GetParam().results[k];
    }

    TempDir root;
};

TEST_P(FlatBatch, KeepsEveryResultDirectlyInOutUnderItsImagesName) {
    const FlatCase& c = GetParam();
    const CommandResult run = runFlat();
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    std::vector<std::string> expected{".contour"};
    for (const std::string image : {"sea", "sea-2"})
        for (const auto& tag : c.tags) expected.push_back(image + "-" + tag + "." + c.format);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testsupport::listDir(root.path() / "out"), expected);

    // sea is a/sea.png, sea-2 is b/sea.png, the same "-2" as a plain batch;
    // each file holds exactly that image's result.
    for (std::size_t k = 0; k < c.tags.size(); ++k) {
        SCOPED_TRACE(c.tags[k]);
        EXPECT_TRUE(testsupport::sameImage(pixelsOf(flatFile("sea", k)), pixelsOf(plainFile("sea", k))));
        EXPECT_TRUE(testsupport::sameImage(pixelsOf(flatFile("sea-2", k)), pixelsOf(plainFile("sea-2", k))));
        EXPECT_NE(run.out.find(flatFile("sea-2", k).string() + "\n"), std::string::npos) << run.out;
    }

    // The working directories keep only what --skip-done needs: no result,
    // no BMP, no marker, no hand-off.
    EXPECT_EQ(testsupport::listDir(root.path() / "out" / ".contour"),
              (std::vector<std::string>{"sea", "sea-2"}));
    for (const std::string image : {"sea", "sea-2"})
        EXPECT_EQ(testsupport::listDir(root.path() / "out" / ".contour" / image),
                  (std::vector<std::string>{"contour-" + c.command + ".done", "contour-" + c.command + ".placed"}))
            << image;
}

TEST_P(FlatBatch, SkipDoneSkipsTheImagesWhoseFlatResultsAreThere) {
    ASSERT_EQ(runFlat().exitStatus, 0);
    const std::uint64_t before = inodeOf(flatFile("sea", 0));

    const CommandResult again = runFlat({"--skip-done"});
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("2 skipped as done"), std::string::npos) << again.err;
    EXPECT_EQ(inodeOf(flatFile("sea", 0)), before);

    // A flat result removed: that image runs again, the other does not.
    fs::remove(flatFile("sea-2", 1));
    const CommandResult resumed = runFlat({"--skip-done"});
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("1 skipped as done"), std::string::npos) << resumed.err;
    EXPECT_TRUE(fs::is_regular_file(flatFile("sea-2", 1)));
    EXPECT_EQ(inodeOf(flatFile("sea", 0)), before);
}

INSTANTIATE_TEST_SUITE_P(ProgramsAndFormats, FlatBatch,
                         ::testing::Values(levelsCase("png"), levelsCase("bmp"), patternsCase("png"),
                                           patternsCase("bmp")),
                         [](const ::testing::TestParamInfo<FlatCase>& testCase) {
                             return testCase.param.command + "_" + testCase.param.format;
                         });

// ---- what already stands in DIR ---------------------------------------------

class FlatOut : public ::testing::Test {
protected:
    void SetUp() override { writeFlatBatchPhoto(root.path() / "photos" / "sea.png", 3); }

    CommandResult runLevels() const {
        return runContour({"levels", "photos/sea.png", "--out", "out", "--flat", "--format", "png"},
                          root.path());
    }

    fs::path out(const std::string& name) const { return root.path() / "out" / name; }
    fs::path leftInWorkdir(const std::string& result) const {
        return root.path() / "out" / ".contour" / "sea" / "Result Contour detection 4 Levels Without Masque" /
               result;
    }

    TempDir root;
};

// A file of the user's under a result's name is neither replaced nor taken
// for a result: that result stays in the working directory, the image fails
// and says where it is, and the other results are placed.
TEST_F(FlatOut, LeavesAFileItDidNotWriteAlone) {
    fs::create_directories(root.path() / "out");
    testsupport::writeFile(out("sea-L2.png"), "mine\n");

    const CommandResult run = runLevels();

    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(testsupport::readFile(out("sea-L2.png")), "mine\n");
    EXPECT_NE(run.err.find(out("sea-L2.png").string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(leftInWorkdir("ContoursL2.png").string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("photos/sea.png (.contour/sea/): "), std::string::npos) << run.err;
    EXPECT_FALSE(pixelsOf(leftInWorkdir("ContoursL2.png")).empty());
    for (const char* placed : {"sea-L1.png", "sea-L3.png", "sea-L4.png"})
        EXPECT_FALSE(pixelsOf(out(placed)).empty()) << placed;
    // Not done: --skip-done runs it again (and refuses again).
    EXPECT_FALSE(fs::exists(root.path() / "out" / ".contour" / "sea" / "contour-levels.done"));
}

// A batch run again replaces its own results, and only those: a result the
// user put a file of theirs in place of stays theirs.
TEST_F(FlatOut, RunAgainReplacesOnlyItsOwnEarlierResults) {
    ASSERT_EQ(runLevels().exitStatus, 0);
    const std::uint64_t firstL1 = inodeOf(out("sea-L1.png"));
    fs::remove(out("sea-L3.png"));
    testsupport::writeFile(out("sea-L3.png"), "my notes\n");

    const CommandResult again = runLevels();

    EXPECT_EQ(again.exitStatus, 1) << again.err;
    EXPECT_EQ(testsupport::readFile(out("sea-L3.png")), "my notes\n");
    EXPECT_NE(inodeOf(out("sea-L1.png")), firstL1) << "the earlier result was not replaced";
    EXPECT_FALSE(pixelsOf(out("sea-L1.png")).empty());
}

// A symbolic link planted under a result's name is not followed (its target
// is neither created nor written) and is not replaced.
TEST_F(FlatOut, DoesNotFollowALinkWhereAResultGoes) {
    fs::create_directories(root.path() / "out");
    testsupport::writeFile(root.path() / "target", "precious\n");
    fs::create_symlink(root.path() / "target", out("sea-L4.png"));
    fs::create_symlink(root.path() / "nowhere", out("sea-L1.png"));

    const CommandResult run = runLevels();

    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(testsupport::readFile(root.path() / "target"), "precious\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "nowhere")));
    EXPECT_TRUE(fs::is_symlink(out("sea-L4.png")));
    EXPECT_TRUE(fs::is_symlink(out("sea-L1.png")));
    EXPECT_FALSE(pixelsOf(leftInWorkdir("ContoursL4.png")).empty());
    EXPECT_FALSE(pixelsOf(out("sea-L2.png")).empty());
}

// DIR/.contour as a link would take the working directories elsewhere: the
// batch does not start, and nothing is written through the link.
TEST_F(FlatOut, RefusesALinkForTheWorkingDirectoriesFolder) {
    fs::create_directories(root.path() / "out");
    fs::create_directories(root.path() / "elsewhere");
    fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "out" / ".contour");

    const CommandResult run = runLevels();

    EXPECT_EQ(run.exitStatus, 3) << run.err;
    EXPECT_NE(run.err.find("out/.contour' for the working directories: it is a symbolic link"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere"));
    EXPECT_EQ(testsupport::listDir(root.path() / "out"), std::vector<std::string>{".contour"});
}

// --list shows where each image of a flat batch works.
TEST_F(FlatOut, ListShowsTheHiddenWorkingDirectories) {
    writeFlatBatchPhoto(root.path() / "more" / "sea.png", 4);
    const CommandResult listed = runContour(
        {"levels", "photos/sea.png", "more/sea.png", "--out", "out", "--flat", "--list"}, root.path());
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    const fs::path hidden = fs::canonical(root.path()) / "out" / ".contour";
    EXPECT_EQ(listed.out, "photos/sea.png\t" + (hidden / "sea").string() + "\nmore/sea.png\t" +
                              (hidden / "sea-2").string() + "\n");
    EXPECT_FALSE(fs::exists(root.path() / "out"));
}

}  // namespace
