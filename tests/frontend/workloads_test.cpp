// `contour` for real workloads, end to end with the real programs: results
// converted to other formats, only some results kept, folders and trees of
// photographs, resumed batches and JSON lines.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"
#include "command_runner.hpp"
#include "json_line.hpp"
#include "stand_in_batch.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using frontendtest::eventsOf;
using frontendtest::JsonObject;
using frontendtest::jsonLines;
using frontendtest::linesOf;
using testsupport::TempDir;
namespace fs = std::filesystem;

using frontendtest::kLevelsFolder;
const std::string kPatternsFolder = "Result Contour detection ALL Levels Without Masque";

fs::path writePhoto(const fs::path& file, unsigned seed, int rows = 24, int cols = 32) {
    fs::create_directories(file.parent_path());
    testsupport::writeImage(file, testsupport::randomImage(rows, cols, CV_8UC3, seed));
    return file;
}

// Names of the entries directly in `dir`, sorted.
std::vector<std::string> entries(const fs::path& dir) { return testsupport::listDir(dir); }

// ---- --format ------------------------------------------------------------

struct FormatCase {
    std::string command;
    std::string folder;
    std::string format;
    std::vector<std::string> stems;  // result names without extension
    bool lossless;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.command << "_" << c.format; }

std::vector<std::string> levelStems() { return {"ContoursL4", "ContoursL3", "ContoursL2", "ContoursL1"}; }
std::vector<std::string> patternStems() {
    std::vector<std::string> stems;
    for (int k = 1; k <= 14; ++k) stems.push_back("HRB" + std::to_string(k));
    return stems;
}

class ConvertedResults : public ::testing::TestWithParam<FormatCase> {
protected:
    TempDir root;
};

// Each result ends as a file of the asked format and nothing else: no BMP, no
// marker; in a lossless format its pixels are exactly the BMP's it replaces.
TEST_P(ConvertedResults, ReplaceTheBmpsPixelForPixel) {
    const FormatCase& c = GetParam();
    const fs::path photo = writePhoto(root.path() / "photo.png", 5);
    const CommandResult plain =
        frontendtest::runContour({c.command, photo.string(), "--workdir", "plain"}, root.path());
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;

    const CommandResult run = frontendtest::runContour(
        {c.command, photo.string(), "--workdir", "converted", "--format", c.format}, root.path());

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const fs::path folder = root.path() / "converted" / c.folder;
    std::vector<std::string> expected;
    for (const auto& stem : c.stems) expected.push_back(stem + "." + c.format);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(folder), expected);
    for (const auto& name : entries(root.path() / "converted"))
        EXPECT_NE(name.rfind("pass", 0), 0u) << "marker left: " << name;

    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), c.stems.size()) << run.out;
    for (const auto& stem : c.stems) {
        SCOPED_TRACE(stem);
        EXPECT_NE(run.out.find((folder / (stem + "." + c.format)).string()), std::string::npos);
        const cv::Mat converted = codecs::readImage((folder / (stem + "." + c.format)).string(), cv::IMREAD_COLOR);
        const cv::Mat original =
            codecs::readImage((root.path() / "plain" / c.folder / (stem + ".bmp")).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(converted.empty());
        ASSERT_EQ(converted.size(), original.size());
        if (c.lossless) {
            EXPECT_TRUE(testsupport::sameImage(converted, original));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertedResults,
    ::testing::Values(FormatCase{"levels", kLevelsFolder, "png", levelStems(), true},
                      FormatCase{"levels", kLevelsFolder, "tiff", levelStems(), true},
                      FormatCase{"levels", kLevelsFolder, "webp", levelStems(), true},
                      FormatCase{"patterns", kPatternsFolder, "png", patternStems(), true},
                      FormatCase{"patterns", kPatternsFolder, "tiff", patternStems(), true},
                      FormatCase{"patterns", kPatternsFolder, "webp", patternStems(), true},
                      FormatCase{"patterns", kPatternsFolder, "jpg", patternStems(), false}),
    [](const ::testing::TestParamInfo<FormatCase>& testCase) {
        return testCase.param.command + "_" + testCase.param.format;
    });

// ---- --only ----------------------------------------------------------------

struct OnlyCase {
    std::string command;
    std::string folder;
    std::string only;
    std::vector<std::string> images;   // what the result folder keeps
    std::vector<std::string> markers;  // the markers that stay
};

void PrintTo(const OnlyCase& c, std::ostream* os) { *os << c.command; }

class OnlySome : public ::testing::TestWithParam<OnlyCase> {
protected:
    TempDir root;
};

TEST_P(OnlySome, LeavesOnlyWhatWasAskedFor) {
    const OnlyCase& c = GetParam();
    const fs::path photo = writePhoto(root.path() / "photo.png", 6);

    const CommandResult run = frontendtest::runContour(
        {c.command, photo.string(), "--workdir", "w", "--only", c.only}, root.path());

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(entries(root.path() / "w" / c.folder), c.images);
    std::vector<std::string> markers;
    for (const auto& name : entries(root.path() / "w"))
        if (name.rfind("pass", 0) == 0) markers.push_back(name);
    EXPECT_EQ(markers, c.markers);
    EXPECT_EQ(linesOf(run.out).size(), c.images.size()) << run.out;
    EXPECT_EQ(linesOf(run.out).back().rfind(std::to_string(c.images.size()) + "/" +
                                                std::to_string(c.images.size()) + " ",
                                            0),
              0u)
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, OnlySome,
    ::testing::Values(OnlyCase{"levels", kLevelsFolder, "2", {"ContoursL2.bmp"}, {"pass2"}},
                      OnlyCase{"patterns",
                               kPatternsFolder,
                               "13,4,9",
                               {"HRB13.bmp", "HRB4.bmp", "HRB9.bmp"},
                               {"pass13", "pass4", "pass9"}}),
    [](const ::testing::TestParamInfo<OnlyCase>& testCase) { return testCase.param.command; });

// ---- folders -----------------------------------------------------------------

class FolderBatch : public ::testing::Test {
protected:
    // photos/ holds images at three depths, things that are no images (a text
    // file, a named pipe that must never be opened, an image whose name says
    // otherwise), a result folder with an image in it, and a link back up.
    void SetUp() override {
        photos = root.path() / "photos";
        writePhoto(photos / "b.png", 1);
        testsupport::writeFile(photos / "a.txt", "notes");
        writePhoto(photos / "sub" / "c.png", 2);
        writePhoto(photos / "sub" / "deeper" / "d.png", 3);
        std::vector<unsigned char> jpeg;
        codecs::encodeImage(".jpg", testsupport::randomImage(20, 20, CV_8UC3, 4), jpeg);
        testsupport::writeFile(photos / "a.dat", std::string(jpeg.begin(), jpeg.end()));
        writePhoto(photos / kLevelsFolder / "old.png", 5);
        ASSERT_EQ(::mkfifo((photos / "pipe.png").c_str(), 0644), 0);
        fs::create_directory_symlink("..", photos / "sub" / "up");
    }

    std::vector<std::string> imagesRun(const CommandResult& run) {
        std::vector<std::string> images;
        for (const auto& line : eventsOf(jsonLines(run.out), "image"))
            images.push_back(fs::relative(frontendtest::jsonText(line, "workdir"), root.path() / "out")
                                 .generic_string() +
                             ":" + frontendtest::jsonText(line, "status"));
        return images;
    }

    TempDir root;
    fs::path photos;
};

TEST_F(FolderBatch, TakesTheImagesByContentInNameOrderOnce) {
    const CommandResult flat = frontendtest::runContour(
        {"levels", "photos", "--out", "out", "--json", "--jobs", "1"}, root.path());
    EXPECT_EQ(flat.exitStatus, 0) << flat.err;
    EXPECT_EQ(imagesRun(flat), (std::vector<std::string>{"a:done", "b:done"}));

    const CommandResult tree = frontendtest::runContour(
        {"levels", "photos", "--out", "out", "--recursive", "--json", "--jobs", "1"}, root.path());
    EXPECT_EQ(tree.exitStatus, 0) << tree.err;
    EXPECT_EQ(imagesRun(tree), (std::vector<std::string>{"a:done", "b:done", "sub/c:done",
                                                         "sub/deeper/d:done"}));
}

// The output tree inside the photographs' folder is never input, however
// often the batch runs: its result images are images too.
TEST_F(FolderBatch, NeverTakesItsOwnOutputAsInput) {
    for (int round = 0; round < 2; ++round) {
        const CommandResult run = frontendtest::runContour(
            {"levels", "photos", "--out", "photos/runs", "--recursive", "--json"}, root.path());
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const auto summary = eventsOf(jsonLines(run.out), "summary");
        ASSERT_EQ(summary.size(), 1u);
        EXPECT_EQ(frontendtest::jsonNumber(summary[0], "images"), 4) << run.out;
    }
}

// ---- links and special files in walked folders ---------------------------------

// A tree given as photos/, next to folders of the user's that are not, with
// links of every kind inside it. The walk is listed (--list --json), which
// reads every file it would run without running any.
class LinkedTree : public ::testing::Test {
protected:
    void SetUp() override {
        photos = root.path() / "photos";
        writePhoto(photos / "2024" / "x.png", 1);
        writePhoto(photos / "2024" / "deep" / "y.png", 2);
        writePhoto(root.path() / "siblings" / "s.png", 3);
        writePhoto(root.path() / "outside.png", 4);
        fs::create_directory_symlink("..", photos / "2024" / "up");               // photos/
        fs::create_directory_symlink("../..", photos / "2024" / "rootward");      // outside
        fs::create_directory_symlink("../siblings", photos / "aside");           // outside
        fs::create_directory_symlink("2024/deep", photos / "0-shortcut");        // inside
        fs::create_symlink("../outside.png", photos / "linked-outside.png");     // outside
        fs::create_symlink("2024/x.png", photos / "linked-inside.png");          // inside
        fs::create_directory_symlink(".", photos / "2024" / "deep" / "loop");    // inside
    }

    // The natural names of the listed images, in order.
    std::vector<std::string> listed(std::vector<std::string> options) const {
        std::vector<std::string> argv{"levels", "photos", "--out", "out", "--list", "--json"};
        argv.insert(argv.end(), options.begin(), options.end());
        const CommandResult run = frontendtest::runContour(argv, root.path());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::vector<std::string> names;
        for (const auto& line : eventsOf(jsonLines(run.out), "listed"))
            names.push_back(
                fs::path(frontendtest::jsonText(line, "workdir")).lexically_relative(out()).generic_string());
        return names;
    }

    fs::path out() const { return fs::weakly_canonical(root.path() / "out"); }

    TempDir root;
    fs::path photos;
};

// Links whose targets lie inside photos/ are followed, each folder once
// (0-shortcut comes first, so 2024/deep is not walked again, and the loop
// back to it and 2024/up lead nowhere new); links that lead out of photos/
// (its parent through 2024/rootward, a sibling folder, a file beside
// photos/) are not.
TEST_F(LinkedTree, RecursiveWalkStaysInsideTheFolderGiven) {
    EXPECT_EQ(listed({"--recursive"}),
              (std::vector<std::string>{"0-shortcut/y", "2024/x", "linked-inside"}));
}

TEST_F(LinkedTree, FlatWalkTakesLinkedFilesFromInsideOnly) {
    EXPECT_EQ(listed({}), (std::vector<std::string>{"linked-inside"}));
}

// A second folder given widens what lies inside: photos/aside leads into
// it, and it is walked there, once.
TEST_F(LinkedTree, AnotherFolderGivenCountsAsInside) {
    EXPECT_EQ(listed({"siblings", "--recursive"}),
              (std::vector<std::string>{"0-shortcut/y", "2024/x", "aside/s", "linked-inside"}));
}

// --follow-links follows every link, still each folder once: the parent
// (through 2024/rootward) brings in siblings/ and the file beside photos/.
TEST_F(LinkedTree, FollowLinksFollowsLinksThatLeadOutside) {
    EXPECT_EQ(listed({"--recursive", "--follow-links"}),
              (std::vector<std::string>{"0-shortcut/y", "2024/rootward/outside",
                                        "2024/rootward/siblings/s", "2024/x", "linked-inside",
                                        "linked-outside"}));
}

// A FIFO and a device in a walked folder, or reached through a followed
// link, are skipped without being opened: opening the FIFO would wait for a
// writer for ever. Named on the command line, each is a failed image with
// the reason.
TEST_F(LinkedTree, SpecialFilesAreSkippedInFoldersAndRefusedWhenNamed) {
    ASSERT_EQ(::mkfifo((photos / "pipe.png").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", photos / "zero.png");
    const bool haveDevice = ::mknod((photos / "null.png").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    EXPECT_EQ(listed({"--recursive", "--follow-links"}).size(), 6u);

    std::vector<std::string> argv{"levels", (photos / "pipe.png").string(), "/dev/zero", "--out",
                                  "out", "--json"};
    if (haveDevice) argv.push_back((photos / "null.png").string());
    const CommandResult named = frontendtest::runContour(argv, root.path());
    ASSERT_FALSE(named.timedOut);
    EXPECT_EQ(named.exitStatus, 1) << named.err;
    const auto images = eventsOf(jsonLines(named.out), "image");
    ASSERT_EQ(images.size(), argv.size() - 4);
    for (const auto& image : images) {
        EXPECT_EQ(frontendtest::jsonText(image, "status"), "failed");
        EXPECT_EQ(frontendtest::jsonText(image, "reason"),
                  "cannot read image '" + frontendtest::jsonText(image, "image") +
                      "': not a regular file");
    }
}

// ---- resumed batches -------------------------------------------------------------

// A batch over a folder, interrupted and run again with --skip-done, does
// only the rest and ends with exactly the wanted files.
TEST(ResumedBatch, DoesOnlyTheRestAndEndsWithTheWantedFilesOnly) {
    TempDir root;
    for (unsigned k = 0; k < 4; ++k)
        writePhoto(root.path() / "photos" / ("shot" + std::to_string(k) + ".png"), k, 600, 800);
    const std::vector<std::string> argv{CONTOUR_BIN,  "levels", "photos",   "--out",  "out",
                                        "--skip-done", "--format", "png", "--only", "2",
                                        "--json",      "--jobs",   "1"};
    {
        frontendtest::RunningCommand first(argv, root.path());
        frontendtest::waitForFile(root.path() / "out" / "shot0" / "contour-levels.done");
        ::kill(first.pid(), SIGINT);
        const CommandResult interrupted = first.wait();
        ASSERT_FALSE(interrupted.timedOut);
    }
    std::size_t doneBefore = 0;
    for (unsigned k = 0; k < 4; ++k)
        doneBefore += fs::exists(root.path() / "out" / ("shot" + std::to_string(k)) /
                                 "contour-levels.done");

    const CommandResult resumed = frontendtest::runCommand(argv, root.path());

    ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
    const auto lines = jsonLines(resumed.out);
    std::size_t skipped = 0;
    for (const auto& image : eventsOf(lines, "image"))
        skipped += frontendtest::jsonText(image, "status") == "skipped";
    EXPECT_EQ(skipped, doneBefore);
    const auto summary = eventsOf(lines, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(frontendtest::jsonNumber(summary[0], "images"), 4);
    EXPECT_EQ(frontendtest::jsonNumber(summary[0], "done"), 4);
    EXPECT_EQ(frontendtest::jsonNumber(summary[0], "failed"), 0);
    for (unsigned k = 0; k < 4; ++k) {
        const fs::path workdir = root.path() / "out" / ("shot" + std::to_string(k));
        SCOPED_TRACE(workdir);
        EXPECT_EQ(entries(workdir), (std::vector<std::string>{kLevelsFolder, "contour-levels.done"}));
        EXPECT_EQ(entries(workdir / kLevelsFolder), (std::vector<std::string>{"ContoursL2.png"}));
    }
}

struct SkipCase {
    std::string name;
    // Changes something after the first run; returns the options of the second.
    std::function<std::vector<std::string>(const fs::path& root)> change;
    bool skipped;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkipDone : public ::testing::TestWithParam<SkipCase> {};

// An image counts as done only for the same image, unchanged, with the same
// settings, and while its files are all there.
TEST_P(SkipDone, SkipsOnlyWhatIsReallyDone) {
    TempDir root;
    writePhoto(root.path() / "photos" / "a.png", 1);
    const std::vector<std::string> base{"patterns", "photos/a.png", "--out", "out", "--skip-done",
                                        "--json"};
    auto first = base;
    first.insert(first.end(), {"--only", "3", "--format", "png"});
    ASSERT_EQ(frontendtest::runContour(first, root.path()).exitStatus, 0);

    auto second = base;
    for (const auto& word : GetParam().change(root.path())) second.push_back(word);
    const CommandResult run = frontendtest::runContour(second, root.path());

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto images = eventsOf(jsonLines(run.out), "image");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(frontendtest::jsonText(images[0], "status"), GetParam().skipped ? "skipped" : "done");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipDone,
    ::testing::Values(
        SkipCase{"Unchanged",
                 [](const fs::path&) { return std::vector<std::string>{"--only", "3", "--format", "png"}; },
                 true},
        SkipCase{"ImageChanged",
                 [](const fs::path& root) {
                     writePhoto(root / "photos" / "a.png", 2, 25, 32);
                     return std::vector<std::string>{"--only", "3", "--format", "png"};
                 },
                 false},
        SkipCase{"OtherResultsAsked",
                 [](const fs::path&) { return std::vector<std::string>{"--only", "3,4", "--format", "png"}; },
                 false},
        SkipCase{"OtherFormatAsked",
                 [](const fs::path&) { return std::vector<std::string>{"--only", "3"}; }, false},
        SkipCase{"AKeptFileDeleted",
                 [](const fs::path& root) {
                     fs::remove(root / "out" / "a" / kPatternsFolder / "HRB3.png");
                     return std::vector<std::string>{"--only", "3", "--format", "png"};
                 },
                 false}),
    [](const ::testing::TestParamInfo<SkipCase>& testCase) { return testCase.param.name; });

// The record speaks for the results only while they are the ones it names.
class DoneRecordInAWorkdir : public ::testing::Test {
protected:
    void SetUp() override {
        writePhoto(root.path() / "photos" / "a.png", 1);
        writePhoto(root.path() / "photos" / "b.png", 2);
        ASSERT_EQ(statusOfA(), "done");
        ASSERT_TRUE(fs::exists(record()));
    }

    // The status of image A run again with --skip-done.
    std::string statusOfA() {
        const CommandResult run = frontendtest::runContour(
            {"levels", "photos/a.png", "--workdir", "work", "--skip-done", "--json"}, root.path());
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const auto images = eventsOf(jsonLines(run.out), "image");
        return images.size() == 1 ? frontendtest::jsonText(images[0], "status") : "";
    }

    fs::path record() const { return root.path() / "work" / "contour-levels.done"; }

    TempDir root;
};

// The program run by hand on another image in the same directory: its
// results are B's now, so A is run again.
TEST_F(DoneRecordInAWorkdir, ResultsOfAnotherImageWrittenWithoutContourAreNotTakenForDone) {
    testsupport::writeFile(root.path() / "work" / "src",
                           fs::canonical(root.path() / "photos" / "b.png").string() + "\n");
    const testsupport::ProgramRun other = testsupport::runProgram(CONTOUR_LEVELS_BIN, root.path() / "work");
    ASSERT_EQ(other.exitStatus, 0) << other.err;
    EXPECT_EQ(statusOfA(), "done");
}

// A run that fails takes the record with it, whatever it left of the results.
TEST_F(DoneRecordInAWorkdir, AFailedRunWithdrawsTheRecord) {
    const fs::path cut = root.path() / "photos" / "cut.png";
    fs::copy_file(root.path() / "photos" / "b.png", cut);
    fs::resize_file(cut, 60);
    const CommandResult failed =
        frontendtest::runContour({"levels", "photos/cut.png", "--workdir", "work"}, root.path());
    ASSERT_NE(failed.exitStatus, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(record())));
    EXPECT_EQ(statusOfA(), "done");
    EXPECT_TRUE(fs::exists(record()));
}

// A "src" naming this very image, left by a run killed before its program
// read it, is taken over (and said so) instead of refusing the image forever.
TEST(StaleHandOff, NamingThisImageIsTakenOver) {
    TempDir root;
    const fs::path photo = fs::canonical(writePhoto(root.path() / "a.png", 1));
    fs::create_directories(root.path() / "w");
    testsupport::writeFile(root.path() / "w" / "src", photo.string() + "\n");

    const CommandResult run =
        frontendtest::runContour({"levels", photo.string(), "--workdir", "w"}, root.path());

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("took over the request"), std::string::npos) << run.err;
    EXPECT_EQ(linesOf(run.out).size(), 4u);
    EXPECT_FALSE(fs::exists(root.path() / "w" / "src"));
}

// ---- damaged images -------------------------------------------------------------

// A JPEG cut to a third of its length: libjpeg decodes it with a warning and
// fills in the rest, as cv::imread does.
fs::path writeCutJpeg(const fs::path& file) {
    std::vector<unsigned char> jpeg;
    EXPECT_TRUE(codecs::encodeImage(".jpg", testsupport::randomImage(120, 160, CV_8UC3, 9), jpeg));
    jpeg.resize(jpeg.size() / 3);
    testsupport::writeFile(file, std::string(jpeg.begin(), jpeg.end()));
    return file;
}

// The program's warning reaches the user on standard error, marked with the
// image in a batch, and the image's JSON line; the image is done, status 0.
TEST(DamagedImage, IsToldOnStandardErrorAndInTheJsonLine) {
    const TempDir root;
    const fs::path image = fs::canonical(writeCutJpeg(root.path() / "cut.jpg"));
    const std::string warning = "'" + image.string() + "': Premature end of JPEG file";
    for (const bool quiet : {false, true}) {
        std::vector<std::string> argv{"levels", image.string(), "--out", "out", "--json"};
        if (quiet) argv.push_back("--quiet");
        const CommandResult run = frontendtest::runContour(argv, root.path());
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.err.find("contour_levels: warning: " + warning), std::string::npos) << run.err;
        const auto images = eventsOf(jsonLines(run.out), "image");
        ASSERT_EQ(images.size(), 1u) << run.out;
        EXPECT_EQ(frontendtest::jsonText(images[0], "status"), "done");
        EXPECT_EQ(frontendtest::jsonTexts(images[0], "warnings"),
                  std::optional<std::vector<std::string>>({warning}));
    }
}

}  // namespace
