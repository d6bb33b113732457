// Results as PNG, TIFF and WebP: every file decodes to the BMP's pixels byte
// for byte, a level map at its true depth (1-bit or 2-bit palette PNG,
// bilevel or palette TIFF), anything else as RGB; a
// level map with a colour of no level still converts exactly; a BMP cut or
// changed while it is read leaves no file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>
#include <tiffio.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bmp_rows.hpp"
#include "image_codecs.hpp"
#include "palette_rows.hpp"
#include "png_chunks.hpp"
#include "png_conversion.hpp"
#include "result_encoders.hpp"
#include "test_paths.hpp"
#include "tiff_encoder.hpp"
#include "test_support.hpp"
#include "webp_palette_encoder.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A level map as the programs paint one: white, with strokes of the level's
// other colours along the edges of a smooth random field, as along a
// photograph's contours.
cv::Mat levelMapLike(int rows, int cols, int level, unsigned seed) {
    const auto colours = protocol::levelMapColours(level);
    std::mt19937 random(seed);
    cv::Mat map(rows, cols, CV_8UC3, testsupport::pixelOf(colours[0]));
    const double fx = 0.05 + 0.1 * std::uniform_real_distribution<double>()(random);
    const double fy = 0.07 + 0.1 * std::uniform_real_distribution<double>()(random);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const double field = std::sin(x * fx) + std::cos(y * fy) + 0.3 * std::sin((x + y) * 0.31);
            if (std::abs(field) < 0.25)
                map.at<cv::Vec3b>(y, x) = testsupport::pixelOf(colours[1 + (x + y) % (colours.size() - 1)]);
        }
    return map;
}

// A pair image's kind of content: smooth shading with noise in every
// channel, as a photograph's.
cv::Mat photoLike(int rows, int cols, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    cv::Mat image(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < 3; ++c)
                image.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<std::uint8_t>(
                    128 + 90 * std::sin(0.02 * x * (c + 1) + 0.03 * y) + noise(random));
    return image;
}

struct PngKind {
    int colourType = 0;
    int bitDepth = 0;
};

PngKind kindOf(const fs::path& png) {
    const std::string bytes = testsupport::readFile(png);
    if (bytes.size() < 26 || bytes.compare(12, 4, "IHDR") != 0) return {};
    return {static_cast<unsigned char>(bytes[25]), static_cast<unsigned char>(bytes[24])};
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Every kind of result and every awkward size, in every lossless format --

using result_png::LosslessFormat;

// A level map of `level` made from the sample photograph as the programs
// make theirs from a grey image: black where the grey reaches the level's
// share of the range, white below it; the level-1 map paints a narrow band
// just under it violet, as its single votes.
cv::Mat levelMapOfSample(int level) {
    const cv::Mat photo = codecs::readImage(CONTOUR_SAMPLE_PHOTO, cv::IMREAD_GRAYSCALE);
    const auto colours = protocol::levelMapColours(level);
    cv::Mat map(photo.rows, photo.cols, CV_8UC3, testsupport::pixelOf(colours[0]));
    const int threshold = 48 * level;
    for (int y = 0; y < photo.rows; ++y)
        for (int x = 0; x < photo.cols; ++x) {
            const int grey = photo.at<std::uint8_t>(y, x);
            if (grey >= threshold) map.at<cv::Vec3b>(y, x) = testsupport::pixelOf(colours[1]);
            else if (colours.size() > 2 && grey >= threshold - 8) map.at<cv::Vec3b>(y, x) = testsupport::pixelOf(colours[2]);
        }
    return map;
}

// A pair image of the sample photograph: the photograph with the pixels of
// its level-2 map in red.
cv::Mat pairOfSample() {
    cv::Mat image = codecs::readImage(CONTOUR_SAMPLE_PHOTO, cv::IMREAD_COLOR);
    const cv::Mat map = levelMapOfSample(2);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            if (map.at<cv::Vec3b>(y, x) == testsupport::pixelOf(protocol::kLevelBlack)) image.at<cv::Vec3b>(y, x) = {0, 0, 255};
    return image;
}

struct ExactCase {
    std::string name;
    LosslessFormat format;
    int rows;  // 0: the sample photograph's results
    int cols;
    int level;  // 1..4: a level map of that level; 0: a pair image
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

std::string extensionOf(LosslessFormat format) {
    switch (format) {
        case LosslessFormat::Tiff: return ".tiff";
        case LosslessFormat::Webp: return ".webp";
        case LosslessFormat::Png: break;
    }
    return ".png";
}

// What a TIFF's first directory says of its pixels, read back with libtiff.
struct TiffKind {
    std::uint16_t bitsPerSample = 0;
    std::uint16_t samplesPerPixel = 0;
    std::uint16_t photometric = 0;
};

TiffKind tiffKindOf(const fs::path& tiff) {
    TiffKind kind;
    TIFF* file = TIFFOpen(tiff.c_str(), "r");
    if (file == nullptr) return kind;
    TIFFGetFieldDefaulted(file, TIFFTAG_BITSPERSAMPLE, &kind.bitsPerSample);
    TIFFGetFieldDefaulted(file, TIFFTAG_SAMPLESPERPIXEL, &kind.samplesPerPixel);
    TIFFGetField(file, TIFFTAG_PHOTOMETRIC, &kind.photometric);
    TIFFClose(file);
    return kind;
}

class LosslessOfResult : public testing::TestWithParam<ExactCase> {
protected:
    TempDir dir;
};

// The file's own description of its pixels: the level maps at their true
// depth, the pair images as 8-bit RGB, WebP in its lossless form.
void expectTrueDepth(const ExactCase& c, const fs::path& written) {
    switch (c.format) {
        case LosslessFormat::Png: {
            const PngKind kind = kindOf(written);
            if (c.level == 0) {
                EXPECT_EQ(kind.colourType, 2);
                EXPECT_EQ(kind.bitDepth, 8);
            } else {
                EXPECT_EQ(kind.colourType, 3) << "a level map is a palette image";
                EXPECT_EQ(kind.bitDepth, c.level == 1 ? 2 : 1);
            }
            return;
        }
        case LosslessFormat::Tiff: {
            const TiffKind kind = tiffKindOf(written);
            if (c.level == 0) {
                EXPECT_EQ(kind.bitsPerSample, 8);
                EXPECT_EQ(kind.samplesPerPixel, 3);
                EXPECT_EQ(kind.photometric, PHOTOMETRIC_RGB);
            } else if (c.level == 1) {
                // 2 bits would do, but OpenCV reads no palette TIFF of 2 or 4.
                EXPECT_EQ(kind.bitsPerSample, 8) << "three colours: an 8-bit palette";
                EXPECT_EQ(kind.samplesPerPixel, 1);
                EXPECT_EQ(kind.photometric, PHOTOMETRIC_PALETTE);
            } else {
                EXPECT_EQ(kind.bitsPerSample, 1) << "white and black: bilevel";
                EXPECT_EQ(kind.samplesPerPixel, 1);
                EXPECT_EQ(kind.photometric, PHOTOMETRIC_MINISWHITE);
            }
            return;
        }
        case LosslessFormat::Webp: {
            const std::string bytes = testsupport::readFile(written);
            ASSERT_GE(bytes.size(), 16u);
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
            // An extended file for the description: its VP8X header (10
            // bytes of data) and then the lossless bitstream.
            ASSERT_GE(bytes.size(), 34u);
            EXPECT_EQ(bytes.substr(8, 8), "WEBPVP8X");
            EXPECT_EQ(bytes.substr(30, 4), "VP8L") << "the lossless bitstream";
            return;
        }
    }
}

TEST_P(LosslessOfResult, DecodesToTheBmpsPixels) {
    const ExactCase& c = GetParam();
    const cv::Mat image = c.rows == 0 ? (c.level > 0 ? levelMapOfSample(c.level) : pairOfSample())
                          : c.level > 0 ? levelMapLike(c.rows, c.cols, c.level, 7)
                                        : photoLike(c.rows, c.cols, 7);
    const fs::path bmp = dir.path() / "result.bmp";
    testsupport::writeImage(bmp, image);
    const auto colours = c.level > 0 ? protocol::levelMapColours(c.level) : std::vector<protocol::BgrColour>{};
    const std::string name = "result" + extensionOf(c.format);
    const fs::path written = dir.path() / name;

    // With a description, which must change nothing of the pixels (a WebP
    // becomes an extended file around the same image for it).
    const std::string description = "{\"level\":1,\"image\":\"<&>\"}";
    std::string error;
    ASSERT_TRUE(result_png::convertToLossless(bmp, written, c.format, colours, error, description)) << error;
    if (c.format == LosslessFormat::Png) {
        // The text chunk comes before the image data.
        const std::vector<std::uint8_t> text = result_png::itxtChunk("Description", description);
        const std::string bytes = testsupport::readFile(written);
        const std::size_t textAt = bytes.find(std::string(text.begin(), text.end()));
        ASSERT_NE(textAt, std::string::npos);
        EXPECT_LT(textAt, bytes.find("IDAT"));
    }

    if (c.format == LosslessFormat::Webp && c.level > 0) {
        // A level map's WebP is the project's own encoder's, not libwebp's.
        const contour::launch::CheckedFile opened = result_png::openResultBmp(bmp);
        const result_png::BmpRowReader rows(opened);
        std::string own;
        ASSERT_EQ(result_png::encodeWebpPalette(rows, colours,
                                                [&own](std::span<const std::uint8_t> bytes) {
                                                    own.append(bytes.begin(), bytes.end());
                                                    return true;
                                                },
                                                description),
                  result_png::Encoded::Written);
        EXPECT_TRUE(testsupport::readFile(written) == own);
    }

    const cv::Mat decoded = codecs::readImage(written.string(), cv::IMREAD_COLOR);
    EXPECT_TRUE(testsupport::sameImage(decoded, codecs::readImage(bmp.string(), cv::IMREAD_COLOR)));
    expectTrueDepth(c, written);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"result.bmp", name}));
}

std::vector<ExactCase> exactCases() {
    const std::vector<std::tuple<std::string, int, int>> sizes = {
        {"Sample", 0, 0},      {"Photo", 203, 301},   {"OnePixel", 1, 1},
        {"OneRow", 1, 37},     {"OneColumn", 29, 1},  {"OddWidth", 11, 13},
        {"WidthOfAByteAndOne", 5, 9}};
    const std::vector<std::pair<std::string, LosslessFormat>> formats = {
        {"Png", LosslessFormat::Png}, {"Tiff", LosslessFormat::Tiff}, {"Webp", LosslessFormat::Webp}};
    std::vector<ExactCase> cases;
    for (const auto& [formatName, format] : formats)
        for (const auto& [name, rows, cols] : sizes)
            for (int level = 0; level <= protocol::NumberOfLevels; ++level)
                cases.push_back({formatName + (level == 0 ? std::string("Pair") : "Level" + std::to_string(level)) + name,
                                 format, rows, cols, level});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Results, LosslessOfResult, testing::ValuesIn(exactCases()),
                         [](const testing::TestParamInfo<ExactCase>& row) { return row.param.name; });

// ---- Text chunks ---------------------------------------------------------------

// The bytes of an iTXt chunk as PNG lays them out, written out by hand:
// length, type, keyword, NUL, not compressed, method 0, empty language tag
// and translated keyword, the text, then the CRC-32 (computed with Python's
// zlib.crc32 over type and data).
TEST(TextChunk, IsLaidOutAsPngSays) {
    const std::vector<std::uint8_t> chunk = result_png::itxtChunk("Description", "\xc3\xa9");
    const std::vector<std::uint8_t> expected{0, 0, 0, 18, 'i', 'T', 'X', 't', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't',
                                             'i', 'o', 'n', 0, 0, 0, 0, 0, 0xc3, 0xa9, 0x6f, 0xed, 0x17, 0x1e};
    EXPECT_EQ(chunk, expected);
}

struct RefusedText {
    std::string name;
    std::string keyword;
    std::string text;
};

void PrintTo(const RefusedText& c, std::ostream* os) { *os << c.name; }

class RefusedTextChunk : public testing::TestWithParam<RefusedText> {};

// A chunk that readers would reject, or whose text they would cut at a NUL,
// is never made.
TEST_P(RefusedTextChunk, Throws) {
    EXPECT_THROW(result_png::itxtChunk(GetParam().keyword, GetParam().text), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedTextChunk,
    testing::Values(RefusedText{"EmptyKeyword", "", "x"}, RefusedText{"LongKeyword", std::string(80, 'k'), "x"},
                    RefusedText{"LeadingSpace", " Description", "x"},
                    RefusedText{"DoubleSpace", "Desc  ription", "x"},
                    RefusedText{"NewlineInKeyword", "Desc\nription", "x"},
                    RefusedText{"NulInText", "Description", std::string("a\0b", 3)},
                    RefusedText{"StrayByteInText", "Description", "a\xff" "b"},
                    RefusedText{"CutSequenceInText", "Description", "a\xe2\x82"}),
    [](const testing::TestParamInfo<RefusedText>& row) { return row.param.name; });

// ---- A level map that holds another colour ---------------------------------

struct ForeignCase {
    std::string name;
    int level;
    int row;  // where the odd pixel is: 0 the top, -1 the last row
    cv::Vec3b colour;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignColour : public testing::TestWithParam<ForeignCase> {
protected:
    TempDir dir;
};

TEST_P(ForeignColour, StillConvertsExactlyAsRgb) {
    const ForeignCase& c = GetParam();
    cv::Mat image = levelMapLike(40, 23, c.level, 3);
    image.at<cv::Vec3b>(c.row < 0 ? image.rows - 1 : c.row, 22) = c.colour;
    const fs::path bmp = dir.path() / "ContoursL.bmp";
    testsupport::writeImage(bmp, image);

    std::string error;
    ASSERT_TRUE(result_png::convertToPng(bmp, dir.path() / "out.png",
                                         protocol::levelMapColours(c.level), error))
        << error;

    EXPECT_TRUE(testsupport::sameImage(codecs::readImage((dir.path() / "out.png").string(), cv::IMREAD_COLOR),
                                       image));
    EXPECT_EQ(kindOf(dir.path() / "out.png").colourType, 2);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"ContoursL.bmp", "out.png"}))
        << "the abandoned palette file must be gone";
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ForeignColour,
    testing::Values(ForeignCase{"VioletInALevel2Map", 2, 0, testsupport::pixelOf(protocol::kLevelViolet)},
                    ForeignCase{"GreyInTheLastRowOfLevel1", 1, -1, cv::Vec3b(128, 128, 128)},
                    ForeignCase{"NearWhiteInLevel4", 4, 5, cv::Vec3b(255, 255, 254)}),
    [](const testing::TestParamInfo<ForeignCase>& row) { return row.param.name; });

// ---- Packing rows: the fast path against the plain one ----------------------

// An image in memory (the viewer's previews and tiles): the PNG decodes to
// its very pixels, whatever its size, down to one pixel and up to rows whose
// filtered bytes differ everywhere from the row above; pixels of another size
// than the image's are refused.
TEST(PngOfImageInMemory, DecodesToItsPixels) {
    for (const auto& [rows, cols] : {std::pair{1, 1}, {1, 300}, {257, 3}, {256, 256}, {100, 171}}) {
        const cv::Mat bgr = testsupport::randomImage(rows, cols, CV_8UC3, static_cast<unsigned>(rows * 1000 + cols));
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        const auto png = result_png::encodeRgbImagePng(cols, rows, std::span(rgb.data, rgb.total() * 3));
        const cv::Mat back = codecs::decodeImage(png, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.size(), bgr.size()) << rows << "x" << cols;
        ASSERT_EQ(back.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0) << rows << "x" << cols;
    }
    const std::vector<std::uint8_t> pixels(3 * 4 * 4);
    EXPECT_THROW(result_png::encodeRgbImagePng(4, 5, pixels), std::invalid_argument);
    EXPECT_THROW(result_png::encodeRgbImagePng(0, 4, {}), std::invalid_argument);
}

// Every way the RGB encoder can deflate a BMP's rows decodes to its pixels,
// on random bytes of the whole range (each filter's sums and differences
// wrap both ways) and on one flat colour (zlib's runs), from one pixel to
// rows of a width that is no multiple of anything.
class RgbPngWay : public testing::TestWithParam<std::pair<const char*, result_png::RgbDeflate>> {
protected:
    TempDir dir;
};

TEST_P(RgbPngWay, DecodesToTheBmpsPixels) {
    const auto bmp = dir.path() / "result.bmp";
    // 300 x 400 holds more than one of the Huffman stream's blocks.
    for (const auto& [rows, cols] : {std::pair{1, 1}, {1, 2}, {2, 1}, {3, 301}, {77, 5}, {300, 400}}) {
        for (const bool flat : {false, true}) {
            const cv::Mat image = flat ? cv::Mat(rows, cols, CV_8UC3, cv::Scalar(200, 17, 255))
                                       : testsupport::randomImage(rows, cols, CV_8UC3,
                                                                  static_cast<unsigned>(rows * 7919 + cols));
            testsupport::writeImage(bmp, image);
            const contour::launch::CheckedFile opened = result_png::openResultBmp(bmp);
            const result_png::BmpRowReader reader(opened);
            std::vector<std::uint8_t> png;
            const result_png::ByteSink append = [&png](std::span<const std::uint8_t> bytes) {
                png.insert(png.end(), bytes.begin(), bytes.end());
                return true;
            };
            ASSERT_EQ(result_png::encodeRgbPng(reader, append, GetParam().second), result_png::Encoded::Written);
            const cv::Mat back = codecs::decodeImage(png, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(back.size(), image.size()) << rows << "x" << cols;
            ASSERT_EQ(back.type(), CV_8UC3);
            EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0) << rows << "x" << cols << (flat ? " flat" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RgbPngWay,
    testing::Values(std::pair{"Huffman", result_png::RgbDeflate::Huffman},
                    std::pair{"RunLength", result_png::RgbDeflate::RunLength},
                    std::pair{"HuffmanOnly", result_png::RgbDeflate::HuffmanOnly},
                    std::pair{"Libdeflate", result_png::RgbDeflate::Libdeflate},
                    std::pair{"Zlib", result_png::RgbDeflate::Zlib}),
    [](const auto& row) { return std::string(row.param.first); });

TEST(PalettePacking, FastPathPacksAsThePlainOne) {
    std::mt19937 random(11);
    for (int level = 1; level <= protocol::NumberOfLevels; ++level) {
        const auto palette = protocol::levelMapColours(level);
        const int depth = result_png::paletteBitDepth(palette.size());
        for (int width = 1; width <= 40; ++width)
            for (int trial = 0; trial < 20; ++trial) {
                std::vector<std::uint8_t> bgr;
                const int whiteShare = trial % 4;  // from all colours alike to nearly all white
                for (int x = 0; x < width; ++x) {
                    const std::size_t index =
                        random() % 4 < static_cast<unsigned>(whiteShare) ? 0 : random() % palette.size();
                    bgr.insert(bgr.end(), {palette[index].blue, palette[index].green, palette[index].red});
                }
                const bool foreign = trial % 5 == 4;
                if (foreign) bgr[3 * (random() % width) + 1] = 77;
                std::vector<std::uint8_t> fast(8, 0xAA), plain(8, 0x55);
                const std::size_t bytes = (static_cast<std::size_t>(width * depth) + 7) / 8;
                fast.resize(bytes, 0xAA);
                plain.resize(bytes, 0x55);
                const bool fastOk = result_png::packPaletteRow(bgr, width, palette, depth, fast);
                const bool plainOk = result_png::packPaletteRowReference(bgr, width, palette, depth, plain);
                ASSERT_EQ(fastOk, !foreign);
                ASSERT_EQ(plainOk, !foreign);
                if (!foreign) {
                    ASSERT_EQ(fast, plain) << "level " << level << " width " << width;
                }
            }
    }
}

// ---- Files cut or changed while they are read -------------------------------

struct HostileCase {
    std::string name;
    std::function<void(const fs::path&)> change;  // done after the BMP is opened
    std::string reason;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileBmp : public testing::TestWithParam<HostileCase> {
protected:
    TempDir dir;
};

TEST_P(HostileBmp, FailsClearlyAndLeavesNoFile) {
    const HostileCase& c = GetParam();
    const fs::path bmp = dir.path() / "ContoursL2.bmp";
    testsupport::writeImage(bmp, levelMapLike(64, 50, 2, 5));
    const contour::launch::CheckedFile opened = result_png::openResultBmp(bmp);
    ASSERT_TRUE(opened.opened());
    c.change(bmp);

    std::string error;
    for (const LosslessFormat format : {LosslessFormat::Png, LosslessFormat::Tiff, LosslessFormat::Webp})
        for (const bool palette : {true, false}) {
            const auto colours = palette ? protocol::levelMapColours(2) : std::vector<protocol::BgrColour>{};
            EXPECT_FALSE(result_png::convertOpened(opened, bmp, dir.path() / ("ContoursL2" + extensionOf(format)),
                                                   format, colours, error));
            EXPECT_NE(error.find("ContoursL2.bmp"), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"ContoursL2.bmp"});
        }
}

void cutInHalf(const fs::path& bmp) { fs::resize_file(bmp, fs::file_size(bmp) / 2); }

// The same length, one pixel rewritten: only the file's times tell.
void rewriteOnePixel(const fs::path& bmp) {
    const int fd = ::open(bmp.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const unsigned char black[3] = {0, 0, 0};
    EXPECT_EQ(::pwrite(fd, black, 3, 54), 3);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileBmp,
    testing::Values(HostileCase{"CutAfterItsHeaderWasRead", cutInHalf, "ends before its last row"},
                    HostileCase{"RewrittenWhileRead", rewriteOnePixel, "changed while it was read"}),
    [](const testing::TestParamInfo<HostileCase>& row) { return row.param.name; });

TEST(HostileBmpByName, CutFileIsRefusedBeforeAnyOutput) {
    const TempDir dir;
    const fs::path bmp = dir.path() / "HRB1.bmp";
    testsupport::writeImage(bmp, photoLike(20, 30, 1));
    cutInHalf(bmp);
    std::string error;
    EXPECT_FALSE(result_png::convertToPng(bmp, dir.path() / "HRB1.png", {}, error));
    EXPECT_NE(error.find("HRB1.bmp"), std::string::npos) << error;
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"HRB1.bmp"});
}

// A disk that fills part way through a file (a file size limit stands for
// it): the conversion fails naming the PNG, and no temporary file stays.
TEST(FullDisk, FailedWriteLeavesNoFile) {
    const TempDir dir;
    const fs::path bmp = dir.path() / "HRB2.bmp";
    testsupport::writeImage(bmp, photoLike(300, 400, 2));
    const testsupport::FileSizeLimit fullDisk(4096);
    ASSERT_TRUE(fullDisk.applied());
    // With a description too: a WebP is then written whole at the end, by
    // another path.
    for (const LosslessFormat format : {LosslessFormat::Png, LosslessFormat::Tiff, LosslessFormat::Webp})
        for (const bool palette : {false, true})
            for (const std::string_view description : {"", "{\"level\":1}"}) {
                std::string error;
                const auto colours = palette ? protocol::levelMapColours(1) : std::vector<protocol::BgrColour>{};
                const std::string name = "HRB2" + extensionOf(format);
                EXPECT_FALSE(result_png::convertToLossless(bmp, dir.path() / name, format, colours, error, description));
                EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
                EXPECT_NE(error.find(name), std::string::npos) << error;
                EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"HRB2.bmp"});
            }
}

// WebP holds at most 16383 pixels a side: a wider result is refused before
// anything is read or written, naming the file, its size and the limit; the
// other formats take it.
TEST(WebpLimit, WiderResultIsRefusedClearly) {
    const TempDir dir;
    const fs::path bmp = dir.path() / "HRB5.bmp";
    for (const cv::Size size : {cv::Size(16384, 1), cv::Size(1, 16384)}) {
        testsupport::writeImage(bmp, photoLike(size.height, size.width, 4));
        std::string error;
        EXPECT_FALSE(result_png::convertToLossless(bmp, dir.path() / "HRB5.webp", LosslessFormat::Webp, {}, error));
        EXPECT_NE(error.find("HRB5.bmp"), std::string::npos) << error;
        EXPECT_NE(error.find("16383"), std::string::npos) << error;
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"HRB5.bmp"});
        EXPECT_TRUE(result_png::convertToLossless(bmp, dir.path() / "HRB5.tiff", LosslessFormat::Tiff, {}, error))
            << error;
        fs::remove(dir.path() / "HRB5.tiff");
    }
    testsupport::writeImage(bmp, photoLike(2, 16383, 4));
    std::string error;
    EXPECT_TRUE(result_png::convertToLossless(bmp, dir.path() / "HRB5.webp", LosslessFormat::Webp, {}, error))
        << error;
}

// A TIFF of a level map with a colour of no level: dropped at that pixel and
// written again as RGB, exactly, with no trace of the first attempt.
TEST(ForeignColourInTiff, StillConvertsExactlyAsRgb) {
    const TempDir dir;
    cv::Mat image = levelMapLike(40, 23, 3, 3);
    image.at<cv::Vec3b>(39, 22) = testsupport::pixelOf(protocol::kLevelViolet);
    const fs::path bmp = dir.path() / "ContoursL3.bmp";
    testsupport::writeImage(bmp, image);
    std::string error;
    ASSERT_TRUE(result_png::convertToLossless(bmp, dir.path() / "out.tiff", LosslessFormat::Tiff,
                                              protocol::levelMapColours(3), error))
        << error;
    EXPECT_TRUE(testsupport::sameImage(codecs::readImage((dir.path() / "out.tiff").string(), cv::IMREAD_COLOR),
                                       image));
    EXPECT_EQ(tiffKindOf(dir.path() / "out.tiff").photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"ContoursL3.bmp", "out.tiff"}));
}

// Two colours that are not white and black: a 1-bit palette TIFF, exact.
TEST(TwoColourPaletteTiff, DecodesToTheBmpsPixels) {
    const TempDir dir;
    const std::vector<protocol::BgrColour> colours = {protocol::kLevelWhite, protocol::kLevelViolet};
    cv::Mat image = levelMapLike(17, 21, 2, 9);
    image.forEach<cv::Vec3b>([](cv::Vec3b& pixel, const int*) {
        if (pixel == cv::Vec3b(0, 0, 0)) pixel = testsupport::pixelOf(protocol::kLevelViolet);
    });
    const fs::path bmp = dir.path() / "map.bmp";
    testsupport::writeImage(bmp, image);
    std::string error;
    ASSERT_TRUE(result_png::convertToLossless(bmp, dir.path() / "map.tiff", LosslessFormat::Tiff, colours, error))
        << error;
    EXPECT_TRUE(testsupport::sameImage(codecs::readImage((dir.path() / "map.tiff").string(), cv::IMREAD_COLOR),
                                       image));
    const TiffKind kind = tiffKindOf(dir.path() / "map.tiff");
    EXPECT_EQ(kind.photometric, PHOTOMETRIC_PALETTE);
    EXPECT_EQ(kind.bitsPerSample, 1);
}

}  // namespace
