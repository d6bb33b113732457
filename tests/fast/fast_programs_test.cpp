// Both programs, now on the fast path, write result files identical byte for
// byte to those that the reference path gives for the same query image.
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"
#include "fast_support.hpp"
#include "level_rows.hpp"
#include "result_painting.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
namespace fs = std::filesystem;

// The bytes that cv::imwrite gives for an image saved as BMP.
std::string bmpBytes(const cv::Mat& image, const fs::path& scratch) {
    // Every call reuses this one name, so each reference image replaces the last. The bytes are
    // therefore read back before returning.
    const fs::path file = scratch / "reference.bmp";
    EXPECT_TRUE(testsupport::saveImageFile(file.string(), image));
    return testsupport::readFile(file);
}

// Holds what matchPattern needs for one query image, so that a test can match pattern after
// pattern without rebuilding the planes. TabL_Y is computed from the image at construction, so
// painting on srcL later cannot change what is matched.
struct ReferenceRun {
    // Cloned because copies of a cv::Mat share their pixels: painting here would otherwise show in
    // the caller's image.
    cv::Mat srcL;
    Plane<int> TabL_Y;
    PatternBank bank = initPatternBank();
    Plane<int> DiffSA, DiffGA;

    explicit ReferenceRun(const cv::Mat& image)
        : srcL(image.clone()), TabL_Y(luminancePlane(image)), DiffSA(image.rows, image.cols),
          DiffGA(image.rows, image.cols) {}

    template <typename HitReceiver>
    void match(int PatternNumber, int size, HitReceiver&& receiver) {
        matchPattern(PatternNumber, TabL_Y, srcL.rows, srcL.cols, bank, size, DiffSA, DiffGA,
                     receiver);
    }
};

std::vector<cv::Mat> programQueryImages() {
    // Random colours, and grey blocks of the bank's levels and midpoints.
    cv::Mat blocks(26, 33, CV_8UC3);
    // The index below mixes row, column and (i * j) % 5, then wraps at the 12 entries. At i = 1, j
    // = 2 it is 7 + 6 + 2 = 15, so entry 3, grey 48.
    const int greys[] = {0, 16, 32, 48, 64, 96, 128, 160, 192, 208, 224, 240};
    for (int i = 0; i < blocks.rows; ++i)
        for (int j = 0; j < blocks.cols; ++j) {
            const auto grey = static_cast<uchar>(greys[(i * 7 + j * 3 + (i * j) % 5) % 12]);
            blocks.at<cv::Vec3b>(i, j) = cv::Vec3b(grey, grey, grey);
        }
    return {testsupport::randomImage(27, 38, CV_8UC3, 5), blocks};
}

// The images of programQueryImages(), in its order.
enum class QueryImage { RandomColours, GreyLevelBlocks };

std::string queryName(QueryImage image) {
    return image == QueryImage::RandomColours ? "RandomColours" : "GreyLevelBlocks";
}

void PrintTo(QueryImage image, std::ostream* os) { *os << queryName(image); }

class FastPrograms : public testing::TestWithParam<QueryImage> {
protected:
    // The enumerator's value is the index into the vector. The images are built anew on each call,
    // so the program's input and the reference agree only while every build gives the same pixels.
    cv::Mat query() const { return programQueryImages()[static_cast<std::size_t>(GetParam())]; }

    // Runs `program` on the query image in a fresh working directory.
    void run(const std::string& program) {
        // PNG is lossless, so the stored pixels are exactly those the reference run starts from.
        testsupport::writeImage(work_.path() / "query.png", query());
        testsupport::writeFile(work_.path() / "src", (work_.path() / "query.png").string() + "\n");
        const auto outcome = testsupport::runProgram(program, work_.path());
        // A fatal assertion leaves only this helper, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
    }

    testsupport::TempDir work_;
    testsupport::TempDir scratch_;
};

TEST_P(FastPrograms, LevelMapsAreTheReferenceFiles) {
    ASSERT_NO_FATAL_FAILURE(run(CONTOUR_LEVELS_BIN));
    ReferenceRun reference(query());
    // Counts, per pixel, the patterns that hit it: a pixel hit by patterns 2, 3 and 4 ends at 3.
    Plane<int> Marqued(reference.srcL.rows, reference.srcL.cols, 0);
    for (int p = 0; p < NumberOfPatterns; ++p)
        reference.match(p, 1, [&Marqued](int i, int j) { ++Marqued[i][j]; });
    const fs::path folder = work_.path() / "Result Contour detection 4 Levels Without Masque";
    // srcL is not restored between levels, so each map is painted over the previous one and the
    // descending order matters for the expected bytes.
    for (int level = levels::NumberOfLevels; level >= 1; --level) {
        levels::paintLevelMap(Marqued, level, reference.srcL);
        EXPECT_EQ(testsupport::readFile(folder / ("ContoursL" + std::to_string(level) + ".bmp")),
                  bmpBytes(reference.srcL, scratch_.path()))
            << "level " << level;
        EXPECT_TRUE(fs::exists(work_.path() / ("pass" + std::to_string(level))));
    }
}

TEST_P(FastPrograms, PatternImagesAreTheReferenceFiles) {
    ASSERT_NO_FATAL_FAILURE(run(CONTOUR_PATTERNS_BIN));
    ReferenceRun reference(query());
    const fs::path folder = work_.path() / "Result Contour detection ALL Levels Without Masque";
    for (int p = 0; p < NumberOfPatterns; ++p) {
        // Each pattern starts from an unpainted query, unlike the level maps, so no marks carry
        // over from the pattern before.
        cv::Mat srcL = query().clone();
        reference.match(p, 2, [&srcL](int i, int j) { markContourPixel(srcL, i, j); });
        // File names count from 1: pattern 0 is compared with HRB1.bmp.
        EXPECT_EQ(testsupport::readFile(folder / ("HRB" + std::to_string(p + 1) + ".bmp")),
                  bmpBytes(srcL, scratch_.path()))
            << "pattern " << p;
        EXPECT_TRUE(fs::exists(work_.path() / ("pass" + std::to_string(p + 1))));
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FastPrograms,
                         testing::Values(QueryImage::RandomColours, QueryImage::GreyLevelBlocks),
                         [](const testing::TestParamInfo<QueryImage>& image) {
                             return queryName(image.param);
                         });

}  // namespace
