// Reading an image's size from its header, checked against images written by
// OpenCV's own encoders, and the refusal of a header that declares too many
// pixels before anything is decoded.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"
#include "hostile_files.hpp"
#include "image_header.hpp"
#include "query_image.hpp"
#include "test_support.hpp"

namespace {

using namespace testsupport;

std::string encoded(const std::string& extension, const cv::Mat& image) {
    std::vector<uchar> bytes;
    if (!codecs::encodeImage(extension, image, bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
}

TEST(ReadImageSize, MatchesWhatOpenCVWroteInEveryAcceptedFormat) {
    struct Case {
        const char* extension;
        std::vector<int> parameters;
    };
    const std::vector<Case> cases = {
        {".png", {}},
        {".jpg", {}},
        {".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
        {".bmp", {}},
        {".webp", {cv::IMWRITE_WEBP_QUALITY, 80}},   // lossy: VP8
        {".webp", {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless: VP8L
        {".tiff", {}},
    };
    // Odd and unequal sides, so that a swapped or halved field shows.
    const cv::Mat image = randomImage(37, 301, CV_8UC3, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + (c.parameters.empty() ? "" : " with parameters"));
        std::vector<uchar> bytes;
        ASSERT_TRUE(codecs::encodeImage(c.extension, image, bytes, c.parameters));
        const auto size =
            contour::viewer::readImageSize(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, 301);
        EXPECT_EQ(size->height, 37);
    }
}

TEST(ReadImageSize, RefusesOtherContentAndCutHeaders) {
    const cv::Mat image = randomImage(5, 6, CV_8UC3, 2);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"text", "P3 not an image"},
        {"portable pixmap (decodable, but not accepted)", encoded(".ppm", image)},
        {"PNG signature only", encoded(".png", image).substr(0, 8)},
        {"JPEG without a frame header", encoded(".jpg", image).substr(0, 20)},
        {"BMP cut in its header", encoded(".bmp", image).substr(0, 20)},
        {"TIFF cut before its directory", encoded(".tiff", image).substr(0, 8)},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(contour::viewer::readImageSize(bytes).has_value());
    }
}

// libtiff keeps the first of repeated tags, so the check must too: reading the
// last entry let a file that allocates for 60000 x 60000 pass as 4 x 4.
TEST(ReadImageSize, TakesTheFirstOfRepeatedTiffSizeTags) {
    const auto size = contour::viewer::readImageSize(hostile::tiffWithRepeatedSizeTags(60000, 50000));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 60000);
    EXPECT_EQ(size->height, 50000);
}

// Sizes at and around the cap, and the largest any header can declare, whose
// product overflowed a signed 64-bit multiplication in an earlier check.
TEST(DeclaredSizeRefusal, RefusesEverySizeBeyondTheCapWithoutOverflow) {
    struct Case {
        long long width;
        long long height;
        bool refused;
    };
    const std::vector<Case> cases = {
        {4000, 10000, false},
        {40'000'000, 1, false},
        {4001, 10000, true},
        {40'000'001, 1, true},
        {1, 40'000'001, true},
        {0xFFFFFFFFLL, 0xFFFFFFFFLL, true},
        {0xFFFFFFFFLL, 1, true},
        {0, 5, true},
        {5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(contour::viewer::declaredSizeRefusal({c.width, c.height}).has_value(), c.refused);
    }
}

// A PNG header declaring 20000 x 20000 pixels: refused from the header, with
// nothing stored (decoding it would take over a gigabyte).
TEST(CheckAndStoreQuery, RefusesADeclaredSizeAboveTheLimitBeforeDecoding) {
    TempDir dir;
    std::string png = encoded(".png", randomImage(4, 4, CV_8UC3, 1));
    const auto putBig32 = [&png](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) png[offset + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    putBig32(16, 20000);
    putBig32(20, 20000);
    writeFile(dir.path() / "upload", png);
    const contour::viewer::QueryCheck check =
        contour::viewer::checkAndStoreQuery(dir.path() / "upload", dir.path() / "query.png");
    EXPECT_FALSE(check.ok);
    EXPECT_NE(check.error.find("too many pixels"), std::string::npos) << check.error;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "query.png"));
}

}  // namespace
