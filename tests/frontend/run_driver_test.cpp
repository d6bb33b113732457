// The run driver as a library: marker following with inotify and with the
// polling fallback, the preparation of a run, and the naming of batch
// directories.
#include "run_driver.hpp"

#include <map>

#include "batch_images.hpp"
#include "batch_names.hpp"
#include "done_record.hpp"
#include "test_support.hpp"
#include "workdir.hpp"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

// Records what the driver reports.
class Recorder : public contour::launch::RunObserver {
public:
    std::vector<fs::path> results;
    std::vector<contour::launch::RunOutcome> outcomes;
    void resultReady(std::size_t, std::size_t, const fs::path& image) override {
        results.push_back(image);
    }
    void programOutput(std::size_t, contour::launch::OutputStream, const std::string&) override {}
    void finished(std::size_t, const contour::launch::RunOutcome& outcome) override {
        outcomes.push_back(outcome);
    }
};

class MarkerFollowing : public ::testing::TestWithParam<bool> {};

// Every result is reported once, in the order in which the program writes
// them, whether the driver is told of new files or looks for them.
TEST_P(MarkerFollowing, ReportsEveryResultOnceInOrder) {
    TempDir root;
    const fs::path image = root.path() / "q.png";
    testsupport::writeImage(image, testsupport::randomImage(12, 12, CV_8UC3, 3));
    contour::launch::DriverOptions options;
    options.program = &protocol::levelsProgram();
    options.programPath = CONTOUR_LEVELS_BIN;
    options.useInotify = GetParam();
    Recorder recorder;

    const auto result = contour::launch::runAll({{image, root.path() / "w"}}, options, recorder);

    ASSERT_EQ(result.outcomes.size(), 1u);
    EXPECT_EQ(result.outcomes[0].kind, contour::launch::OutcomeKind::Completed)
        << result.outcomes[0].message;
    const fs::path folder = root.path() / "w" / "Result Contour detection 4 Levels Without Masque";
    EXPECT_EQ(recorder.results,
              (std::vector<fs::path>{folder / "ContoursL4.bmp", folder / "ContoursL3.bmp",
                                     folder / "ContoursL2.bmp", folder / "ContoursL1.bmp"}));
    EXPECT_EQ(recorder.outcomes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Watching, MarkerFollowing, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& testCase) {
                             return testCase.param ? "Inotify" : "Polling";
                         });

// The preparation of every run, by either front end, takes the program's
// done record away before "src" is written; the other program's record,
// whose results the run leaves alone, stays.
TEST(RunPreparation, WithdrawsTheProgramsDoneRecordFirst) {
    TempDir root;
    const auto& levels = protocol::levelsProgram();
    const auto& patterns = protocol::patternsProgram();
    const fs::path levelsRecord = root.path() / contour::launch::doneRecordName(levels);
    const fs::path patternsRecord = root.path() / contour::launch::doneRecordName(patterns);
    testsupport::writeFile(levelsRecord, "any record\n");
    testsupport::writeFile(patternsRecord, "any record\n");
    std::string error;
    const auto lock = contour::launch::WorkdirLock::take(root.path(), error);
    ASSERT_TRUE(lock) << error;

    const auto prepared = contour::launch::prepareRun(*lock, levels, root.path() / "q.png", error);

    ASSERT_TRUE(prepared) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(levelsRecord)));
    EXPECT_TRUE(fs::exists(patternsRecord));
    EXPECT_TRUE(fs::exists(root.path() / "src"));
}

// A record that cannot be withdrawn (a directory under its name) stops the
// run before anything is written, with the file named.
TEST(RunPreparation, RefusesARecordItCannotWithdraw) {
    TempDir root;
    const auto& levels = protocol::levelsProgram();
    const fs::path record = root.path() / contour::launch::doneRecordName(levels);
    fs::create_directory(record);
    std::string error;
    const auto lock = contour::launch::WorkdirLock::take(root.path(), error);
    ASSERT_TRUE(lock) << error;

    EXPECT_FALSE(contour::launch::prepareRun(*lock, levels, root.path() / "q.png", error));
    EXPECT_NE(error.find(record.string()), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(root.path() / "src"));
}

// More requests than may run at once: all run, each in its own directory.
TEST(RunDriver, RunsEveryRequestOfABatchWithLimitedParallelism) {
    TempDir root;
    std::vector<contour::launch::RunRequest> requests;
    for (int k = 0; k < 3; ++k) {
        const std::string number = std::to_string(k);
        const fs::path image = (root.path() / "q").concat(number).replace_extension(".png");
        testsupport::writeImage(image, testsupport::randomImage(10, 10 + k, CV_8UC3, k));
        requests.push_back({image, (root.path() / "w").concat(number)});
    }
    contour::launch::DriverOptions options;
    options.program = &protocol::patternsProgram();
    options.programPath = CONTOUR_PATTERNS_BIN;
    options.maxParallel = 2;
    Recorder recorder;

    const auto result = contour::launch::runAll(requests, options, recorder);

    ASSERT_EQ(result.outcomes.size(), 3u);
    std::map<fs::path, int> perDirectory;
    for (const auto& image : recorder.results) ++perDirectory[image.parent_path().parent_path()];
    for (std::size_t k = 0; k < requests.size(); ++k) {
        EXPECT_EQ(result.outcomes[k].kind, contour::launch::OutcomeKind::Completed);
        EXPECT_EQ(perDirectory[fs::absolute(requests[k].workdir)], 14);
    }
}

struct NamingCase {
    std::string name;
    std::vector<fs::path> images;
    std::vector<std::string> expected;
};

// Test names in listings instead of a dump of bytes.
void PrintTo(const NamingCase& testCase, std::ostream* os) { *os << testCase.name; }

class BatchNames : public ::testing::TestWithParam<NamingCase> {};

TEST_P(BatchNames, AreUniqueAndStayInsideTheOutputDirectory) {
    std::vector<std::string> natural;
    for (const auto& image : contour::frontend::expandBatchImages(GetParam().images, {}, {}).images)
        natural.push_back(image.naturalName);
    EXPECT_EQ(contour::frontend::uniqueWorkdirNames(natural), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchNames,
    ::testing::Values(
        NamingCase{"DistinctNamesStay", {"a/sea.png", "b/sky.jpg"}, {"sea", "sky"}},
        NamingCase{
            "SameNameInTwoFolders", {"a/sea.png", "b/sea.jpg", "c/sea"}, {"sea", "sea-2", "sea-3"}},
        // "sea-2" is another image's own name: the second "sea" must not take it.
        NamingCase{"SuffixNeverTakesAnotherImagesName",
                   {"a/sea.png", "b/sea.png", "sea-2.png"},
                   {"sea", "sea-3", "sea-2"}},
        NamingCase{"OnlyTheLastExtensionGoes", {"x/photo.tar.png"}, {"photo.tar"}},
        NamingCase{"NamesThatWouldLeaveTheDirectory", {"a/..", "b/."}, {"image", "image-2"}}),
    [](const ::testing::TestParamInfo<NamingCase>& testCase) { return testCase.param.name; });

}  // namespace
