// saveResultImage writes result images itself, with checked writes, instead
// of through cv::imwrite. Its files must be byte for byte what OpenCV's own
// encoder makes, for every row padding, and a failed save must leave no file.
#include <cerrno>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "run_report.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string openCvEncoding(const std::string& extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return {bytes.begin(), bytes.end()};
}

struct SavedImage {
    int rows;
    int cols;
    int type;
    const char* extension;
};

std::ostream& operator<<(std::ostream& out, const SavedImage& image) {
    return out << image.cols << "x" << image.rows << " type " << image.type << " "
               << image.extension;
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
                    SavedImage{5, 7, CV_8UC1, ".bmp"}, SavedImage{6, 5, CV_8UC3, ".png"}));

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

}  // namespace
