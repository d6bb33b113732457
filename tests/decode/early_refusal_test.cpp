// What is refused before decoding, and what must not be: result sizes that
// no BMP can hold, headers beyond OpenCV's pixel limits (where cv::imread
// throws, the oracle), JPEG files of too many scans on both routes, and the
// scan count itself against libjpeg's own reading of the same files.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"
#include "decode_limits.hpp"
#include "encoded_files.hpp"
#include "exif_orientation.hpp"
#include "image_loading.hpp"
#include "jpeg_scan_count.hpp"
#include "test_support.hpp"

namespace {

using namespace decodetest;
using analogy::DecodeRoute;
using analogy::ImageSize;

template <typename Case>
std::string nameOfCase(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

struct BmpCase {
    ImageSize size;
    bool fits;
};

void PrintTo(const BmpCase& bmp, std::ostream* os) {
    *os << bmp.size.width << "x" << bmp.size.height << (bmp.fits ? ", fits" : ", too large");
}

class ResultBmpSize : public ::testing::TestWithParam<BmpCase> {};

// The largest file is 2^31 - 1 bytes: 54 header bytes and rows padded to
// four bytes.
TEST_P(ResultBmpSize, FitsOnlyWithinTheSizeField) {
    const auto [size, fits] = GetParam();
    EXPECT_EQ(analogy::bmpCanHold(size), fits);
    EXPECT_EQ(analogy::resultSizeRefusal(size).has_value(), !fits);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, ResultBmpSize,
    ::testing::Values(BmpCase{{1, 536870898}, true},   // 54 + 4 * h = 2^31 - 2
                      BmpCase{{1, 536870899}, false},  // 2^31 + 2
                      BmpCase{{4, 178956966}, true},   // stride 12, 2^31 - 1 - 1
                      BmpCase{{4, 178956967}, false},
                      BmpCase{{26754, 26754}, true},  // 80264 * 26754 + 54 < 2^31
                      BmpCase{{30000, 30000}, false}, BmpCase{{1 << 20, 1}, true},
                      BmpCase{{65535, 65535}, false}),
    [](const ::testing::TestParamInfo<BmpCase>& bmp) {
        return std::to_string(bmp.param.size.width) + "x" + std::to_string(bmp.param.size.height) +
               (bmp.param.fits ? "_fits" : "_too_large");
    });

class DecodeRefusal : public ::testing::Test {
protected:
    std::string write(const Bytes& bytes) {
        const std::string path = (dir_.path() / ("file" + std::to_string(files_++))).string();
        writeBytes(path, bytes);
        return path;
    }

private:
    testsupport::TempDir dir_;
    int files_ = 0;
};

bool imreadThrows(const std::string& path) {
    try {
        codecs::readImage(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return true;
    }
    return false;
}

TEST_F(DecodeRefusal, PngTooLargeForAResultIsRefusedFromItsHeaderWithItsSize) {
    const std::string path = write(withPngSize(encodePng({}), 30000, 30000));
    const analogy::DecoderChoice choice = analogy::chooseDecoder(path);
    ASSERT_TRUE(choice.header.has_value());
    EXPECT_EQ(choice.header->width, 30000);
    EXPECT_EQ(choice.header->height, 30000);
    const auto refusal = analogy::earlyRefusal(choice);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("30000 x 30000"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("2700000054 bytes"), std::string::npos) << *refusal;
}

TEST_F(DecodeRefusal, SmallImageIsNotRefused) {
    const analogy::DecoderChoice choice = analogy::chooseDecoder(write(encodePng({})));
    EXPECT_EQ(choice.route, DecodeRoute::Rows);
    EXPECT_FALSE(analogy::earlyRefusal(choice).has_value());
}

struct OversizedCase {
    const char* name;
    Bytes (*make)();
};

void PrintTo(const OversizedCase& oversized, std::ostream* os) { *os << oversized.name; }

class BeyondPixelLimit : public DecodeRefusal,
                         public ::testing::WithParamInterface<OversizedCase> {};

// cv::imread throws for these headers; the row decoders refuse them without
// handing them on.
TEST_P(BeyondPixelLimit, RefusedWhereImreadThrows) {
    const std::string path = write(GetParam().make());
    ASSERT_TRUE(imreadThrows(path));
    const analogy::DecoderChoice choice = analogy::chooseDecoder(path);
    EXPECT_EQ(choice.route, DecodeRoute::Refused);
    EXPECT_NE(choice.reason.find("limit"), std::string::npos) << choice.reason;
    const analogy::LoadedImage loaded = analogy::loadImage(path);
    EXPECT_TRUE(loaded.bgr.empty());
    EXPECT_EQ(loaded.error, choice.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BeyondPixelLimit,
    ::testing::Values(OversizedCase{"png_40000x40000",
                                    [] { return withPngSize(encodePng({}), 40000, 40000); }},
                      OversizedCase{"jpeg_60000x60000",
                                    [] { return withJpegSize(encodeJpeg({}), 60000, 60000); }},
                      OversizedCase{"jpeg_progressive_40000x40000",
                                    [] {
                                        JpegSpec spec;
                                        spec.progressive = true;
                                        return withJpegSize(encodeJpeg(spec), 40000, 40000);
                                    }}),
    nameOfCase<OversizedCase>);

Bytes progressive(JpegColour colour) {
    JpegSpec spec;
    spec.width = 16, spec.height = 16, spec.progressive = true, spec.colour = colour;
    if (colour == JpegColour::Cmyk) spec.lumaH = 1, spec.lumaV = 1;
    return encodeJpeg(spec);
}

struct ScanCase {
    const char* name;
    Bytes (*make)();
    DecodeRoute routeWithinLimit;
};

void PrintTo(const ScanCase& scans, std::ostream* os) { *os << scans.name; }

class ManyScans : public DecodeRefusal, public ::testing::WithParamInterface<ScanCase> {};

// One scan past the limit is refused on either route; the limit itself is
// still decoded, as cv::imread decodes it.
TEST_P(ManyScans, RefusedPastTheLimitOnEitherRoute) {
    const Bytes file = GetParam().make();
    const std::string atLimit = write(withRepeatedLastScan(file, analogy::kMaxJpegScans));
    const std::string pastLimit = write(withRepeatedLastScan(file, analogy::kMaxJpegScans + 1));

    EXPECT_EQ(analogy::chooseDecoder(atLimit).route, GetParam().routeWithinLimit);
    const analogy::LoadedImage loaded = analogy::loadImage(atLimit);
    ASSERT_FALSE(loaded.bgr.empty()) << loaded.error;
    EXPECT_TRUE(testsupport::sameImage(loaded.bgr, codecs::readImage(atLimit, cv::IMREAD_COLOR)));

    const analogy::LoadedImage refused = analogy::loadImage(pastLimit);
    EXPECT_TRUE(refused.bgr.empty());
    EXPECT_EQ(refused.error, analogy::tooManyScansMessage());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ManyScans,
    ::testing::Values(ScanCase{"progressive_rows", [] { return progressive(JpegColour::YCbCr); },
                               DecodeRoute::Rows},
                      ScanCase{"progressive_cmyk_imread",
                               [] { return progressive(JpegColour::Cmyk); }, DecodeRoute::OpenCv},
                      ScanCase{"progressive_turned_imread",
                               [] {
                                   return withExifOrientation(progressive(JpegColour::YCbCr), 6,
                                                              ByteOrder::Big);
                               },
                               DecodeRoute::OpenCv}),
    nameOfCase<ScanCase>);

TEST_F(DecodeRefusal, RowDecoderStopsAtTheScanPastTheLimit) {
    const std::string path = write(withRepeatedLastScan(progressive(JpegColour::YCbCr), 2000));
    analogy::DecoderChoice choice = analogy::chooseDecoder(path);
    ASSERT_EQ(choice.route, DecodeRoute::Rows);
    const analogy::LoadedImage rows = analogy::readAllRows(*choice.rows);
    EXPECT_TRUE(rows.bgr.empty());
    EXPECT_EQ(rows.error, analogy::tooManyScansMessage());
}

struct CountCase {
    const char* name;
    Bytes (*make)();
};

void PrintTo(const CountCase& count, std::ostream* os) { *os << count.name; }

class JpegScanCount : public DecodeRefusal, public ::testing::WithParamInterface<CountCase> {};

TEST_P(JpegScanCount, SameAsLibjpegReads) {
    const Bytes file = GetParam().make();
    EXPECT_EQ(analogy::countJpegScans(write(file), 100000), scansReadByLibjpeg(file));
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegScanCount,
    ::testing::Values(
        CountCase{"baseline", [] { return encodeJpeg({}); }},
        CountCase{"progressive", [] { return progressive(JpegColour::YCbCr); }},
        CountCase{"progressive_grey", [] { return progressive(JpegColour::Grey); }},
        CountCase{"progressive_arithmetic",
                  [] {
                      JpegSpec spec;
                      spec.progressive = true, spec.arithmetic = true;
                      return encodeJpeg(spec);
                  }},
        CountCase{"restart_markers",
                  [] {
                      JpegSpec spec;
                      spec.width = 300, spec.height = 64, spec.restartRows = 1,
                      spec.progressive = true;
                      return encodeJpeg(spec);
                  }},
        CountCase{"exif", [] { return withExifOrientation(encodeJpeg({}), 3, ByteOrder::Little); }},
        CountCase{"repeated_scans",
                  [] { return withRepeatedLastScan(progressive(JpegColour::YCbCr), 40); }}),
    nameOfCase<CountCase>);

TEST_F(DecodeRefusal, ScanCountStopsOncePastTheLimit) {
    const std::string path = write(withRepeatedLastScan(progressive(JpegColour::YCbCr), 5000));
    EXPECT_EQ(analogy::countJpegScans(path, 10), 11);
}

// EXIF blocks that cannot be read to the end leave the choice to cv::imread.
TEST(ExifOrientation, DoubtfulBlocksKeepNothing) {
    Bytes tiff = exifTiff(1, ByteOrder::Little);
    EXPECT_TRUE(analogy::exifKeepsStoredOrientation(tiff));
    EXPECT_FALSE(analogy::exifKeepsStoredOrientation(cut(tiff, tiff.size() - 8)));  // entry cut
    EXPECT_FALSE(analogy::exifKeepsStoredOrientation(cut(tiff, 6)));                // no directory
    tiff[4] = 0xF0;  // the directory far beyond the block
    EXPECT_FALSE(analogy::exifKeepsStoredOrientation(tiff));
}

// OpenCV skips a segment of six bytes or fewer, and a block without the TIFF
// mark, without reading any tag.
TEST(ExifOrientation, BlocksThatOpenCvDoesNotReadKeepTheRows) {
    const Bytes shortSegment = {'E', 'x', 'i', 'f', 0, 0};
    EXPECT_TRUE(analogy::app1KeepsStoredOrientation(shortSegment));
    Bytes tiff = exifTiff(6, ByteOrder::Big);
    tiff[3] = 43;
    EXPECT_TRUE(analogy::exifKeepsStoredOrientation(tiff));
}

}  // namespace

// A file that OpenCV would give to its DICOM reader never reaches OpenCV,
// whose DICOM reader aborts the process on some malformed files (this one,
// found by fuzzing, fails an assertion in GDCM): it loads as no image, with
// a reason, from a path and from memory alike; the signature needs its whole
// 128-byte preamble.
TEST(DicomSignature, FileNeverReachesOpenCvsReader) {
    const std::string crash = std::string(
        "\x7f\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x03\x00\x00\xff\x00\x01\x00\x00\xff\xdb\x00"
        "\x43\x00\x10\x0b\x0c\x0e\x0c\x30\x10\x0e\x0d\x1a\x10\x00\x02\x02\x03\x02\x00\x01\x00\x00\x00\x00"
        "\x00\x00\x09\x00\x00\x00\x02\x01\x05\x00\x00\x00\x00\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\xc3\xff"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x02\x01\x10\x11\xa8\x21\x99\x00\x01\x03\x00\x00\xff\x00\x01\x00"
        "\x00\xfd\xdb\x00\x43\x00\x10\x0b\x0c\x0e\x0c\x0a\x10\x0e\x0d\x0e\x12\x11\x10\x13\x18\x28\x1a\x18"
        "\x16\xd4\xff\xc4\x00\x1b\x11\x00\x44\x49\x43\x4d\x23\xde",
        134);
    const std::span bytes(reinterpret_cast<const unsigned char*>(crash.data()), crash.size());
    ASSERT_TRUE(codecs::hasDicomSignature(bytes));
    ASSERT_TRUE(codecs::reachesDicomReader(bytes));
    EXPECT_FALSE(codecs::hasDicomSignature(bytes.first(131)));
    const testsupport::TempDir dir;
    const auto path = dir.path() / "scan.jpg";
    testsupport::writeFile(path, crash);

    const analogy::LoadedImage loaded = analogy::loadImage(path.string());
    EXPECT_TRUE(loaded.bgr.empty());
    EXPECT_FALSE(loaded.error.empty());
    EXPECT_TRUE(codecs::readImage(path.string(), cv::IMREAD_COLOR).empty());
    EXPECT_TRUE(codecs::decodeImage(bytes, cv::IMREAD_COLOR).empty());
}

// A photograph that holds "DICM" at byte 128 by chance (in a JPEG's tables,
// in a BMP's pixels) is its own format's, which OpenCV's readers claim
// before DICOM's: it loads, through the programs' decoders and through
// OpenCV alike, to the same pixels (found by fuzzing: a JPEG refused by one
// path and read by the other). A PNG's signature is enough to tell.
TEST(DicomSignature, PhotographsHoldingItByChanceStillLoad) {
    const cv::Mat photo = testsupport::randomImage(40, 50, CV_8UC3, 21);
    const testsupport::TempDir dir;
    for (const std::string extension : {".jpg", ".bmp"}) {
        std::vector<unsigned char> encoded;
        ASSERT_TRUE(codecs::encodeImage(extension, photo, encoded, {}));
        ASSERT_GT(encoded.size(), 200u);
        std::copy_n("DICM", 4, encoded.begin() + 128);
        const std::span bytes(encoded.data(), encoded.size());
        ASSERT_TRUE(codecs::hasDicomSignature(bytes));
        EXPECT_FALSE(codecs::reachesDicomReader(bytes)) << extension;
        const auto path = dir.path() / ("chance" + extension);
        testsupport::writeFile(path, std::string(encoded.begin(), encoded.end()));
        const analogy::LoadedImage loaded = analogy::loadImage(path.string());
        const cv::Mat read = codecs::readImage(path.string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(loaded.bgr.empty()) << extension << ": " << loaded.error;
        ASSERT_FALSE(read.empty()) << extension;
        EXPECT_EQ(cv::norm(loaded.bgr, read, cv::NORM_INF), 0.0) << extension;
    }
    std::vector<unsigned char> png(200, 0);
    std::copy_n("\x89PNG\r\n\x1A\n", 8, png.begin());
    std::copy_n("DICM", 4, png.begin() + 128);
    EXPECT_FALSE(codecs::reachesDicomReader(png));
}
