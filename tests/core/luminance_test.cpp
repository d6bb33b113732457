// Loading the query image in colour and its luminance plane, for the kinds of
// files people have: colour, grey, alpha, 16-bit, palette, and broken ones.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_codecs.hpp"
#include "luminance.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
using namespace testsupport;

// Each test gets its own temporary directory, so file names may repeat between tests.
// PureColourTest derives from this fixture to combine it with a parameter.
class LuminanceTest : public ::testing::Test {
protected:
    TempDir dir;

    // Builds a name only and creates nothing, so it also serves for files that must not exist,
    // such as missing.png.
    std::string imagePath(const std::string& name) const { return (dir.path() / name).string(); }
};

// The channels stand in OpenCV's order, blue first: {255, 0, 0} is pure blue and expects 29, not
// the 76 of red.
struct ColourCase {
    cv::Vec3b bgr;
    int expectedGrey;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ColourCase; otherwise a failure shows the raw bytes of the struct.
void PrintTo(const ColourCase& colour, std::ostream* os) {
    *os << bgrText(colour.bgr) << " -> grey " << colour.expectedGrey;
}

class PureColourTest : public LuminanceTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(PureColourTest, GreyFollowsTheLumaWeights) {
    const std::string path = imagePath("colour.png");
    // PNG is lossless, so the loader meets exactly this colour; a JPEG could shift it and spoil
    // the exact comparison.
    writeImage(path, cv::Mat(2, 2, CV_8UC3, cv::Scalar(GetParam().bgr)));
    const auto query = loadLuminance(path);
    ASSERT_TRUE(query);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(query->TabL_Y[i][j], GetParam().expectedGrey);
}

INSTANTIATE_TEST_SUITE_P(Colours, PureColourTest,
                         ::testing::Values(ColourCase{{255, 0, 0}, 29},     // blue
                                           ColourCase{{0, 255, 0}, 150},    // green
                                           ColourCase{{0, 0, 255}, 76},     // red
                                           ColourCase{{255, 255, 255}, 255},
                                           ColourCase{{0, 0, 0}, 0},
                                           ColourCase{{77, 77, 77}, 77}),  // equal channels
                         [](const ::testing::TestParamInfo<ColourCase>& colour) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them unique, hence the form Bgr_255_0_0.
                             const cv::Vec3b& bgr = colour.param.bgr;
                             return "Bgr_" + std::to_string(bgr[0]) + "_" + std::to_string(bgr[1]) +
                                    "_" + std::to_string(bgr[2]);
                         });

TEST_F(LuminanceTest, NonSquareImageKeepsRowsAndColumnsApart) {
    // 3 wide, 2 high; every pixel a different grey so that a transposed or
    // flipped plane shows.
    cv::Mat grey = (cv::Mat_<unsigned char>(2, 3) << 10, 20, 30, 40, 50, 60);
    cv::Mat colour;
    // Three equal channels make the luma equal to the grey itself, so the checks below can name
    // the pixel values directly.
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, colour);
    const std::string path = imagePath("wide.png");
    writeImage(path, colour);

    const auto query = loadLuminance(path);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->Width, 3);
    EXPECT_EQ(query->Height, 2);
    EXPECT_EQ(query->TabL_Y.height(), 2);
    EXPECT_EQ(query->TabL_Y.width(), 3);
    // The plane is indexed row first, then column. A left-right flip would give 30 here and an
    // upside-down plane 40.
    EXPECT_EQ(query->TabL_Y[0][0], 10);
    EXPECT_EQ(query->TabL_Y[0][2], 30);
    EXPECT_EQ(query->TabL_Y[1][2], 60);  // bottom right
}

TEST_F(LuminanceTest, OnePixelImage) {
    const std::string path = imagePath("one.bmp");
    // Pure red also catches swapped channels: read as blue it would give 29 instead of 76.
    writeImage(path, cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 255)));
    const auto query = loadLuminance(path);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->Width, 1);
    EXPECT_EQ(query->Height, 1);
    EXPECT_EQ(query->TabL_Y[0][0], 76);
}

TEST_F(LuminanceTest, GreyFileGivesThreeEqualChannelsAndItsOwnValues) {
    const cv::Mat grey = randomImage(7, 5, CV_8UC1, 11);
    const std::string path = imagePath("grey.png");
    writeImage(path, grey);

    const auto query = loadLuminance(path);
    ASSERT_TRUE(query);
    // This has to hold before at<cv::Vec3b> is used below, since that access reads three bytes per
    // pixel whatever the real type is.
    ASSERT_EQ(query->srcL.type(), CV_8UC3);
    for (int i = 0; i < grey.rows; ++i)
        for (int j = 0; j < grey.cols; ++j) {
            const unsigned char v = grey.at<unsigned char>(i, j);
            EXPECT_EQ(query->srcL.at<cv::Vec3b>(i, j), cv::Vec3b(v, v, v));
            EXPECT_EQ(query->TabL_Y[i][j], v);
        }
}

TEST_F(LuminanceTest, AlphaChannelIsDropped) {
    cv::Mat bgra = randomImage(4, 6, CV_8UC4, 5);
    const std::string path = imagePath("alpha.png");
    writeImage(path, bgra);

    const auto query = loadLuminance(path);
    ASSERT_TRUE(query);
    cv::Mat bgr;
    // The expected image is the original with its fourth channel cut off, colours untouched. A
    // loader that blended the colours with the alpha would fail here.
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    EXPECT_TRUE(sameImage(query->srcL, bgr));
}

TEST_F(LuminanceTest, SixteenBitSamplesAreReducedToTheirHighByte) {
    cv::Mat deep(3, 3, CV_16UC3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The largest sample is 8 * 7000 = 56000, which still fits in 16 bits.
            const auto v = static_cast<unsigned short>((i * 3 + j) * 7000);
            deep.at<cv::Vec3w>(i, j) = cv::Vec3w(v, v, v);
        }
    const std::string path = imagePath("deep.png");
    writeImage(path, deep);

    const auto query = loadLuminance(path);
    ASSERT_TRUE(query);
    ASSERT_EQ(query->srcL.type(), CV_8UC3);
    // The shift discards the low byte without rounding: 56000 / 256 is 218.75 and the expected
    // grey is 218, so a loader that rounded to 219 would fail.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(query->TabL_Y[i][j], ((i * 3 + j) * 7000) >> 8);
}

TEST_F(LuminanceTest, PaletteFileGivesItsColours) {
    // The second row runs through the indices backwards, so rows stored in the wrong order show
    // up.
    const cv::Mat indices = (cv::Mat_<unsigned char>(2, 3) << 0, 1, 2, 2, 1, 0);
    const std::vector<cv::Vec3b> palette = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    const std::string path = imagePath("palette.bmp");
    writePaletteBmp(path, indices, palette);

    const auto query = loadLuminance(path);
    ASSERT_TRUE(query);
    // Runs parallel to palette: entry k is the luma of palette[k], so the two lists have to change
    // together.
    const int greyOf[] = {29, 76, 150};  // blue, red, green
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
            const int index = indices.at<unsigned char>(i, j);
            EXPECT_EQ(query->srcL.at<cv::Vec3b>(i, j), palette[index]);
            EXPECT_EQ(query->TabL_Y[i][j], greyOf[index]);
        }
}

TEST_F(LuminanceTest, UnloadableImagesGiveNothing) {
    // A path that exists and has an image extension, yet is a directory and not a file.
    fs::create_directory(dir.path() / "folder.png");
    writeFile(dir.path() / "garbage.png", "this is not an image");
    writeFile(dir.path() / "empty.jpg", "");

    std::vector<uchar> png;
    // Encoded in memory first so that half of the bytes can be written. The cut file still starts
    // with a valid PNG signature and header, so the failure lies in the pixel data, unlike that of
    // garbage.png.
    codecs::encodeImage(".png", randomImage(64, 64, CV_8UC3, 3), png);
    writeFile(dir.path() / "truncated.png",
              std::string(reinterpret_cast<const char*>(png.data()), png.size() / 2));

    // The empty string stands for a request without a path; the quotes in the message keep it
    // visible when it fails.
    for (const std::string& path :
         {std::string(), imagePath("missing.png"), imagePath("folder.png"),
          imagePath("garbage.png"), imagePath("empty.jpg"), imagePath("truncated.png")})
        EXPECT_FALSE(loadLuminance(path)) << "'" << path << "'";
}

}  // namespace
