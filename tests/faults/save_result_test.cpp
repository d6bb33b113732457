// saveResultImage writes result images itself, with checked writes, instead
// of through cv::imwrite. Its files must be byte for byte what OpenCV's own
// encoder makes, for every row padding; a failed save must leave no file of
// its own and the earlier result of that name as it was; and a termination
// signal must take every unfinished result with it.
#include <signal.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"
#include "run_report.hpp"
#include "temporary_result.hpp"
#include "termination_cleanup.hpp"
#include "reference.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string openCvEncoding(const std::string& extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(codecs::encodeImage(extension, image, bytes));
    return {bytes.begin(), bytes.end()};
}

struct SavedImage {
    int rows;
    int cols;
    int type;
    const char* extension;
};

// Width by height, as image sizes are usually given: 4x2, CV_8UC3, ".bmp".
void PrintTo(const SavedImage& image, std::ostream* os) {
    *os << image.cols << "x" << image.rows << ", " << cv::typeToString(image.type) << ", \""
        << image.extension << "\"";
}

// 4x2_CV_8UC3_bmp: the same without the characters a test name cannot hold.
std::string savedImageName(const testing::TestParamInfo<SavedImage>& param) {
    const SavedImage& image = param.param;
    return std::to_string(image.cols) + "x" + std::to_string(image.rows) + "_" +
           cv::typeToString(image.type) + "_" + std::string(image.extension).substr(1);
}

class SaveResultImage : public testing::TestWithParam<SavedImage> {};

TEST_P(SaveResultImage, WritesExactlyWhatOpenCvEncodes) {
    const SavedImage& param = GetParam();
    const TempDir dir;
    const cv::Mat image = testsupport::randomImage(
        param.rows, param.cols, param.type, static_cast<unsigned>(param.rows * 131 + param.cols));
    const fs::path file = dir.path() / (std::string("result") + param.extension);
    ASSERT_TRUE(analogy::saveResultImage(file.string(), image));
    EXPECT_EQ(testsupport::readFile(file), openCvEncoding(param.extension, image));
}

// Widths 1 to 8 cover every row padding of a 24-bit BMP twice over.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SaveResultImage,
    testing::Values(SavedImage{1, 1, CV_8UC3, ".bmp"}, SavedImage{3, 2, CV_8UC3, ".bmp"},
                    SavedImage{5, 3, CV_8UC3, ".bmp"}, SavedImage{2, 4, CV_8UC3, ".bmp"},
                    SavedImage{7, 5, CV_8UC3, ".bmp"}, SavedImage{4, 6, CV_8UC3, ".bmp"},
                    SavedImage{6, 7, CV_8UC3, ".bmp"}, SavedImage{9, 8, CV_8UC3, ".bmp"},
                    SavedImage{17, 23, CV_8UC3, ".bmp"},
                    // Taller than one write block: the rows are streamed in several.
                    SavedImage{1200, 333, CV_8UC3, ".bmp"},
                    // Other depths and formats go through OpenCV's encoder.
                    SavedImage{5, 7, CV_8UC1, ".bmp"}, SavedImage{6, 5, CV_8UC3, ".png"}),
    savedImageName);

TEST(SaveResultImageFailure, LeavesNoFileWhereTheFolderIsMissing) {
    const TempDir dir;
    const fs::path file = dir.path() / "no folder" / "result.bmp";
    errno = 0;
    EXPECT_FALSE(
        analogy::saveResultImage(file.string(), testsupport::randomImage(4, 4, CV_8UC3, 1)));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(file));
}

TEST(SaveResultImageFailure, RefusesAFileNameWithoutFormat) {
    const TempDir dir;
    const fs::path file = dir.path() / "result";
    EXPECT_FALSE(
        analogy::saveResultImage(file.string(), testsupport::randomImage(4, 4, CV_8UC1, 2)));
    EXPECT_FALSE(fs::exists(file));
}

// A save that fails part way (here a size beyond the format's limit, found
// once the file is open) leaves the earlier result whole and no other file.
TEST(SaveResultImageFailure, KeepsTheEarlierResultAndLeavesNoTemporaryFile) {
    const TempDir dir;
    const fs::path file = dir.path() / "result.bmp";
    testsupport::writeFile(file, "the earlier run's result");
    errno = 0;
    EXPECT_FALSE(analogy::writeBmpRows(file.string(), 50000, 50000, [](int, unsigned char*) {}));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(testsupport::readFile(file), "the earlier run's result");
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"result.bmp"});
}

TEST(SaveResultImageFailure, DirectoryInTheWayIsReportedAndKept) {
    const TempDir dir;
    const fs::path file = dir.path() / "result.bmp";
    fs::create_directory(file);
    testsupport::writeFile(file / "kept", "kept");
    errno = 0;
    EXPECT_FALSE(
        analogy::saveResultImage(file.string(), testsupport::randomImage(4, 4, CV_8UC3, 3)));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(testsupport::readFile(file / "kept"), "kept");
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"result.bmp"});
}

// Several results in the making at once, as a run that writes all its
// results in one pass will have them: a termination signal removes every
// one of them, leaves the finished one, and the process dies by that signal.
void writeThreeAndTerminate(const fs::path& folder) {
    const analogy::TerminationCleanup cleanup;
    {
        analogy::TemporaryResult finished((folder / "finished.bmp").string());
        const unsigned char bytes[] = {'B', 'M'};
        if (!finished.write(bytes, 2) || !finished.commit()) std::_Exit(2);
    }
    std::vector<std::unique_ptr<analogy::TemporaryResult>> open;
    for (const char* name : {"one.bmp", "two.bmp", "three.bmp"}) {
        open.push_back(std::make_unique<analogy::TemporaryResult>((folder / name).string()));
        if (!open.back()->opened()) std::_Exit(3);
    }
    if (testsupport::listDir(folder).size() != 4) std::_Exit(4);
    ::raise(SIGTERM);
    std::_Exit(5);  // not reached when the signal ends the process
}

TEST(TemporaryResults, AllUnfinishedOnesGoWithATerminationSignal) {
    // Forked ("fast" style), so that the child writes into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const TempDir dir;
    EXPECT_EXIT(writeThreeAndTerminate(dir.path()), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"finished.bmp"});
}

}  // namespace
