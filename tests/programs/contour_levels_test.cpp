// contour_levels end to end, in a temporary working directory: the four maps
// and their markers, tiny images at the scan borders, stale results. The
// failures, for both programs, are rows of the fault table (tests/faults/).
#include <tuple>

#include "level_rows.hpp"
#include "result_painting.hpp"
#include "program_fixture.hpp"

namespace {

using namespace programtest;

// Runs the contour_levels program in a temporary working directory and compares the files it
// leaves with an expectation worked out here. A test hands over a query image, runs the program,
// then reads the maps and markers back. The votes from referenceVotes, coloured by expectedColour,
// give the wanted value of each map pixel. The order of writes and the treatment of files left by
// an earlier run have their own tests.
const std::string kLevelMapsFolder = "Result Contour detection 4 Levels Without Masque";

std::string mapFile(int level) { return kLevelMapsFolder + "/ContoursL" + std::to_string(level) + ".bmp"; }

// A map turns black once the votes reach its level, except that a single vote shows as violet (in
// blue, green, red order) at level 1. Two votes, for example, give black at levels 1 and 2 and
// white at levels 3 and 4.
cv::Vec3b expectedColour(int level, int votes) {
    if (level == 1 && votes == 1) return {200, 0, 100};
    return votes >= level ? cv::Vec3b(0, 0, 0) : cv::Vec3b(255, 255, 255);
}

class LevelsRun : public ProgramFixture {
protected:
    ProgramRun runLevels() { return runProgram(CONTOUR_LEVELS_BIN, work.path()); }

    // Every map as the votes of the core's matcher (border 1) colour it.
    void expectMapsOf(const cv::Mat& query) {
        const analogy::Plane<int> votes = referenceVotes(query, 1);
        for (int level = 1; level <= 4; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            EXPECT_EQ(bmpBitsPerPixel(at(mapFile(level))), 24);
            const cv::Mat map = readImage(at(mapFile(level)));
            // Type and size must hold before the loop below, which reads the map as three-byte
            // pixels and indexes the votes by the map's own size. A failed ASSERT leaves this
            // helper only; the calling test carries on.
            ASSERT_EQ(map.type(), CV_8UC3);
            ASSERT_EQ(map.size(), query.size());
            // Mismatches are counted so that a bad map gives one failure, not one for each pixel.
            int wrong = 0;
            for (int i = 0; i < map.rows; ++i)
                for (int j = 0; j < map.cols; ++j)
                    wrong += map.at<cv::Vec3b>(i, j) != expectedColour(level, votes[i][j]);
            EXPECT_EQ(wrong, 0);
        }
    }
};

class LevelsSizes : public LevelsRun, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(LevelsSizes, FourMapsFromTheVotesThenFourEmptyMarkers) {
    const auto [rows, cols] = GetParam();
    const cv::Mat query = structuredImage(rows, cols, static_cast<unsigned>(rows * 100 + cols));
    handOffImage(query);

    const ProgramRun run = runLevels();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(at("src")));
    expectMapsOf(query);
    for (const char* marker : {"pass1", "pass2", "pass3", "pass4"}) {
        // ASSERT, because fs::file_size throws when the file is missing.
        ASSERT_TRUE(fs::is_regular_file(at(marker))) << marker;
        EXPECT_EQ(fs::file_size(at(marker)), 0u);
    }
    // The listing must match exactly, so an extra file left in the folder fails too.
    EXPECT_EQ(listDir(at(kLevelMapsFolder)), (std::vector<std::string>{"ContoursL1.bmp", "ContoursL2.bmp",
                                                               "ContoursL3.bmp", "ContoursL4.bmp"}));
}

// With a border of 1, a side of 1 or 2 leaves no pixel to scan, and 3 x 3 leaves exactly one.
INSTANTIATE_TEST_SUITE_P(ScanBorders, LevelsSizes,
                         ::testing::Values(std::tuple{1, 1}, std::tuple{2, 2}, std::tuple{3, 3},
                                           std::tuple{4, 4}, std::tuple{5, 5}, std::tuple{1, 9},
                                           std::tuple{9, 1}, std::tuple{2, 12}, std::tuple{3, 17},
                                           std::tuple{17, 3}, std::tuple{24, 31}),
                         sizeName);

TEST_F(LevelsRun, ImagesWithoutInteriorGiveWhiteMaps) {
    handOffImage(cv::Mat(2, 6, CV_8UC3, cv::Scalar(0, 0, 255)));
    ASSERT_EQ(runLevels().exitStatus, 0);
    for (int level = 1; level <= 4; ++level) {
        const cv::Mat map = readImage(at(mapFile(level)));
        // countNonZero takes a single channel, so the map is first viewed as plain bytes; any byte
        // other than 255 counts.
        EXPECT_EQ(cv::countNonZero(map.reshape(1) != 255), 0) << level;
    }
}

TEST_F(LevelsRun, StepBetweenExactLevelsVotesAlongItsLightSide) {
    // Columns 0..4 at 0, columns 5.. at 32: pattern 0 alone sees a perfect
    // step, so column 5 carries at least one vote and the border none.
    cv::Mat query(7, 10, CV_8UC3, cv::Scalar::all(0));
    query.colRange(5, 10).setTo(cv::Scalar::all(32));
    handOffImage(query);
    ASSERT_EQ(runLevels().exitStatus, 0);
    const cv::Mat level1 = readImage(at(mapFile(1)));
    // One vote would be violet and more would be black, so the test only asks for a colour other
    // than white.
    for (int i = 1; i < 6; ++i) EXPECT_NE(level1.at<cv::Vec3b>(i, 5), cv::Vec3b(255, 255, 255));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(level1.at<cv::Vec3b>(i, 0), cv::Vec3b(255, 255, 255));
        EXPECT_EQ(level1.at<cv::Vec3b>(i, 9), cv::Vec3b(255, 255, 255));
    }
    expectMapsOf(query);
}

TEST_F(LevelsRun, EachMapIsCompleteBeforeItsMarkerAndPass1IsLast) {
    handOffImage(structuredImage(20, 20, 7));
    fs::create_directory(at(kLevelMapsFolder));
    std::vector<std::string> writes;
    const ProgramRun run = runProgramRecordingWrites(CONTOUR_LEVELS_BIN, work.path(), kLevelMapsFolder, writes);
    ASSERT_EQ(run.exitStatus, 0);
    std::vector<std::string> expected;
    // Levels run downwards: the list starts with ContoursL4.bmp, pass4 and ends with
    // ContoursL1.bmp, pass1. Whoever sees pass1 can therefore count on all four maps being
    // written.
    for (int level = 4; level >= 1; --level) {
        expected.push_back(mapFile(level));
        expected.push_back("pass" + std::to_string(level));
    }
    EXPECT_EQ(writes, expected);
}

TEST_F(LevelsRun, StaleResultsAreOverwrittenAndStaleMarkersEmptied) {
    fs::create_directory(at(kLevelMapsFolder));
    for (int level = 1; level <= 4; ++level) writeFile(at(mapFile(level)), "stale");
    writeFile(at(kLevelMapsFolder + "/notes.txt"), "mine");
    writeFile(at("pass1"), "stale marker");
    // Only pass1 to pass4 belong to this program, so pass7 and notes.txt must keep their contents.
    writeFile(at("pass7"), "not ours");
    const cv::Mat query = structuredImage(12, 13, 5);
    handOffImage(query);

    ASSERT_EQ(runLevels().exitStatus, 0);
    expectMapsOf(query);
    EXPECT_EQ(fs::file_size(at("pass1")), 0u);
    EXPECT_EQ(readFile(at("pass7")), "not ours");
    EXPECT_EQ(readFile(at(kLevelMapsFolder + "/notes.txt")), "mine");
}

TEST_F(LevelsRun, RelativePathIsTakenFromTheWorkingDirectory) {
    const cv::Mat query = structuredImage(9, 11, 2);
    writeImage(at("photo one.png"), query);
    // The line ending must be dropped from the path, while the space inside the name must stay.
    writeFile(at("src"), "photo one.png\r\n");
    ASSERT_EQ(runLevels().exitStatus, 0);
    expectMapsOf(query);
}

}  // namespace
