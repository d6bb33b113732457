// The public API against the reference matcher (the readable definition of
// the results) and against the files that the programs write for the same
// photograph; its argument checks; its channel orders, grey images, regions
// of interest and threads.
#include <contour/contour.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_codecs.hpp"
#include "program_fixture.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::sameImage;

// The reference votes as an image, for comparison with contourVotes.
cv::Mat referenceVoteImage(const cv::Mat& colour, int border) {
    const analogy::Plane<int> votes = programtest::referenceVotes(colour, border);
    cv::Mat image(colour.rows, colour.cols, CV_8UC1);
    for (int i = 0; i < colour.rows; ++i)
        for (int j = 0; j < colour.cols; ++j) image.at<uchar>(i, j) = static_cast<uchar>(votes[i][j]);
    return image;
}

cv::Mat referenceMask(const cv::Mat& colour, int pattern, int border) {
    cv::Mat mask(colour.rows, colour.cols, CV_8UC1, cv::Scalar(0));
    for (const auto& [i, j] : programtest::referenceHits(colour, pattern, border))
        mask.at<uchar>(i, j) = 255;
    return mask;
}

struct Query {
    int rows, cols;
    unsigned seed;
    int border;
};

void PrintTo(const Query& q, std::ostream* os) {
    *os << q.rows << "x" << q.cols << " seed " << q.seed << " border " << q.border;
}

class AgainstReference : public testing::TestWithParam<Query> {
protected:
    cv::Mat image() const {
        return programtest::structuredImage(GetParam().rows, GetParam().cols, GetParam().seed);
    }
};

// Votes, every pattern's mask and the range bytes: all three from one match,
// all equal to what the reference matcher reports pattern by pattern.
TEST_P(AgainstReference, VotesMasksAndRangesAreTheReferenceHits) {
    const cv::Mat colour = image();
    const int border = GetParam().border;
    const contour::Contours contours(colour, border);
    EXPECT_TRUE(sameImage(contours.votes(), referenceVoteImage(colour, border)));
    EXPECT_TRUE(sameImage(contour::contourVotes(colour, border), referenceVoteImage(colour, border)));
    const cv::Mat ranges = contour::contourRanges(colour, border);
    for (int p = 0; p < contour::kPatternCount; ++p) {
        const cv::Mat expected = referenceMask(colour, p, border);
        EXPECT_TRUE(sameImage(contours.patternMask(p), expected)) << "pattern " << p;
        cv::Mat fromRanges(ranges.size(), CV_8UC1);
        for (int i = 0; i < ranges.rows; ++i)
            for (int j = 0; j < ranges.cols; ++j)
                fromRanges.at<uchar>(i, j) = contour::isContourOf(ranges.at<uchar>(i, j), p) ? 255 : 0;
        EXPECT_TRUE(sameImage(fromRanges, expected)) << "pattern " << p;
    }
}

// Pattern images: the image with exactly the reference hits red.
TEST_P(AgainstReference, PatternImagesPaintTheReferenceHitsRed) {
    const cv::Mat colour = image();
    const int border = GetParam().border;
    for (const int p : {0, 6, 13}) {
        cv::Mat expected = colour.clone();
        for (const auto& [i, j] : programtest::referenceHits(colour, p, border))
            analogy::markContourPixel(expected, i, j);
        EXPECT_TRUE(sameImage(contour::patternImage(colour, p, border), expected)) << "pattern " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AgainstReference,
                         testing::Values(Query{1, 1, 1, 1}, Query{2, 7, 2, 1}, Query{3, 3, 3, 1},
                                         Query{5, 5, 4, 2}, Query{4, 9, 5, 2},
                                         Query{37, 53, 6, 1}, Query{41, 35, 7, 2},
                                         Query{70, 19, 8, 1}),
                         [](const testing::TestParamInfo<Query>& q) {
                             return std::to_string(q.param.rows) + "x" +
                                    std::to_string(q.param.cols) + "_seed" +
                                    std::to_string(q.param.seed) + "_border" +
                                    std::to_string(q.param.border);
                         });

// The programs run once on the photograph; every result file must equal
// what the API makes of the same image in memory.
class AgainstPrograms : public testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = std::make_unique<testsupport::TempDir>();
        const fs::path photo = fs::path(CONTOUR_SAMPLE_PHOTO);
        for (const char* program : {CONTOUR_LEVELS_BIN, CONTOUR_PATTERNS_BIN}) {
            testsupport::writeFile(work_->path() / "src", photo.string() + "\n");
            const testsupport::ProgramRun run = testsupport::runProgram(program, work_->path());
            ASSERT_EQ(run.exitStatus, 0) << program << ": " << run.err;
        }
    }
    static void TearDownTestSuite() { work_.reset(); }

    static cv::Mat result(const std::string& folder, const std::string& file) {
        return testsupport::readImage(work_->path() / folder / file);
    }

    static inline std::unique_ptr<testsupport::TempDir> work_;
};

TEST_F(AgainstPrograms, LevelMapsAreContourLevelsFiles) {
    const cv::Mat photo = codecs::readImage(CONTOUR_SAMPLE_PHOTO, cv::IMREAD_COLOR);
    const contour::Contours contours(photo, contour::kLevelsBorder);
    for (int level = 1; level <= contour::kLevelCount; ++level) {
        const cv::Mat file = result(protocol::kLevelsResultFolder, protocol::levelMapFile(level));
        EXPECT_TRUE(sameImage(contours.levelMap(level), file)) << "level " << level;
        EXPECT_TRUE(sameImage(contour::levelMap(photo, level), file)) << "level " << level;
    }
}

TEST_F(AgainstPrograms, PatternImagesAreContourPatternsFiles) {
    const cv::Mat photo = codecs::readImage(CONTOUR_SAMPLE_PHOTO, cv::IMREAD_COLOR);
    const contour::Contours contours(photo, contour::kPatternsBorder);
    for (int p = 0; p < contour::kPatternCount; ++p) {
        const cv::Mat file = result(protocol::kPatternsResultFolder, protocol::patternImageFile(p));
        EXPECT_TRUE(sameImage(contours.patternImage(p), file)) << "pattern " << p;
    }
    EXPECT_TRUE(sameImage(contour::patternImage(photo, 5),
                          result(protocol::kPatternsResultFolder, protocol::patternImageFile(5))));
}

// A photograph with pure red pixels of its own: the mask holds only the
// contour pixels, while red in the pattern image would also show the rest.
TEST(PatternMask, IgnoresRedPixelsOfThePhotograph) {
    cv::Mat photo = programtest::structuredImage(30, 40, 11);
    photo(cv::Rect(3, 3, 6, 6)).setTo(cv::Scalar(0, 0, 255));
    const contour::Contours contours(photo, contour::kPatternsBorder);
    for (int p = 0; p < contour::kPatternCount; ++p)
        EXPECT_TRUE(sameImage(contours.patternMask(p),
                              referenceMask(photo, p, contour::kPatternsBorder)));
}

// RGB in, RGB out: the same contours, the colour results with red and blue
// swapped.
TEST(ChannelOrder, RgbGivesTheBgrResultInRgbOrder) {
    const cv::Mat bgr = programtest::structuredImage(33, 47, 12);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const contour::Settings asRgb{contour::ChannelOrder::RGB, 0};
    const contour::Contours fromBgr(bgr, 2), fromRgb(rgb, 2, asRgb);
    EXPECT_TRUE(sameImage(fromRgb.ranges(), fromBgr.ranges()));
    EXPECT_TRUE(sameImage(contour::contourRanges(rgb, 1, asRgb), contour::contourRanges(bgr, 1)));
    for (const int p : {0, 9}) {
        cv::Mat swapped;
        cv::cvtColor(fromBgr.patternImage(p), swapped, cv::COLOR_BGR2RGB);
        EXPECT_TRUE(sameImage(fromRgb.patternImage(p), swapped));
    }
    cv::Mat levelSwapped;
    cv::cvtColor(contour::levelMap(bgr, 1), levelSwapped, cv::COLOR_BGR2RGB);
    EXPECT_TRUE(sameImage(contour::levelMap(rgb, 1, 1, asRgb), levelSwapped));
}

// A grey image gives what the programs give for a grey file, which they
// read as three equal channels.
// Settings as they were laid out in 1.0, {order, threads} without a size: a
// program built then passes this to the 1.1 library, which must read it.
struct SettingsOfVersion1_0 {
    contour::ChannelOrder order;
    int threads;
};

// A 1.0 program's Settings as the library meets them in memory: their two
// fields, then bytes that are not theirs (marked, so that reading them as
// fields would show).
struct alignas(contour::Settings) OldSettingsInMemory {
    unsigned char bytes[sizeof(contour::Settings)];

    explicit OldSettingsInMemory(const SettingsOfVersion1_0& old) {
        static_assert(sizeof old < sizeof bytes);
        std::memset(bytes, 0xAB, sizeof bytes);
        std::memcpy(bytes, &old, sizeof old);
    }
    const contour::Settings& asSettings() const { return *reinterpret_cast<const contour::Settings*>(bytes); }
};

// A later header's Settings: this one's fields and more after them.
struct LaterSettings {
    contour::Settings known;
    int addedLater = 12345;
};

TEST(SettingsLayouts, OfEarlierAndLaterHeadersAreReadByTheirFields) {
    const cv::Mat bgr = programtest::structuredImage(21, 40, 4);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    const cv::Mat expected = contour::levelMap(bgr, 1);
    cv::Mat expectedInRgb;
    cv::cvtColor(expected, expectedInRgb, cv::COLOR_BGR2RGB);

    const OldSettingsInMemory old(SettingsOfVersion1_0{contour::ChannelOrder::RGB, 2});
    EXPECT_TRUE(sameImage(contour::levelMap(rgb, 1, 1, old.asSettings()), expectedInRgb));
    const OldSettingsInMemory oldBadThreads(SettingsOfVersion1_0{contour::ChannelOrder::BGR, -3});
    EXPECT_THROW(contour::contourVotes(bgr, 1, oldBadThreads.asSettings()), std::invalid_argument);

    LaterSettings later;
    later.known.structSize = sizeof later;
    later.known.order = contour::ChannelOrder::RGB;
    EXPECT_TRUE(sameImage(contour::levelMap(rgb, 1, 1, later.known), expectedInRgb));

    // Set by name, by the constructor, or left at the defaults.
    contour::Settings byName;
    byName.order = contour::ChannelOrder::RGB;
    byName.threads = 1;
    EXPECT_EQ(byName.structSize, sizeof(contour::Settings));
    EXPECT_TRUE(sameImage(contour::levelMap(rgb, 1, 1, byName), expectedInRgb));
    EXPECT_TRUE(sameImage(contour::levelMap(rgb, 1, 1, {contour::ChannelOrder::RGB}), expectedInRgb));
    EXPECT_TRUE(sameImage(contour::levelMap(bgr, 1, 1, {}), expected));
}

TEST(Version, OfTheLibraryIsTheHeadersVersion) {
    const std::string parts = std::to_string(CONTOUR_VERSION_MAJOR) + "." +
                              std::to_string(CONTOUR_VERSION_MINOR) + "." +
                              std::to_string(CONTOUR_VERSION_PATCH);
    EXPECT_EQ(parts, CONTOUR_VERSION_STRING);
    EXPECT_STREQ(contour::version(), CONTOUR_VERSION_STRING);
    EXPECT_GE(CONTOUR_VERSION_MAJOR * 100 + CONTOUR_VERSION_MINOR, 101);
}

TEST(GreyImages, AreMatchedAsTheirColourExpansion) {
    const cv::Mat grey = testsupport::randomImage(29, 31, CV_8UC1, 13);
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    EXPECT_TRUE(sameImage(contour::contourRanges(grey, 1), contour::contourRanges(colour, 1)));
    EXPECT_TRUE(sameImage(contour::patternImage(grey, 4), contour::patternImage(colour, 4)));
    EXPECT_TRUE(sameImage(contour::Contours(grey, 2).patternImage(4),
                          contour::patternImage(colour, 4)));
}

// A region of interest (rows apart in memory) is matched as its own copy.
TEST(Regions, OfALargerImageAreMatchedInPlace) {
    const cv::Mat whole = programtest::structuredImage(60, 70, 14);
    const cv::Mat region = whole(cv::Rect(7, 5, 41, 38));
    ASSERT_FALSE(region.isContinuous());
    const cv::Mat copy = region.clone();
    EXPECT_TRUE(sameImage(contour::contourRanges(region, 2), contour::contourRanges(copy, 2)));
    EXPECT_TRUE(sameImage(contour::patternImage(region, 3), contour::patternImage(copy, 3)));
}

// The object keeps its own pixels: changing the caller's image afterwards
// changes none of its outputs.
TEST(ContoursObject, KeepsItsOwnCopyOfTheImage) {
    cv::Mat image = programtest::structuredImage(25, 26, 15);
    const cv::Mat before = contour::patternImage(image, 2);
    const contour::Contours contours(image, 2);
    image.setTo(cv::Scalar(9, 9, 9));
    EXPECT_TRUE(sameImage(contours.patternImage(2), before));
    EXPECT_EQ(contours.size(), cv::Size(26, 25));
    EXPECT_EQ(contours.border(), 2);
}

// Any number of workers, and calls from several threads at once, give the
// single-threaded result.
TEST(Threads, WorkerCountsAndConcurrentCallsAgree) {
    const cv::Mat image = programtest::structuredImage(200, 90, 16);
    const cv::Mat single = contour::contourRanges(image, 1, {contour::ChannelOrder::BGR, 1});
    for (const int workers : {0, 2, 7, 64, contour::kMaxThreads})
        EXPECT_TRUE(sameImage(contour::contourRanges(image, 1, {contour::ChannelOrder::BGR, workers}),
                              single))
            << workers << " workers";
    std::vector<cv::Mat> results(4);
    {
        std::vector<std::jthread> callers;
        for (cv::Mat& result : results)
            callers.emplace_back([&] { result = contour::contourRanges(image, 1); });
    }
    for (const cv::Mat& result : results) EXPECT_TRUE(sameImage(result, single));
}

// The pairs as the README and the programs' JSON output name them.
TEST(GreyLevelPairs, AreTheFourteenPairsInPatternOrder) {
    const std::array<contour::GreyLevelPair, 14> expected{{{0, 32}, {0, 64}, {0, 96}, {0, 128},
                                                           {0, 160}, {0, 192}, {0, 224}, {64, 192},
                                                           {64, 224}, {96, 224}, {128, 224},
                                                           {160, 224}, {192, 224}, {208, 240}}};
    EXPECT_EQ(contour::greyLevelPairs(), expected);
}

struct BadCall {
    std::string name;
    std::function<void()> call;
    std::string message;  // part of the exception's text
};

void PrintTo(const BadCall& bad, std::ostream* os) { *os << bad.name; }

class Refusals : public testing::TestWithParam<BadCall> {};

TEST_P(Refusals, SayWhatIsWrong) {
    try {
        GetParam().call();
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

const cv::Mat kColour = testsupport::randomImage(8, 8, CV_8UC3, 17);

INSTANTIATE_TEST_SUITE_P(
    Arguments, Refusals,
    testing::Values(
        BadCall{"Empty", [] { contour::contourVotes(cv::Mat()); }, "the image is empty"},
        BadCall{"Deep", [] { contour::contourVotes(cv::Mat(4, 4, CV_16UC3, cv::Scalar(1))); },
                "not CV_16U"},
        BadCall{"Float", [] { contour::Contours(cv::Mat(4, 4, CV_32FC1, cv::Scalar(1)), 1); },
                "not CV_32F"},
        BadCall{"FourChannels", [] { contour::levelMap(cv::Mat(4, 4, CV_8UC4), 1); }, "not 4"},
        BadCall{"TwoChannels", [] { contour::patternMask(cv::Mat(4, 4, CV_8UC2), 0); }, "not 2"},
        BadCall{"BorderZero", [] { contour::contourRanges(kColour, 0); }, "border must be 1 or 2"},
        BadCall{"BorderThree", [] { contour::Contours(kColour, 3); }, "not 3"},
        BadCall{"PatternBelow", [] { contour::patternImage(kColour, -1); }, "pattern must be 0..13"},
        BadCall{"PatternAbove", [] { contour::Contours(kColour, 2).patternMask(14); }, "not 14"},
        BadCall{"LevelZero", [] { contour::levelMap(kColour, 0); }, "level must be 1..4"},
        BadCall{"LevelFive", [] { contour::Contours(kColour, 1).levelMap(5); }, "not 5"},
        BadCall{"Threads", [] { contour::contourVotes(kColour, 1, {contour::ChannelOrder::BGR, -1}); },
                "threads"},
        BadCall{"ThreadsBeyondTheMost",
                [] { contour::contourVotes(kColour, 1, {contour::ChannelOrder::BGR, 1025}); },
                "0 (automatic) to 1024, not 1025"},
        BadCall{"ThreadsIntMax",
                [] {
                    contour::Contours(kColour, 2, {contour::ChannelOrder::RGB,
                                                   std::numeric_limits<int>::max()});
                },
                "not 2147483647"}),
    [](const testing::TestParamInfo<BadCall>& tested) { return tested.param.name; });

}  // namespace
