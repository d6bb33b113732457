// Tiles of a result: the region each covers, whatever a request names, and
// the tile cut from the BMP's rows compared with the same region reduced from
// the whole image (the reference: the file read whole by OpenCV and BlockReducer
// over the crop).
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_codecs.hpp"
#include "image_tiles.hpp"
#include "preview_reduction.hpp"
#include "test_support.hpp"

namespace {

using namespace testsupport;
using contour::viewer::TileRequest;
namespace fs = std::filesystem;

// Checks tiles in three steps that follow a request's path: three words become a level, column and
// row, these become a pixel region with a shrink factor, and that region becomes a PNG cut from a
// BMP on disk. The first two steps are checked against fixed values. The last is compared pixel
// for pixel with a reference built by feeding the same crop through BlockReducer, so it relies on
// tileRegion and BlockReducer being tested on their own.
struct TileWords {
    const char* z;
    const char* x;
    const char* y;
    bool taken;
};

class TileRequestWords : public ::testing::TestWithParam<TileWords> {};

TEST_P(TileRequestWords, TakeOnlyPlainNumbersInRange) {
    const TileWords& words = GetParam();
    EXPECT_EQ(contour::viewer::tileRequestFrom(words.z, words.x, words.y).has_value(), words.taken)
        << words.z << " " << words.x << " " << words.y;
}

// The accepted limits are level 12 and seven digits for x and y; one more on either is refused.
// 4294967296 is 2^32, which would pass as level 0 if it were cut to 32 bits. The sign, leading
// space, hex and exponent cases are forms that lenient number parsers accept in whole or in part.
INSTANTIATE_TEST_SUITE_P(
    Words, TileRequestWords,
    ::testing::Values(TileWords{"0", "0", "0", true}, TileWords{"12", "9999999", "9999999", true},
                      TileWords{"13", "0", "0", false}, TileWords{"-1", "0", "0", false},
                      TileWords{"0", "-1", "0", false}, TileWords{"0", "0", "+1", false},
                      TileWords{"0", "10000000", "0", false},
                      TileWords{"0", "99999999999999999999", "0", false},
                      TileWords{"4294967296", "0", "0", false}, TileWords{"0", "1e3", "0", false},
                      TileWords{"0", "0x10", "0", false}, TileWords{"0", " 1", "0", false},
                      TileWords{"", "0", "0", false}, TileWords{"0", "", "0", false},
                      TileWords{"1.5", "0", "0", false}));

TEST(TileRegion, CoversItsSideAtItsLevelAndNothingOutside) {
    using contour::viewer::tileRegion;
    const analogy::ImageSize size{6000, 4000};
    const auto first = tileRegion(size, {0, 0, 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(std::tuple(first->left, first->top, first->width, first->height, first->factor),
              std::tuple(0, 0, 256, 256, 1));
    // At level 3 the factor is 2^3 = 8, so a tile spans 256 * 8 = 2048 pixels. Column 2 starts at
    // 4096 and keeps 6000 - 4096 = 1904; row 1 starts at 2048 and keeps 4000 - 2048 = 1952.
    const auto last = tileRegion(size, {3, 2, 1});  // 2048-pixel tiles: the last column and row
    ASSERT_TRUE(last);
    EXPECT_EQ(std::tuple(last->left, last->top, last->width, last->height, last->factor),
              std::tuple(4096, 2048, 1904, 1952, 8));
    EXPECT_FALSE(tileRegion(size, {3, 3, 0})) << "starts at 6144";
    EXPECT_FALSE(tileRegion(size, {0, 0, 16})) << "starts at 4096";
    // The largest request reckons past 32 bits without wrapping into the image.
    EXPECT_FALSE(tileRegion({INT_MAX, INT_MAX}, {12, 9'999'999, 9'999'999}));
    // An empty image has no tiles, not even the first.
    EXPECT_FALSE(tileRegion({0, 0}, {0, 0, 0}));
}

TEST(BmpTile, IsTheRegionOfTheResultReducedAsAPreviewIs) {
    TempDir dir;
    // 601 columns take 1803 bytes a row, so the BMP pads each row by one byte, and neither side is
    // a multiple of 256.
    cv::Mat map(700, 601, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::RNG random(5);
    for (int i = 0; i < 3000; ++i)
        map.at<cv::Vec3b>(random.uniform(0, map.rows), random.uniform(0, map.cols)) = cv::Vec3b(0, 0, 0);
    const fs::path file = dir.path() / "ContoursL2.bmp";
    ASSERT_TRUE(saveImageFile(file.string(), map));
    const cv::Mat read = readImage(file);
    // Column 2 at level 0 is only 601 - 512 = 89 pixels wide. At level 1 the same 89 columns
    // shrink by 2 into 45 blocks, the last one pixel wide. The level 2 tile covers the whole
    // image.
    for (const TileRequest tile : {TileRequest{0, 0, 0}, TileRequest{0, 2, 1}, TileRequest{1, 1, 0},
                                   TileRequest{2, 0, 0}, TileRequest{0, 2, 2}}) {
        SCOPED_TRACE(std::to_string(tile.level) + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y));
        const auto region = contour::viewer::tileRegion({map.cols, map.rows}, tile);
        ASSERT_TRUE(region);
        const cv::Mat crop = read(cv::Rect(region->left, region->top, region->width, region->height)).clone();
        contour::viewer::BlockReducer reducer({crop.cols, crop.rows}, region->factor,
                                              contour::viewer::Reduction::Darkest);
        for (int y = 0; y < crop.rows; ++y)
            reducer.addRow({crop.ptr<std::uint8_t>(y), static_cast<std::size_t>(crop.cols) * 3});
        const contour::viewer::RgbImage expected = reducer.finish();
        // The reducer gives RGB, while the decoded PNG is BGR, so the reference is converted
        // before comparing.
        cv::Mat expectedBgr;
        cv::cvtColor(cv::Mat(expected.height, expected.width, CV_8UC3,
                             const_cast<std::uint8_t*>(expected.rgb.data())),
                     expectedBgr, cv::COLOR_RGB2BGR);

        const contour::viewer::Preview cut =
            contour::viewer::bmpTile({file, true, contour::viewer::Reduction::Darkest}, tile);
        ASSERT_TRUE(cut) << cut.refusal;
        // The source size is that of the whole BMP, not of the tile.
        EXPECT_EQ(cut.source.width, 601);
        EXPECT_EQ(cut.source.height, 700);
        EXPECT_TRUE(sameImage(codecs::decodeImage(*cut.png, cv::IMREAD_COLOR), expectedBgr));
    }
    // Column 3 starts at 768, past the 601 columns.
    const contour::viewer::Preview outside =
        contour::viewer::bmpTile({file, true, contour::viewer::Reduction::Darkest}, {0, 3, 0});
    EXPECT_EQ(outside.status, 404);
    // The name must be free before a link can be created there. The link's target does not exist,
    // yet the answer is 409 rather than 404, because the link itself is what gets refused.
    fs::remove(file);
    fs::create_symlink(dir.path() / "elsewhere.bmp", file);
    EXPECT_EQ(contour::viewer::bmpTile({file, true, contour::viewer::Reduction::Darkest}, {0, 0, 0}).status, 409);
}

}  // namespace
