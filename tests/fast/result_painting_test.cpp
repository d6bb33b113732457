// The result images painted from contour ranges against the same images
// painted from the reference path: the level maps from the vote counts, and
// the per-pattern images from fresh copies of the query image. Both programs
// make their images row by row as they write them, so the rows are checked
// too, on widths that end inside and outside the blocks the row makers step
// by.
#include <algorithm>
#include <random>
#include <vector>

#include "fast_support.hpp"
#include "level_rows.hpp"
#include "result_painting.hpp"
#include "pattern_rows.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
using namespace fasttest;

// Colour images whose luminance has few distinct values (so that ties and
// long contour ranges occur) or random values.
std::vector<cv::Mat> paintingQueryImages() {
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

// The image that a row source makes, row by row in the writer's order
// (bottom row first), each row starting from garbage.
cv::Mat imageFromRows(const RowSource& rows, int height, int width) {
    cv::Mat image(height, width, CV_8UC3);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int i = height - 1; i >= 0; --i) {
        std::fill(row.begin(), row.end(), static_cast<unsigned char>(0xA5 + i));
        rows(i, row.data());
        std::copy(row.begin(), row.end(), image.ptr<unsigned char>(i));
    }
    return image;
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
    for (const cv::Mat& srcL : paintingQueryImages()) {
        const Plane<int> Marqued = referenceVotes(srcL);
        const Plane<ContourRange> ranges =
            toContourRanges(compactLuminancePlane(srcL), 1, initPatternBank());
        for (int level = 1; level <= levels::NumberOfLevels; ++level) {
            cv::Mat expected = srcL.clone();
            levels::paintLevelMap(Marqued, level, expected);
            ASSERT_TRUE(testsupport::sameImage(imageFromRows(levels::levelMapRows(ranges, level),
                                                             srcL.rows, srcL.cols),
                                               expected))
                << srcL.rows << "x" << srcL.cols << " image, rows of level " << level;
            const cv::Mat madePlainly = imageFromRows(
                [&](int i, unsigned char* bgr) {
                    levels::paintLevelRowScalar(ranges[i], level, srcL.cols, bgr);
                },
                srcL.rows, srcL.cols);
            ASSERT_TRUE(testsupport::sameImage(madePlainly, expected))
                << srcL.rows << "x" << srcL.cols << " image, plain rows of level " << level;
        }
    }
}

// Rows of random ranges, so that every mix of vote counts meets every
// sixteen-pixel step: the level rows made sixteen pixels at a time are the
// rows made pixel by pixel, for every level and for widths that end inside
// and outside the steps. Rows start from garbage, so a pixel left unmade
// shows.
TEST(LevelMapRows, VectorRowsAreThePlainRowsOnRandomRanges) {
    std::mt19937 generator(21);
    for (int width = 0; width <= 70; ++width) {
        for (int round = 0; round < 20; ++round) {
            std::vector<ContourRange> ranges(static_cast<std::size_t>(width));
            // Mostly few votes, as in photographs, sometimes many.
            const int longest = round % 2 ? NumberOfPatterns : 3;
            for (auto& range : ranges) {
                const int first = static_cast<int>(generator() % NumberOfPatterns);
                const int votes = static_cast<int>(generator() % (longest + 1));
                range = packContourRange(first, std::min(first + votes, NumberOfPatterns));
            }
            for (int level = 1; level <= levels::NumberOfLevels; ++level) {
                std::vector<unsigned char> vector(3 * ranges.size() + 1, 0xA5);
                std::vector<unsigned char> plain(3 * ranges.size() + 1, 0x5A);
                levels::paintLevelRow(ranges.data(), level, width, vector.data());
                levels::paintLevelRowScalar(ranges.data(), level, width, plain.data());
                ASSERT_TRUE(std::equal(vector.begin(), vector.end() - 1, plain.begin()))
                    << "width " << width << ", level " << level << ", round " << round;
                ASSERT_EQ(vector.back(), 0xA5) << "wrote past the row, width " << width;
            }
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

// Every pattern's image made from the ranges is the reference image of that
// pattern; the unpainted image is left as it was.
TEST(PatternImageRows, AreTheReferenceImageOfEachPattern) {
    std::vector<cv::Mat> images = paintingQueryImages();
    images.push_back(testsupport::randomImage(9, 17, CV_8UC3, 16) & cv::Scalar::all(0xC0));
    images.push_back(testsupport::randomImage(6, 8, CV_8UC3, 17) & cv::Scalar::all(0xE0));
    // Rows of several sixteen-pixel steps and a tail, with long contour runs.
    images.push_back(testsupport::randomImage(12, 53, CV_8UC3, 18) & cv::Scalar::all(0xE0));
    for (const cv::Mat& unpainted : images) {
        const cv::Mat before = unpainted.clone();
        const Plane<ContourRange> ranges =
            toContourRanges(compactLuminancePlane(unpainted), 2, initPatternBank());
        for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber) {
            const cv::Mat made = imageFromRows(
                patterns::patternImageRows(unpainted, ranges, PatternNumber), unpainted.rows,
                unpainted.cols);
            const cv::Mat expected = referencePatternImage(unpainted, PatternNumber);
            ASSERT_TRUE(testsupport::sameImage(made, expected))
                << unpainted.rows << "x" << unpainted.cols << " image, pattern " << PatternNumber;
            const cv::Mat madePlainly = imageFromRows(
                [&](int i, unsigned char* bgr) {
                    patterns::patternImageRowScalar(unpainted, ranges, PatternNumber, i, bgr);
                },
                unpainted.rows, unpainted.cols);
            ASSERT_TRUE(testsupport::sameImage(madePlainly, expected))
                << unpainted.rows << "x" << unpainted.cols << " image, plain rows of pattern "
                << PatternNumber;
        }
        EXPECT_TRUE(testsupport::sameImage(unpainted, before));
    }
}

}  // namespace
