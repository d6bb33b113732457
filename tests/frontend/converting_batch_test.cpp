// A batch that converts its results (`--format` other than bmp): the disk
// budget that decides when an image's program may start, what a stop leaves
// of the results waiting for conversion, and the images whose results WebP
// cannot hold.
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include "image_codecs.hpp"

#include "command_runner.hpp"
#include "conversion_budget.hpp"
#include "done_record.hpp"
#include "image_header.hpp"
#include "stand_in_batch.hpp"
#include "test_support.hpp"

namespace {

using contour::frontend::ConversionBudget;
using frontendtest::CommandResult;
using frontendtest::kAllResults;
using frontendtest::kLevelsFolder;
using frontendtest::StandInBatch;
namespace fs = std::filesystem;

// ---- the budget's decisions ------------------------------------------------------

// One step on a budget: admit a job (expecting the answer), or give back one
// result of a job, or all it holds.
struct Step {
    enum Kind { Admit, Release, End } kind;
    std::size_t job;
    bool admitted = true;  // for Admit
};

struct BudgetCase {
    std::string name;
    std::vector<std::optional<std::uint64_t>> resultBytes;  // per job
    std::uint64_t limit;
    std::vector<Step> steps;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class BudgetDecision : public ::testing::TestWithParam<BudgetCase> {};

// Four results per image throughout.
TEST_P(BudgetDecision, AdmitsWhatFitsAndAnImageTooLargeAlone) {
    const BudgetCase& c = GetParam();
    ConversionBudget budget(c.resultBytes, 4, c.limit);
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
        const Step& step = c.steps[k];
        if (step.kind == Step::Admit)
            EXPECT_EQ(budget.admit(step.job), step.admitted) << "step " << k << ": job " << step.job;
        else if (step.kind == Step::Release)
            budget.releaseResult(step.job);
        else
            budget.releaseAll(step.job);
    }
}

constexpr auto A = Step::Admit;
constexpr auto R = Step::Release;
constexpr auto E = Step::End;

INSTANTIATE_TEST_SUITE_P(
    Steps, BudgetDecision,
    ::testing::Values(
        // Three images' results fit; the fourth waits until one image's
        // BMPs have all been converted, not just some.
        BudgetCase{"ThreeImagesFitTheFourthWaitsForAWholeImagesWorth",
                   {100, 100, 100, 100},
                   1200,
                   {{A, 0}, {A, 1}, {A, 2}, {A, 3, false}, {R, 0}, {R, 0}, {R, 0},
                    {A, 3, false}, {R, 0}, {A, 3, true}}},
        // An image's end gives back the share of results it never wrote.
        BudgetCase{"AnEndedImageGivesBackWhatItNeverWrote",
                   {100, 100, 100},
                   800,
                   {{A, 0}, {A, 1}, {A, 2, false}, {R, 0}, {E, 0}, {A, 2, true}}},
        // An image larger than the whole budget starts only when nothing else
        // holds any, and nothing starts beside it until it gives back enough.
        BudgetCase{"AnImageLargerThanTheBudgetRunsAlone",
                   {100, 1000, 100},
                   1200,
                   {{A, 0}, {A, 1, false}, {E, 0}, {A, 1, true}, {A, 2, false}, {R, 1},
                    {R, 1}, {R, 1}, {A, 2, false}, {R, 1}, {A, 2, true}}},
        // An image whose header does not tell its size counts as too large.
        BudgetCase{"AnImageOfUnknownSizeRunsAlone",
                   {100, std::nullopt, 100},
                   1200,
                   {{A, 0}, {A, 1, false}, {E, 0}, {A, 1, true}, {A, 2, false}, {E, 1},
                    {A, 2, true}}},
        // A batch whose every image is of unknown size still runs, one at a time.
        BudgetCase{"NoKnownSizeRunsOneAtATime",
                   {std::nullopt, std::nullopt},
                   0,
                   {{A, 0}, {A, 1, false}, {E, 0}, {A, 1, true}}}),
    [](const ::testing::TestParamInfo<BudgetCase>& testCase) { return testCase.param.name; });

// The default is jobs + 1 of the largest known image's results.
TEST(BudgetLimit, DefaultHoldsTheLargestImagesResultsOncePerImageAtOnce) {
    EXPECT_EQ(ConversionBudget::defaultLimit({100, std::nullopt, 300, 200}, 14, 3), 300u * 14 * 3);
    EXPECT_EQ(ConversionBudget::defaultLimit({std::nullopt}, 14, 3), 0u);
}

// A result BMP of the programs: 24-bit rows padded to four bytes, and the
// larger of both orientations (a turned JPEG's rows are its columns).
TEST(BudgetLimit, ResultBmpBytesPadRowsToFourBytes) {
    // 2 rows of 12 bytes, or turned, 4 rows of 6 padded to 8.
    EXPECT_EQ(contour::frontend::resultBmpBytes({4, 2}), 54u + 4 * 8);
    // 1 row of 15 padded to 16, or turned, 5 rows of 3 padded to 4.
    EXPECT_EQ(contour::frontend::resultBmpBytes({5, 1}), 54u + 5 * 4);
    EXPECT_EQ(contour::frontend::resultBmpBytes({1, 5}), 54u + 5 * 4);
    EXPECT_EQ(contour::frontend::resultBmpBytes({3000, 2000}), 54u + 9000 * 2000);
}

// A refusal turns into an admission only after something was given back:
// the driver waits on the wake-up descriptor, so it must become readable.
TEST(BudgetLimit, GivingBackWakesTheDriver) {
    ConversionBudget budget({100, 100}, 4, 400);
    ASSERT_TRUE(budget.admit(0));
    ASSERT_FALSE(budget.admit(1));
    budget.drainWakeUps();
    pollfd before{budget.wakeFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&before, 1, 0), 0);
    budget.releaseResult(0);
    pollfd after{budget.wakeFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&after, 1, 0), 1);
}

// ---- an image's size from its file ---------------------------------------------------

// A JPEG's size may stand far in, behind large segments: the file is read
// further until its header tells. Anything that is no regular file is not
// read at all (a FIFO would block the batch).
TEST(FileImageSize, FindsAJpegSizeBehindLargeSegmentsAndReadsNoFifo) {
    testsupport::TempDir root;
    const fs::path plain = root.path() / "plain.jpg";
    testsupport::writeImage(plain, testsupport::randomImage(30, 70, CV_8UC3, 5));
    std::string bytes = testsupport::readFile(plain);
    std::string comments;
    for (int k = 0; k < 3; ++k)  // three comment segments of 60000 bytes each
        comments += std::string("\xFF\xFE\xEA\x60", 4) + std::string(60000 - 2, 'c');
    bytes.insert(2, comments);
    const fs::path padded = root.path() / "padded.jpg";
    testsupport::writeFile(padded, bytes);

    const auto size = contour::imagefile::readFileImageSize(padded.string());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 70);
    EXPECT_EQ(size->height, 30);

    const fs::path fifo = root.path() / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(contour::imagefile::readFileImageSize(fifo.string()).has_value());
}

// ---- the budget in a batch ------------------------------------------------------

// Six images of the size of the stand-in's results, two at a time: each
// stand-in counts, as it starts, the BMPs in all working directories. The
// budget has room for three images' results, one share of which is the
// starting image's own: at most two images' BMPs (8) can be on disk then.
// Lossless WebP of noise converts far slower than the stand-in writes, so
// without the budget the BMPs pile up beyond that.
TEST_F(StandInBatch, ConvertingBatchStartsAnImageOnlyWhileItsBmpsFitTheBudget) {
    const fs::path contour =
        install("find .. -name '*.bmp' | wc -l >> ../../starts.log; " + kAllResults, 600, 800);
    std::vector<std::string> argv{contour.string(), "levels", "--out", "out", "--jobs", "2",
                                  "--format", "webp"};
    for (int k = 0; k < 6; ++k) argv.push_back(photoOfSize("p" + std::to_string(k) + ".png", 800, 600));

    const CommandResult run = frontendtest::runCommand(argv, root.path(),
                                                       {frontendtest::codecModuleEnvironment()});

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::ifstream log(root.path() / "starts.log");
    std::vector<int> counts;
    for (int count; log >> count;) counts.push_back(count);
    EXPECT_EQ(counts.size(), 6u);
    for (const int count : counts) EXPECT_LE(count, 8) << "BMPs on disk as an image started";
    for (int k = 0; k < 6; ++k)
        for (int level = 1; level <= 4; ++level)
            EXPECT_TRUE(fs::is_regular_file(root.path() / "out" / ("p" + std::to_string(k)) /
                                            kLevelsFolder /
                                            ("ContoursL" + std::to_string(level) + ".webp")));
}

// ---- a stop while results wait for conversion --------------------------------------

struct StopCase {
    std::string name;
    int signal;
    // Sent once the last program has ended, while only conversions run;
    // else while b.png's program runs.
    bool afterPrograms;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedConversions : public StandInBatch, public ::testing::WithParamInterface<StopCase> {};

// a.png's stand-in writes its four results at once; b.png's writes one and
// then either never ends or, after the stop, ends at once. One worker
// converts large results of noise to lossless WebP (about half a second
// each, so that b.png's result comes while a.png's still wait; the disk
// budget holds b.png back until a.png's first has gone), so most of them
// wait when the signal comes. Afterwards no BMP is left, every converted file is
// whole (and its marker gone with its BMP), a marker stands only beside a
// result that is there, and neither image is recorded as done.
TEST_P(StoppedConversions, LeaveNoBmpNoPartFileAndNoDoneRecord) {
    const StopCase& c = GetParam();
    const std::string slow = c.afterPrograms ? "" : "while :; do sleep 0.05; done";
    const fs::path contour = install("case $image in *b.png) result ContoursL4.bmp pass4; " + slow +
                                         ";; *) " + kAllResults + ";; esac",
                                     2250, 3000);
    frontendtest::RunningCommand command({contour.string(), "levels", photoOfSize("a.png", 3000, 2250),
                                          photoOfSize("b.png", 3000, 2250), "--out", "out", "--jobs",
                                          "1", "--format", "webp"},
                                         root.path(), {frontendtest::codecModuleEnvironment()});
    ASSERT_TRUE(frontendtest::waitForFile(root.path() / "out" / "b" / "pass4"));
    // The stand-in ends right after its marker; the front end notices within
    // milliseconds, and the conversions go on for seconds.
    if (c.afterPrograms) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(command.pid(), c.signal);
    const CommandResult run = command.wait();

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 128 + c.signal) << run.err;
    std::size_t converted = 0;
    for (const char* image : {"a", "b"}) {
        const fs::path workdir = root.path() / "out" / image;
        EXPECT_FALSE(fs::exists(workdir / contour::launch::doneRecordName(protocol::levelsProgram())))
            << image;
        for (const auto& entry : fs::recursive_directory_iterator(workdir)) {
            const fs::path& file = entry.path();
            const std::string name = file.filename().string();
            if (entry.is_directory() || name == ".lock" || name.starts_with(".contour")) continue;
            if (file.parent_path().filename() == kLevelsFolder) {
                // The stand-in's own ".partial" never outlives its result.
                EXPECT_EQ(file.extension(), ".webp") << file;
                EXPECT_FALSE(codecs::readImage(file.string(), cv::IMREAD_UNCHANGED).empty()) << file;
                ++converted;
                continue;
            }
            if (name.starts_with("pass")) {
                // A marker stands only beside a result.
                const std::string level = name.substr(4);
                EXPECT_TRUE(fs::exists(workdir / kLevelsFolder / ("ContoursL" + level + ".webp")) ||
                            fs::exists(workdir / kLevelsFolder / ("ContoursL" + level + ".bmp")))
                    << file;
            }
        }
    }
    // The stop came while most conversions had not begun.
    EXPECT_LT(converted, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedConversions,
    ::testing::Values(StopCase{"InterruptWhileAProgramRuns", SIGINT, false},
                      StopCase{"TerminateWhileAProgramRuns", SIGTERM, false},
                      StopCase{"InterruptAfterThePrograms", SIGINT, true},
                      StopCase{"TerminateAfterThePrograms", SIGTERM, true}),
    [](const ::testing::TestParamInfo<StopCase>& testCase) { return testCase.param.name; });

// ---- WebP's size limit --------------------------------------------------------------

struct WebpCase {
    std::string name;
    int cols, rows;
    bool refused;
};

void PrintTo(const WebpCase& c, std::ostream* os) { *os << c.name; }

class WebpLimit : public StandInBatch, public ::testing::WithParamInterface<WebpCase> {};

// An image with a side beyond 16383 pixels is refused before its program
// runs, named with the limit, and fails the batch; the other image of the
// batch is done all the same.
TEST_P(WebpLimit, RefusesAnImageWiderOrTallerThanWebpHolds) {
    const WebpCase& c = GetParam();
    const fs::path contour = install("echo ran >> ../../ran.log; " + kAllResults);
    const std::string large = photoOfSize("large.png", c.cols, c.rows);

    const CommandResult run = frontendtest::runCommand(
        {contour.string(), "levels", large, photoOfSize("small.png", 8, 6), "--out", "out", "--jobs",
         "1", "--format", "webp"},
        root.path(), {frontendtest::codecModuleEnvironment()});

    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(fs::exists(root.path() / "out" / "small" / kLevelsFolder / "ContoursL1.webp"));
    const auto ran = frontendtest::linesOf(testsupport::readFile(root.path() / "ran.log"));
    if (!c.refused) {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(ran.size(), 2u);
        return;
    }
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(ran.size(), 1u) << "the large image's program ran";
    EXPECT_NE(run.err.find("large.png"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("16383"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root.path() / "out" / "large" / kLevelsFolder));
}

INSTANTIATE_TEST_SUITE_P(Sides, WebpLimit,
                         ::testing::Values(WebpCase{"Wide", 16384, 1, true},
                                           WebpCase{"Tall", 1, 16384, true},
                                           WebpCase{"AtTheLimit", 16383, 1, false}),
                         [](const ::testing::TestParamInfo<WebpCase>& testCase) { return testCase.param.name; });

}  // namespace
