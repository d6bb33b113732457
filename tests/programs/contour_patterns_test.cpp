// contour_patterns end to end, in a temporary working directory: the banner,
// fourteen painted copies of the query image with their markers, tiny images
// at the scan borders, stale results. The failures, for both programs, are
// rows of the fault table (tests/faults/), which also checks the banner.
#include <tuple>

#include "program_fixture.hpp"

namespace {

using namespace programtest;

// Runs the contour_patterns program in a temporary working directory and checks its banner, its
// fourteen images and their markers. The expected image for a pattern is a copy of the query with
// the pixels from referenceHits painted red, and it must equal the file read back. Patterns count
// from 0 in the code but from 1 in file names, so pattern p goes with HRB(p+1).bmp and pass(p+1).
// Each test hands over the query before the run and reads the results after it.
const std::string kPatternMapsFolder = "Result Contour detection ALL Levels Without Masque";
// Compared byte for byte with standard output, including the leading space and the space before
// each line end.
const std::string kBanner =
    " Contour detection using Image Analogy applied to the query image LRB \n"
    "14 patterns are used and 14 images (HRB1, HRB2, ..., HRB14) will be computed \n"
    "each one for the associated pattern \n";

std::string resultFile(int PatternNumber) {
    return kPatternMapsFolder + "/HRB" + std::to_string(PatternNumber + 1) + ".bmp";
}

class PatternsRun : public ProgramFixture {
protected:
    ProgramRun runPatterns() { return runProgram(CONTOUR_PATTERNS_BIN, work.path()); }

    // Result p is the query image, as loaded in colour, with the contour
    // pixels of pattern p alone (border 2) painted red.
    void expectResultsOf(const cv::Mat& loaded) {
        for (int p = 0; p < analogy::NumberOfPatterns; ++p) {
            SCOPED_TRACE("pattern " + std::to_string(p));
            // A deep copy for each pattern; painting a shared Mat would carry one pattern's red
            // pixels into the next expectation.
            cv::Mat expected = loaded.clone();
            for (const auto& [i, j] : referenceHits(loaded, p, 2))
                expected.at<cv::Vec3b>(i, j) = cv::Vec3b(0, 0, 255);
            EXPECT_EQ(bmpBitsPerPixel(at(resultFile(p))), 24);
            EXPECT_TRUE(sameImage(readImage(at(resultFile(p))), expected));
        }
    }
};

class PatternsSizes : public PatternsRun,
                      public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(PatternsSizes, FourteenPaintedCopiesAndFourteenEmptyMarkers) {
    const auto [rows, cols] = GetParam();
    const cv::Mat query = structuredImage(rows, cols, static_cast<unsigned>(rows * 7 + cols));
    handOffImage(query);

    const ProgramRun run = runPatterns();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(at("src")));
    expectResultsOf(query);
    // Markers count from 1, so marker n belongs to pattern n - 1.
    for (int n = 1; n <= 14; ++n) {
        const fs::path marker = at("pass" + std::to_string(n));
        ASSERT_TRUE(fs::is_regular_file(marker)) << marker;
        EXPECT_EQ(fs::file_size(marker), 0u);
    }
    // expectResultsOf has already read the fourteen expected names, so a count of 14 leaves no
    // room for any other file.
    EXPECT_EQ(listDir(at(kPatternMapsFolder)).size(), 14u);
}

// With a border of 2, a side of 4 or less leaves nothing to scan. 5 x 5 leaves the one pixel (2,
// 2), 5 x 12 a single row of eight and 12 x 5 a single column of eight.
INSTANTIATE_TEST_SUITE_P(ScanBorders, PatternsSizes,
                         ::testing::Values(std::tuple{1, 1}, std::tuple{3, 3}, std::tuple{4, 4},
                                           std::tuple{4, 9}, std::tuple{5, 5}, std::tuple{5, 12},
                                           std::tuple{12, 5}, std::tuple{6, 6},
                                           std::tuple{1, 20}, std::tuple{23, 29}),
                         sizeName);

TEST_F(PatternsRun, ImagesNarrowerThanFiveAreReturnedUnpainted) {
    // Four columns are all border, two on each side, so the nine rows make no difference.
    const cv::Mat query = structuredImage(9, 4, 1);
    handOffImage(query);
    ASSERT_EQ(runPatterns().exitStatus, 0);
    for (int p = 0; p < analogy::NumberOfPatterns; ++p)
        EXPECT_TRUE(sameImage(readImage(at(resultFile(p))), query)) << p;
}

TEST_F(PatternsRun, StepOfPatternZeroIsPaintedInItsImageOnly) {
    cv::Mat query(9, 10, CV_8UC3, cv::Scalar::all(0));
    query.colRange(5, 10).setTo(cv::Scalar::all(32));
    handOffImage(query);
    ASSERT_EQ(runPatterns().exitStatus, 0);

    const cv::Mat first = readImage(at(resultFile(0)));
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 10; ++j) {
            // Column 5 is the first light column. Of the 9 rows, a border of 2 leaves rows 2 to 6,
            // so the step stays unpainted in the two rows at the top and bottom.
            const bool contour = j == 5 && i >= 2 && i <= 6;
            EXPECT_EQ(first.at<cv::Vec3b>(i, j),
                      contour ? cv::Vec3b(0, 0, 255) : query.at<cv::Vec3b>(i, j))
                << i << "," << j;
        }
    expectResultsOf(query);
}

TEST_F(PatternsRun, GreyQueryGivesGreyResultsButForRedPixels) {
    // The mask clears the low five bits and leaves multiples of 32: 77 becomes 64, for example.
    const cv::Mat grey = randomImage(14, 16, CV_8UC1, 21) & 0xE0;
    writeImage(at("grey.png"), grey);
    writeFile(at("src"), at("grey.png").string());
    ASSERT_EQ(runPatterns().exitStatus, 0);

    cv::Mat loaded;
    // The program loads the query in colour, which turns a grey file into three equal channels;
    // the expectation is built the same way.
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, loaded);
    expectResultsOf(loaded);
    // Pure red has unequal channels, so it cannot come from the grey query. The count must end
    // above zero, or the run would have painted nothing and the check on the other pixels would
    // prove little.
    int red = 0;
    for (int p = 0; p < analogy::NumberOfPatterns; ++p) {
        const cv::Mat result = readImage(at(resultFile(p)));
        for (int i = 0; i < result.rows; ++i)
            for (int j = 0; j < result.cols; ++j) {
                const cv::Vec3b pixel = result.at<cv::Vec3b>(i, j);
                if (pixel == cv::Vec3b(0, 0, 255)) ++red;
                else EXPECT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]);
            }
    }
    EXPECT_GT(red, 0);
}

TEST_F(PatternsRun, EachImageIsCompleteBeforeItsMarkerAndMarkersComeInOrder) {
    handOffImage(structuredImage(16, 18, 4));
    fs::create_directory(at(kPatternMapsFolder));
    std::vector<std::string> writes;
    const ProgramRun run =
        runProgramRecordingWrites(CONTOUR_PATTERNS_BIN, work.path(), kPatternMapsFolder, writes);
    ASSERT_EQ(run.exitStatus, 0);
    std::vector<std::string> expected;
    // Patterns run upwards, unlike the levels of contour_levels: HRB1.bmp, pass1, and so on to
    // HRB14.bmp, pass14. Each image must come directly before its own marker.
    for (int p = 0; p < analogy::NumberOfPatterns; ++p) {
        expected.push_back(resultFile(p));
        expected.push_back("pass" + std::to_string(p + 1));
    }
    EXPECT_EQ(writes, expected);
}

TEST_F(PatternsRun, StaleResultsAreOverwrittenAndStaleMarkersEmptied) {
    fs::create_directory(at(kPatternMapsFolder));
    // This text is not a bitmap, so a file the program failed to replace cannot pass as a result.
    for (int p = 0; p < analogy::NumberOfPatterns; ++p) writeFile(at(resultFile(p)), "stale");
    writeFile(at("pass14"), "stale marker");
    const cv::Mat query = structuredImage(10, 10, 8);
    handOffImage(query);
    ASSERT_EQ(runPatterns().exitStatus, 0);
    expectResultsOf(query);
    EXPECT_EQ(fs::file_size(at("pass14")), 0u);
}

}  // namespace
