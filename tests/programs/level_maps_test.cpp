// The colour of a pixel in each level map, by its number of votes.
#include <gtest/gtest.h>

#include <string>

#include "level_rows.hpp"
#include "result_painting.hpp"
#include "test_support.hpp"

namespace {

using levels::kBlack;
using levels::kViolet;
using levels::kWhite;

// Checks the colouring rule without running a program. Rows of this table pair a vote count with
// the colour wanted at each of the four levels, and levelColour must return them. A separate test
// paints a small vote plane with paintLevelMap, twice on the same canvas, to show that the result
// depends on the votes and the level but not on earlier contents.
struct ColourRow {
    int count;
    cv::Vec3b level4, level3, level2, level1;
};

// The maps' own colours by name; anything else, which no row holds, by value.
std::string colourName(const cv::Vec3b& colour) {
    if (colour == kWhite) return "white";
    if (colour == kBlack) return "black";
    if (colour == kViolet) return "violet";
    return testsupport::bgrText(colour);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ColourRow.
void PrintTo(const ColourRow& row, std::ostream* os) {
    *os << row.count << (row.count == 1 ? " vote" : " votes") << ": level 4 "
        << colourName(row.level4) << ", level 3 " << colourName(row.level3) << ", level 2 "
        << colourName(row.level2) << ", level 1 " << colourName(row.level1);
}

class LevelColourTest : public ::testing::TestWithParam<ColourRow> {};

TEST_P(LevelColourTest, ColourByVoteCount) {
    const ColourRow& row = GetParam();
    EXPECT_EQ(levels::levelColour(4, row.count), row.level4);
    EXPECT_EQ(levels::levelColour(3, row.count), row.level3);
    EXPECT_EQ(levels::levelColour(2, row.count), row.level2);
    EXPECT_EQ(levels::levelColour(1, row.count), row.level1);
}

// Counts 0 to 4 cover each change of colour; 9 and 14 show that more votes change nothing further.
INSTANTIATE_TEST_SUITE_P(Counts, LevelColourTest,
                         ::testing::Values(ColourRow{0, kWhite, kWhite, kWhite, kWhite},
                                           ColourRow{1, kWhite, kWhite, kWhite, kViolet},
                                           ColourRow{2, kWhite, kWhite, kBlack, kBlack},
                                           ColourRow{3, kWhite, kBlack, kBlack, kBlack},
                                           ColourRow{4, kBlack, kBlack, kBlack, kBlack},
                                           ColourRow{9, kBlack, kBlack, kBlack, kBlack},
                                           ColourRow{14, kBlack, kBlack, kBlack, kBlack}),
                         [](const ::testing::TestParamInfo<ColourRow>& row) {
                             // The count alone makes the test name, so two rows with the same
                             // count would clash.
                             return "Votes" + std::to_string(row.param.count);
                         });

TEST(LevelColour, ColoursAreTheDocumentedOnes) {
    EXPECT_EQ(kWhite, cv::Vec3b(255, 255, 255));
    EXPECT_EQ(kBlack, cv::Vec3b(0, 0, 0));
    EXPECT_EQ(kViolet, cv::Vec3b(200, 0, 100));  // blue, green, red
}

TEST(PaintLevelMap, OverwritesEveryPixelFromTheVotesAlone) {
    analogy::Plane<int> Marqued(2, 3, 0);
    Marqued[0][1] = 1;
    Marqued[1][2] = 3;
    // The canvas starts in a colour no map uses, so a checked pixel that was skipped would show.
    cv::Mat canvas(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    levels::paintLevelMap(Marqued, 1, canvas);
    EXPECT_EQ(canvas.at<cv::Vec3b>(0, 0), kWhite);
    EXPECT_EQ(canvas.at<cv::Vec3b>(0, 1), kViolet);
    EXPECT_EQ(canvas.at<cv::Vec3b>(1, 2), kBlack);
    levels::paintLevelMap(Marqued, 3, canvas);  // nothing of the level-1 map survives
    // One vote is below level 3, so the violet from the first call must be painted over with
    // white.
    EXPECT_EQ(canvas.at<cv::Vec3b>(0, 1), kWhite);
    EXPECT_EQ(canvas.at<cv::Vec3b>(1, 2), kBlack);
}

}  // namespace
