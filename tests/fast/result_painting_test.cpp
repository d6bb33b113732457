// The result images painted from contour ranges against the same images
// painted from the reference path: the level maps from the vote counts, and
// the per-pattern images from fresh copies of the query image.
#include <random>
#include <vector>

#include "fast_support.hpp"
#include "level_maps.hpp"
#include "painted_pixels.hpp"
#include "pattern_painter.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
using namespace fasttest;

// Colour images whose luminance has few distinct values (so that ties and
// long contour ranges occur) or random values.
std::vector<cv::Mat> queryImages() {
    std::vector<cv::Mat> images;
    images.push_back(testsupport::randomImage(23, 35, CV_8UC3, 11));
    images.push_back(testsupport::randomImage(5, 5, CV_8UC3, 12));
    images.push_back(testsupport::randomImage(2, 9, CV_8UC3, 13));
    images.push_back(testsupport::randomImage(7, 1, CV_8UC3, 15));
    std::mt19937 generator(14);
    const int greys[] = {0, 16, 32, 64, 112, 128, 208, 224, 240, 255};
    for (int n = 0; n < 4; ++n) {
        cv::Mat blocks(19 + n, 31, CV_8UC3);
        for (int i = 0; i < blocks.rows; ++i)
            for (int j = 0; j < blocks.cols; ++j) {
                const auto grey = static_cast<uchar>(greys[(generator() >> 3) % 10]);
                blocks.at<cv::Vec3b>(i, j) = cv::Vec3b(grey, grey, grey);
            }
        images.push_back(blocks);
    }
    return images;
}

Plane<int> referenceVotes(const cv::Mat& srcL) {
    const Plane<int> TabL_Y = luminancePlane(srcL);
    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(srcL.rows, srcL.cols), DiffGA(srcL.rows, srcL.cols);
    Plane<int> Marqued(srcL.rows, srcL.cols, 0);
    for (int p = 0; p < NumberOfPatterns; ++p)
        matchPattern(p, TabL_Y, srcL.rows, srcL.cols, bank, 1, DiffSA, DiffGA,
                     [&Marqued](int i, int j) { ++Marqued[i][j]; });
    return Marqued;
}

TEST(LevelMapsFromRanges, AreTheMapsOfTheReferenceVotes) {
    for (const cv::Mat& srcL : queryImages()) {
        const Plane<int> Marqued = referenceVotes(srcL);
        const Plane<ContourRange> ranges =
            toContourRanges(compactLuminancePlane(srcL), 1, initPatternBank());
        for (int level = 1; level <= levels::NumberOfLevels; ++level) {
            cv::Mat expected = srcL.clone(), actual = srcL.clone();
            levels::paintLevelMap(Marqued, level, expected);
            levels::paintLevelMapFromRanges(ranges, level, actual);
            ASSERT_TRUE(testsupport::sameImage(actual, expected))
                << srcL.rows << "x" << srcL.cols << " image, level " << level;
        }
    }
}

// The image contour_patterns must save for a pattern: a fresh copy of the
// query image painted by the reference path.
cv::Mat referencePatternImage(const cv::Mat& unpainted, int PatternNumber) {
    const Plane<int> TabL_Y = luminancePlane(unpainted);
    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(unpainted.rows, unpainted.cols), DiffGA(unpainted.rows, unpainted.cols);
    cv::Mat srcL = unpainted.clone();
    matchPattern(PatternNumber, TabL_Y, unpainted.rows, unpainted.cols, bank, 2, DiffSA, DiffGA,
                 [&srcL](int i, int j) { markContourPixel(srcL, i, j); });
    return srcL;
}

class PatternPainterOrder : public testing::TestWithParam<std::vector<int>> {};

// Whatever pattern a canvas showed before, painting a pattern leaves exactly
// that pattern's image: no red pixel of an earlier pattern stays and no
// original colour is lost. Two canvases share one store, as in the program.
TEST_P(PatternPainterOrder, LeavesTheImageOfAFreshCopy) {
    for (const cv::Mat& unpainted : queryImages()) {
        const patterns::PaintedPixels pixels(
            unpainted, toContourRanges(compactLuminancePlane(unpainted), 2, initPatternBank()));
        cv::Mat canvases[2] = {unpainted.clone(), unpainted.clone()};
        patterns::PatternPainter painters[2] = {{canvases[0], pixels}, {canvases[1], pixels}};
        int turn = 0;
        for (int PatternNumber : GetParam()) {
            painters[turn].paint(PatternNumber);
            ASSERT_TRUE(testsupport::sameImage(canvases[turn],
                                               referencePatternImage(unpainted, PatternNumber)))
                << unpainted.rows << "x" << unpainted.cols << " image, pattern " << PatternNumber;
            turn = 1 - turn;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PatternPainterOrder,
    testing::Values(std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                    std::vector<int>{13, 0, 7, 7, 2, 12, 5}),
    [](const testing::TestParamInfo<std::vector<int>>& order) {
        return order.index == 0 ? std::string("AsTheProgramPaints") : std::string("AnyOrder");
    });

}  // namespace
