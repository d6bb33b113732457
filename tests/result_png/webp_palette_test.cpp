// The level-map WebP encoder's own bitstream, checked by libwebp's decoder
// and OpenCV's: maps that defeat every copy (random indices), maps that are
// one copy (all one colour), every width around the bundling of 8 and 4
// pixels, one and two rows, runs far beyond the longest copy, the widest and
// tallest maps WebP holds, symbol counts skewed enough to need codes cut to
// 15 bits; a colour outside the palette, found before anything is written;
// a disk that fills part way through. The prefix codes and the prefix
// coding of lengths are checked against what a reader of the format
// computes.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <numeric>
#include <random>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bmp_rows.hpp"
#include "image_codecs.hpp"
#include "png_conversion.hpp"
#include "prefix_codes.hpp"
#include "test_support.hpp"
#include "vp8l_writer.hpp"
#include "webp_palette_encoder.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Four colours, the most a 2-bit bundle holds: a level-1 map's three and one
// more.
std::vector<protocol::BgrColour> paletteOf(int colours) {
    std::vector<protocol::BgrColour> palette = protocol::levelMapColours(1);
    palette.push_back({30, 140, 250});
    palette.resize(static_cast<std::size_t>(colours));
    return palette;
}

struct Encoding {
    result_png::Encoded outcome;
    std::vector<std::uint8_t> bytes;
};

Encoding encodeFile(const fs::path& bmp, std::span<const protocol::BgrColour> palette,
                    std::string_view description = {}) {
    const contour::launch::CheckedFile opened = result_png::openResultBmp(bmp);
    EXPECT_TRUE(opened.opened()) << opened.refusal;
    const result_png::BmpRowReader rows(opened);
    Encoding encoding;
    encoding.outcome = result_png::encodeWebpPalette(
        rows, palette,
        [&](std::span<const std::uint8_t> part) {
            encoding.bytes.insert(encoding.bytes.end(), part.begin(), part.end());
            return true;
        },
        description);
    return encoding;
}

// libwebp's decoder: a lossless image, no alpha, of `image`'s very pixels.
void expectLibwebpDecodes(const std::vector<std::uint8_t>& webp, const cv::Mat& image) {
    WebPBitstreamFeatures features;
    ASSERT_EQ(WebPGetFeatures(webp.data(), webp.size(), &features), VP8_STATUS_OK);
    EXPECT_EQ(features.format, 2) << "lossless";
    EXPECT_EQ(features.width, image.cols);
    EXPECT_EQ(features.height, image.rows);
    EXPECT_FALSE(features.has_alpha);
    int width = 0, height = 0;
    std::uint8_t* bgr = WebPDecodeBGR(webp.data(), webp.size(), &width, &height);
    ASSERT_NE(bgr, nullptr) << "libwebp refuses the bitstream";
    const cv::Mat decoded(height, width, CV_8UC3, bgr);
    EXPECT_TRUE(testsupport::sameImage(decoded, image));
    WebPFree(bgr);
}

// The RIFF sizes: the file's, and each chunk's, padded to even.
void expectRiffSizesAddUp(const std::vector<std::uint8_t>& webp) {
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::size_t>(webp[at]) | static_cast<std::size_t>(webp[at + 1]) << 8 |
               static_cast<std::size_t>(webp[at + 2]) << 16 | static_cast<std::size_t>(webp[at + 3]) << 24;
    };
    ASSERT_GE(webp.size(), 20u);
    EXPECT_EQ(le32(4) + 8, webp.size());
    std::size_t at = 12;
    while (at + 8 <= webp.size()) {
        const std::size_t size = le32(at + 4);
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(at, webp.size()) << "the chunks fill the file exactly";
}

// ---- Maps of every awkward kind -----------------------------------------

struct MapCase {
    std::string name;
    int colours;
    std::function<cv::Mat(int rows, int cols, std::span<const protocol::BgrColour>, std::mt19937&)> make;
    std::vector<cv::Size> sizes;  // width, height
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

cv::Mat randomMap(int rows, int cols, std::span<const protocol::BgrColour> palette, std::mt19937& random) {
    cv::Mat map(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) map.at<cv::Vec3b>(y, x) = testsupport::pixelOf(palette[random() % palette.size()]);
    return map;
}

cv::Mat filledMap(int rows, int cols, const protocol::BgrColour& colour) {
    return cv::Mat(rows, cols, CV_8UC3, testsupport::pixelOf(colour));
}

// White, with a few pixels of the other colours: long runs broken now and
// then, some rows repeating the one above.
cv::Mat sparseMap(int rows, int cols, std::span<const protocol::BgrColour> palette, std::mt19937& random) {
    cv::Mat map = filledMap(rows, cols, palette[0]);
    for (int y = 0; y < rows; ++y) {
        if (y > 0 && random() % 3 == 0) {
            map.row(y - 1).copyTo(map.row(y));
            continue;
        }
        for (int k = 0; k < 3; ++k)
            if (random() % 2 == 0)
                map.at<cv::Vec3b>(y, static_cast<int>(random() % static_cast<unsigned>(cols))) =
                    testsupport::pixelOf(palette[1 + random() % (palette.size() - 1)]);
    }
    return map;
}

// Vertical stripes of every colour: each row repeats the one above, none has a run.
cv::Mat stripedMap(int rows, int cols, std::span<const protocol::BgrColour> palette, std::mt19937& random) {
    cv::Mat map(rows, cols, CV_8UC3);
    for (int x = 0; x < cols; ++x) map.col(x).setTo(testsupport::pixelOf(palette[random() % palette.size()]));
    return map;
}

std::vector<cv::Size> everyNarrowWidth() {
    std::vector<cv::Size> sizes;
    for (int width = 1; width <= 40; ++width)
        for (const int height : {1, 2, 5}) sizes.emplace_back(width, height);
    return sizes;
}

class WebpPaletteMap : public testing::TestWithParam<MapCase> {
protected:
    TempDir dir;
};

TEST_P(WebpPaletteMap, DecodesExactlyInLibwebpAndOpenCv) {
    const MapCase& c = GetParam();
    const auto palette = paletteOf(c.colours);
    std::mt19937 random(5);
    int made = 0;
    for (const cv::Size size : c.sizes) {
        const cv::Mat map = c.make(size.height, size.width, palette, random);
        const fs::path bmp = dir.path() / "map.bmp";
        testsupport::writeImage(bmp, map);
        // Half the files with a description, whose odd or even length moves the pad bytes.
        const std::string description = made++ % 2 == 0 ? std::string() : std::string(made % 7, 'd');
        const Encoding encoding = encodeFile(bmp, palette, description);
        ASSERT_EQ(encoding.outcome, result_png::Encoded::Written) << size;
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        expectLibwebpDecodes(encoding.bytes, map);
        expectRiffSizesAddUp(encoding.bytes);
        const cv::Mat decoded = codecs::decodeImage(encoding.bytes, cv::IMREAD_COLOR);
        EXPECT_TRUE(testsupport::sameImage(decoded, map));
        if (testing::Test::HasFailure()) return;
    }
}

const auto kRandom = randomMap;
const auto kSparse = sparseMap;
const auto kStriped = stripedMap;
cv::Mat allFirst(int rows, int cols, std::span<const protocol::BgrColour> palette, std::mt19937&) {
    return filledMap(rows, cols, palette[0]);
}
cv::Mat allSecond(int rows, int cols, std::span<const protocol::BgrColour> palette, std::mt19937&) {
    return filledMap(rows, cols, palette[1]);
}
// White but for one black pixel at the end of every 50th row: runs of
// hundreds of thousands of bundled pixels, each far beyond a copy's 4096.
cv::Mat blankButRare(int rows, int cols, std::span<const protocol::BgrColour> palette, std::mt19937&) {
    cv::Mat map = filledMap(rows, cols, palette[0]);
    for (int y = 49; y < rows; y += 50) map.at<cv::Vec3b>(y, cols - 1) = testsupport::pixelOf(palette[1]);
    return map;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, WebpPaletteMap,
    testing::Values(MapCase{"RandomTwoColours", 2, kRandom, everyNarrowWidth()},
                    MapCase{"RandomThreeColours", 3, kRandom, everyNarrowWidth()},
                    MapCase{"RandomFourColours", 4, kRandom, everyNarrowWidth()},
                    MapCase{"AllWhite", 2, allFirst, everyNarrowWidth()},
                    MapCase{"AllBlack", 2, allSecond, everyNarrowWidth()},
                    MapCase{"AllBlackOfThree", 3, allSecond, everyNarrowWidth()},
                    MapCase{"SparseTwoColours", 2, kSparse, everyNarrowWidth()},
                    MapCase{"SparseThreeColours", 3, kSparse, everyNarrowWidth()},
                    MapCase{"Stripes", 3, kStriped, everyNarrowWidth()},
                    MapCase{"LongRunsTwoColours", 2, blankButRare, {{3000, 400}, {16383, 3}}},
                    MapCase{"LongRunsThreeColours", 3, blankButRare, {{3001, 300}, {16383, 2}}},
                    MapCase{"WidestBlank", 2, allFirst, {{16383, 1}, {16383, 2}}},
                    MapCase{"WidestRandom", 3, kRandom, {{16383, 2}, {16381, 1}}},
                    MapCase{"WidestSparse", 2, kSparse, {{16383, 20}}},
                    // One bundle a row: the pixel above is also the one to the left.
                    MapCase{"TallestSparse", 3, kSparse, {{1, 16383}, {9, 16383}}}),
    [](const testing::TestParamInfo<MapCase>& row) { return row.param.name; });

// Bundled pixels of 2 colours whose counts grow as the Fibonacci numbers:
// a Huffman code of them is 24 bits deep, and must be cut to 15.
TEST(WebpPaletteCodes, SkewedCountsNeedCodesCutToFifteenBits) {
    std::vector<std::uint8_t> bundles;
    std::uint64_t a = 1, b = 1;
    for (int value = 0; value < 25; ++value) {
        bundles.insert(bundles.end(), a, static_cast<std::uint8_t>(value * 7 + 1));
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    std::mt19937 random(3);
    std::shuffle(bundles.begin(), bundles.end(), random);
    const int cols = 8 * 400;
    const int rows = static_cast<int>(bundles.size() / 400);
    const auto palette = protocol::levelMapColours(2);
    cv::Mat map(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const std::uint8_t bundle = bundles[static_cast<std::size_t>(y) * 400 + static_cast<std::size_t>(x / 8)];
            map.at<cv::Vec3b>(y, x) = testsupport::pixelOf(palette[(bundle >> (x % 8)) & 1]);
        }
    const TempDir dir;
    testsupport::writeImage(dir.path() / "map.bmp", map);
    const Encoding encoding = encodeFile(dir.path() / "map.bmp", palette);
    ASSERT_EQ(encoding.outcome, result_png::Encoded::Written);
    expectLibwebpDecodes(encoding.bytes, map);
}

// ---- Colours outside the palette ------------------------------------------

// Found in the first pass: nothing is written, and the conversion writes
// the map exactly (as RGB) with no trace of the attempt.
TEST(WebpPaletteForeignColour, LastRowGivesForeignColourBeforeAnyByte) {
    const TempDir dir;
    const auto palette = protocol::levelMapColours(2);
    std::mt19937 random(9);
    cv::Mat map = sparseMap(30, 45, palette, random);
    map.at<cv::Vec3b>(29, 44) = testsupport::pixelOf(protocol::kLevelViolet);
    const fs::path bmp = dir.path() / "ContoursL2.bmp";
    testsupport::writeImage(bmp, map);
    const Encoding encoding = encodeFile(bmp, palette, "{\"level\":2}");
    EXPECT_EQ(encoding.outcome, result_png::Encoded::ForeignColour);
    EXPECT_TRUE(encoding.bytes.empty()) << encoding.bytes.size() << " bytes written";

    std::string error;
    ASSERT_TRUE(result_png::convertToLossless(bmp, dir.path() / "out.webp", result_png::LosslessFormat::Webp,
                                              palette, error))
        << error;
    EXPECT_TRUE(testsupport::sameImage(codecs::readImage((dir.path() / "out.webp").string(), cv::IMREAD_COLOR), map));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ContoursL2.bmp", "out.webp"}));
}

TEST(WebpPaletteForeignColour, NoPaletteOrMoreThanFourColoursIsRefused) {
    const TempDir dir;
    testsupport::writeImage(dir.path() / "map.bmp", filledMap(3, 3, protocol::kLevelWhite));
    EXPECT_EQ(encodeFile(dir.path() / "map.bmp", {}).outcome, result_png::Encoded::ForeignColour);
    std::vector<protocol::BgrColour> five = paletteOf(4);
    five.push_back({1, 2, 3});
    const Encoding encoding = encodeFile(dir.path() / "map.bmp", five);
    EXPECT_EQ(encoding.outcome, result_png::Encoded::ForeignColour);
    EXPECT_TRUE(encoding.bytes.empty());
}

// A disk that fills part way through (a file size limit stands for it): the
// conversion fails naming the WebP, and no temporary file stays.
TEST(WebpPaletteFullDisk, FailedWriteLeavesNoFile) {
    const TempDir dir;
    std::mt19937 random(2);
    const auto palette = protocol::levelMapColours(1);
    testsupport::writeImage(dir.path() / "ContoursL1.bmp", randomMap(300, 400, palette, random));
    const testsupport::FileSizeLimit fullDisk(4096);
    ASSERT_TRUE(fullDisk.applied());
    for (const std::string_view description : {"", "{\"level\":1}"}) {
        std::string error;
        EXPECT_FALSE(result_png::convertToLossless(dir.path() / "ContoursL1.bmp", dir.path() / "ContoursL1.webp",
                                                   result_png::LosslessFormat::Webp, palette, error, description));
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        EXPECT_NE(error.find("ContoursL1.webp"), std::string::npos) << error;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "only the BMP stays";
    }
}

// ---- Prefix codes and prefix-coded values --------------------------------

// The Kraft sum of `lengths`, in units of 2^-15: 2^15 for a complete code.
std::uint64_t kraftSum(const std::vector<std::uint8_t>& lengths) {
    std::uint64_t sum = 0;
    for (const std::uint8_t length : lengths)
        if (length > 0) sum += std::uint64_t{1} << (15 - length);
    return sum;
}

TEST(PrefixCodeLengths, AreCompleteBoundedAndOrderedByCount) {
    std::vector<std::vector<std::uint64_t>> tables;
    std::vector<std::uint64_t> fibonacci{1, 1};
    while (fibonacci.size() < 40) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    tables.push_back(fibonacci);
    tables.push_back({0, 0, 5, 0});                    // one symbol
    tables.push_back({7, 0, 0, 0});                    // one symbol, the first
    tables.push_back({3, 3});                          // two alike
    tables.push_back(std::vector<std::uint64_t>(280, 1));  // flat
    std::mt19937 random(4);
    std::vector<std::uint64_t> sparse(280, 0);
    for (int k = 0; k < 60; ++k) sparse[random() % 280] = 1 + (std::uint64_t{1} << (random() % 40));
    tables.push_back(sparse);
    for (const int maxLength : {7, 15})
        for (const auto& counts : tables) {
            if (maxLength == 7 && counts.size() > 128) continue;
            const std::vector<std::uint8_t> lengths = result_png::limitedCodeLengths(counts, maxLength);
            ASSERT_EQ(lengths.size(), counts.size());
            EXPECT_EQ(kraftSum(lengths), std::uint64_t{1} << 15) << "a complete code";
            for (std::size_t s = 0; s < counts.size(); ++s) {
                EXPECT_LE(lengths[s], maxLength);
                if (counts[s] > 0) {
                    EXPECT_GT(lengths[s], 0) << "symbol " << s << " seen";
                }
                for (std::size_t t = 0; t < counts.size(); ++t)
                    if (counts[s] > counts[t] && counts[t] > 0) {
                        EXPECT_LE(lengths[s], lengths[t]);
                    }
            }
        }
    EXPECT_EQ(result_png::limitedCodeLengths(std::vector<std::uint64_t>(5, 0), 15),
              std::vector<std::uint8_t>(5, 0));
}

// Canonical codes as DEFLATE and VP8L readers rebuild them, written out by
// hand for lengths {2, 1, 3, 3}: B=0, A=10, C=110, D=111, each reversed
// for a writer that sends the lowest bit first.
TEST(CanonicalCodes, MatchTheCodesReadersRebuild) {
    const std::vector<std::uint8_t> lengths{2, 1, 3, 3, 0};
    EXPECT_EQ(result_png::canonicalCodes(lengths), (std::vector<std::uint16_t>{0b01, 0b0, 0b011, 0b111, 0}));
}

// A reader's value of a prefix symbol and its extra bits, as the format
// defines it.
std::uint32_t valueOfPrefix(int symbol, std::uint32_t extra) {
    if (symbol < 4) return static_cast<std::uint32_t>(symbol) + 1;
    const int extraBits = (symbol - 2) >> 1;
    const std::uint32_t offset = (2u + (static_cast<std::uint32_t>(symbol) & 1u)) << extraBits;
    return offset + extra + 1;
}

TEST(PrefixedValues, ReadBackAsTheyWereAndStayInTheAlphabets) {
    for (std::uint32_t value = 1; value <= (1u << 20); value += value < 5000 ? 1 : 977) {
        const result_png::Prefixed coded = result_png::prefixed(value);
        ASSERT_LT(coded.symbol, result_png::kVp8lDistanceSymbols);
        ASSERT_EQ(coded.extraBits, coded.symbol < 4 ? 0 : (coded.symbol - 2) >> 1);
        ASSERT_LT(coded.extra, 1u << coded.extraBits);
        ASSERT_EQ(valueOfPrefix(coded.symbol, coded.extra), value);
    }
    EXPECT_EQ(result_png::prefixed(result_png::kVp8lMaxCopy).symbol, result_png::kVp8lLengthSymbols - 1);
    EXPECT_EQ(result_png::prefixed(1u << 20).symbol, result_png::kVp8lDistanceSymbols - 1);
}

}  // namespace
