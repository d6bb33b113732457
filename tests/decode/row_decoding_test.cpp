// The row decoders against cv::imread(IMREAD_COLOR), byte for byte, on a
// table of generated files: every PNG colour type and depth, JPEG variants,
// EXIF orientations and files cut short. Each case also states the route
// the file must take, so that a row decoder cannot pass by sending every
// file to cv::imread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "encoded_files.hpp"
#include "file_descriptor.hpp"
#include "image_codecs.hpp"
#include "image_format.hpp"
#include "image_loading.hpp"
#include "test_support.hpp"

namespace {

using namespace decodetest;
using analogy::DecodeRoute;

// One row of the test table. The file comes from a function, so the test makes its bytes when it
// runs; `route` is the route that chooseDecoder must report for them.
struct FileCase {
    std::string name;
    std::function<Bytes()> make;
    DecodeRoute route;
};

// Found by gtest through argument-dependent lookup, so that a failure names the case.
void PrintTo(const FileCase& file, std::ostream* out) { *out << file.name; }

// cv::imread's image, or an empty one where it throws (beyond its limits).
cv::Mat imreadOrEmpty(const std::string& path) {
    // A cv::Exception counts as "no image", so a file that both sides turn down compares as equal.
    // Other exceptions pass through and fail the test.
    try {
        return codecs::readImage(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};
    }
}

::testing::AssertionResult sameImage(const cv::Mat& actual, const cv::Mat& expected) {
    // Two empty images agree: for a file that cv::imread cannot load, having no image is the right
    // result.
    if (actual.empty() && expected.empty()) return ::testing::AssertionSuccess();
    // Past the line above at most one side is empty, so a difference here means that one decoder
    // gave an image and the other did not.
    if (actual.empty() != expected.empty())
        return ::testing::AssertionFailure()
               << (actual.empty() ? "no image where cv::imread gives one"
                                  : "an image where cv::imread gives none");
    // The namespace must be spelled out: the bare name would find this very function and recurse
    // without end.
    if (testsupport::sameImage(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "different pixels: " << actual.cols << "x" << actual.rows << " type " << actual.type()
           << " against " << expected.cols << "x" << expected.rows << " type " << expected.type();
}

class RowPathMatchesImread : public ::testing::TestWithParam<FileCase> {};

// Checks three things in turn: the route chosen from the content, the row decoder by itself when
// that route is Rows, and loadImage as a whole on either route. cv::imread's result for the same
// path is the reference for both image comparisons.
TEST_P(RowPathMatchesImread, SameRouteAndBytes) {
    const testsupport::TempDir dir;
    const std::string path = (dir.path() / "query").string();  // no extension: content decides
    writeBytes(path, GetParam().make());
    const cv::Mat expected = imreadOrEmpty(path);

    analogy::DecoderChoice choice = analogy::chooseDecoder(path);
    // An assertion that ends the test, not an expectation: after a wrong route the steps below
    // would compare the wrong decoder, or use `choice.rows` for a file that should not have one.
    ASSERT_EQ(choice.route, GetParam().route) << choice.reason;
    if (choice.route == DecodeRoute::Rows) {
        // The row decoder alone, without the fallback of loadImage.
        const analogy::LoadedImage rows = analogy::readAllRows(*choice.rows);
        EXPECT_TRUE(sameImage(rows.bgr, expected)) << rows.error;
    }
    // Lets go of the row decoder before loadImage starts afresh on the same path; this is why
    // `choice` is not const.
    choice.rows.reset();
    // Runs for the OpenCv cases too, where it is the sole comparison of pixels.
    EXPECT_TRUE(sameImage(analogy::loadImage(path).bgr, expected));
}

// The signature decides, whatever the name says.
TEST(DecoderChoice, ContentDecidesNotTheName) {
    // The names are crossed on purpose: PNG bytes under .jpg, JPEG bytes under .png and BMP bytes
    // under .jpeg. A choice made by extension would pick the wrong decoder for all three.
    const testsupport::TempDir dir;
    const std::string png = (dir.path() / "photo.jpg").string();
    const std::string jpeg = (dir.path() / "photo.png").string();
    const std::string bmp = (dir.path() / "photo.jpeg").string();
    writeBytes(png, encodePng({}));
    writeBytes(jpeg, encodeJpeg({}));
    testsupport::writeImage(dir.path() / "image.bmp", testsupport::randomImage(5, 7, CV_8UC3, 3));
    // The image gets its misleading name once its content exists, so the .jpeg ending has no say
    // in how it is encoded.
    std::filesystem::rename(dir.path() / "image.bmp", bmp);
    for (const std::string& path : {png, jpeg}) {
        analogy::DecoderChoice choice = analogy::chooseDecoder(path);
        ASSERT_EQ(choice.route, DecodeRoute::Rows) << path << ": " << choice.reason;
        EXPECT_TRUE(sameImage(analogy::readAllRows(*choice.rows).bgr, imreadOrEmpty(path))) << path;
    }
    // A BMP has no row decoder here, so even with a JPEG's name it goes to cv::imread.
    EXPECT_EQ(analogy::chooseDecoder(bmp).route, DecodeRoute::OpenCv);
    EXPECT_TRUE(sameImage(analogy::loadImage(bmp).bgr, imreadOrEmpty(bmp)));
}

// The signature is read from regular files only: a FIFO holding a PNG
// signature (both ends kept open here, so that a reader would get the
// bytes, not wait) is left unread, and a device is never read.
TEST(DecoderChoice, SignatureIsNeverReadFromAFifoOrADevice) {
    const testsupport::TempDir dir;
    const std::string fifo = (dir.path() / "photo.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO for reading and writing keeps both ends open in one descriptor. O_NONBLOCK
    // makes the read at the end of the test fail at once, rather than hang, if the bytes are gone.
    const posix::FileDescriptor ends(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(ends.valid());
    const Bytes png = encodePng({});
    // A PNG signature is eight bytes long; with the .png name as well, everything but the file's
    // type speaks for a PNG.
    const Bytes signature(png.begin(), png.begin() + 8);
    ASSERT_TRUE(posix::writeAll(ends, signature.data(), signature.size()));

    EXPECT_EQ(analogy::formatOfFile(fifo), analogy::ImageFormat::Other);
    // The buffer is larger than the signature, so the count tells what is left: 8 if nothing was
    // taken, fewer if a part was, and -1 if all of it was.
    Bytes left(16);
    EXPECT_EQ(::read(ends.get(), left.data(), left.size()), 8) << "the FIFO was read";
    EXPECT_EQ(analogy::formatOfFile("/dev/zero"), analogy::ImageFormat::Other);
}

std::string depthName(int bitDepth) { return std::to_string(bitDepth) + "bit"; }

// Builds the table in three parts: each colour type at each of its depths with and without tRNS,
// then odd sizes, then the interlaced and EXIF files. The first part gives 26 cases: 10 grey, 2
// grey with alpha, 4 RGB, 2 RGBA and 8 palette.
std::vector<FileCase> pngCases() {
    struct Kind {
        PngColour colour;
        const char* name;
        std::vector<int> depths;
        // The PNG standard forbids a tRNS chunk in the colour types that already have an alpha
        // channel.
        bool canHaveTrns;
    };
    // The depths are those that PNG allows for the colour type; 16 bits, for instance, do not
    // exist for a palette.
    const std::vector<Kind> kinds = {
        {PngColour::Grey, "grey", {1, 2, 4, 8, 16}, true},
        {PngColour::GreyAlpha, "greyalpha", {8, 16}, false},
        {PngColour::Rgb, "rgb", {8, 16}, true},
        {PngColour::Rgba, "rgba", {8, 16}, false},
        {PngColour::Palette, "palette", {1, 2, 4, 8}, true},
    };
    std::vector<FileCase> cases;
    for (const Kind& kind : kinds)
        for (int depth : kind.depths)
            for (bool trns : {false, true}) {
                if (trns && !kind.canHaveTrns) continue;
                PngSpec spec;
                spec.colour = kind.colour;
                spec.bitDepth = depth;
                spec.transparency = trns;
                // Taken from the position in the table: png_grey_1bit gets seed 1 and
                // png_grey_1bit_trns seed 2. A case put in earlier shifts the seeds, and so the
                // samples, of those after it.
                spec.seed = static_cast<unsigned>(cases.size() + 1);
                // The lambda copies the spec, which is gone by the time the test calls it.
                cases.push_back({std::string("png_") + kind.name + "_" + depthName(depth) +
                                     (trns ? "_trns" : ""),
                                 [spec] { return encodePng(spec); }, DecodeRoute::Rows});
            }
    // Odd sizes: a single column, a single row, sub-byte rows that end
    // inside a byte.
    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{1, 1}, {1, 9}, {11, 1}, {5, 3}}) {
        PngSpec spec;
        // At two bits a sample, 11 pixels take 22 bits, so the third byte of the row has two
        // unused bits; 5 pixels take 10 bits and leave six unused in the second.
        spec.width = width, spec.height = height, spec.colour = PngColour::Grey, spec.bitDepth = 2;
        cases.push_back({"png_grey_2bit_" + std::to_string(width) + "x" + std::to_string(height),
                         [spec] { return encodePng(spec); }, DecodeRoute::Rows});
    }
    // An interlaced PNG stores its pixels in seven passes over the image, so its rows are not
    // complete one after another from the top; such files must go to cv::imread.
    PngSpec interlaced;
    interlaced.interlaced = true;
    cases.push_back({"png_interlaced_rgb", [interlaced] { return encodePng(interlaced); },
                     DecodeRoute::OpenCv});
    // Changing the spec again is harmless to the case above, whose lambda holds its own copy.
    interlaced.colour = PngColour::Palette, interlaced.bitDepth = 4;
    cases.push_back({"png_interlaced_palette", [interlaced] { return encodePng(interlaced); },
                     DecodeRoute::OpenCv});
    // Orientation 1 means upright and can stay on the row route; 6 asks for a quarter turn, which
    // needs more than one row at a time.
    for (int orientation : {1, 6}) {
        PngSpec spec;
        spec.exifOrientation = orientation;
        cases.push_back({"png_exif_orientation" + std::to_string(orientation),
                         [spec] { return encodePng(spec); },
                         orientation == 1 ? DecodeRoute::Rows : DecodeRoute::OpenCv});
    }
    return cases;
}

// Damages one 64 x 48 RGB file in different ways. The dividing line is the first image data: a
// file broken before it must go to cv::imread, while one broken in or after it stays on the row
// route and must still give the same pixels.
std::vector<FileCase> cutPngCases() {
    PngSpec spec;
    spec.width = 64, spec.height = 48;
    const Bytes whole = encodePng(spec);
    const std::size_t idat = offsetOfPngChunk(whole, "IDAT");
    const std::size_t iend = offsetOfPngChunk(whole, "IEND");
    // Makes the function for a FileCase. Both lambdas hold the bytes by value, since the table
    // outlives `whole`.
    const auto cutAt = [whole](std::size_t length) {
        return [whole, length] { return cut(whole, length); };
    };
    // The signature has 8 bytes and the header chunk 8 more before its data, so a cut at 20 keeps
    // just the width. The 8 added to `idat` steps over the chunk's length and type, to land among
    // the compressed bytes. Claiming 80 columns makes a row 1 + 80 * 3 = 241 bytes where 193 were
    // stored, so row starts drift away from the real ones.
    return {
        {"png_cut_in_signature", cutAt(5), DecodeRoute::OpenCv},
        {"png_cut_in_header", cutAt(20), DecodeRoute::OpenCv},
        {"png_cut_at_image_data", cutAt(idat), DecodeRoute::OpenCv},
        {"png_cut_in_image_data", cutAt(idat + 8 + (iend - idat) / 2), DecodeRoute::Rows},
        {"png_cut_before_end", cutAt(iend), DecodeRoute::Rows},
        {"png_cut_in_end", cutAt(whole.size() - 3), DecodeRoute::Rows},
        // Headers that lie about the data that follows.
        {"png_header_claims_more_rows", [whole] { return withPngSize(whole, 64, 96); },
         DecodeRoute::Rows},
        {"png_header_claims_fewer_rows", [whole] { return withPngSize(whole, 64, 24); },
         DecodeRoute::Rows},
        {"png_header_claims_wider_rows", [whole] { return withPngSize(whole, 80, 48); },
         DecodeRoute::Rows},
        // An unknown ancillary chunk is skipped by both decoders; one whose
        // type is not four letters ends libpng, before the image data or
        // after it.
        {"png_unknown_chunk_before_image",
         [whole, idat] { return withPngChunk(whole, idat, "zkPq", Bytes(15, 7)); }, DecodeRoute::Rows},
        {"png_bad_chunk_type_before_image",
         [whole, idat] { return withPngChunk(whole, idat, "tR=N", Bytes(15, 7)); },
         DecodeRoute::OpenCv},
        {"png_bad_chunk_type_after_image",
         [whole, iend] { return withPngChunk(whole, iend, "z9kq", Bytes(3, 1)); }, DecodeRoute::Rows},
        {"png_empty_bad_chunk_type_after_image",
         [whole, iend] { return withPngChunk(whole, iend, "zk q", Bytes()); }, DecodeRoute::Rows},
    };
}

std::vector<FileCase> jpegCases() {
    std::vector<FileCase> cases;
    // Takes the spec by value, so callers can go on changing theirs, and sets the seed from the
    // position in the table.
    const auto add = [&cases](const std::string& name, JpegSpec spec, DecodeRoute route) {
        spec.seed = static_cast<unsigned>(cases.size() + 1);
        cases.push_back({name, [spec] { return encodeJpeg(spec); }, route});
    };
    struct Sampling {
        const char* name;
        int h, v;
    };
    // These are the factors of the first component: 2x2 makes blocks of 16 x 16 pixels, 2x1 of 16
    // x 8, and 1x2 of 8 x 16. The default 37 x 23 image is a multiple of none of them, so its
    // right and bottom blocks are partly filled.
    for (const Sampling& sampling : {Sampling{"420", 2, 2}, Sampling{"422", 2, 1},
                                     Sampling{"444", 1, 1}, Sampling{"440", 1, 2}})
        for (bool progressive : {false, true}) {
            JpegSpec spec;
            spec.lumaH = sampling.h, spec.lumaV = sampling.v, spec.progressive = progressive;
            add(std::string("jpeg_") + (progressive ? "progressive_" : "baseline_") + sampling.name,
                spec, DecodeRoute::Rows);
        }
    JpegSpec grey;
    // With a single component there is no chroma to subsample, so the factors are set to 1.
    grey.colour = JpegColour::Grey, grey.lumaH = 1, grey.lumaV = 1;
    add("jpeg_grey", grey, DecodeRoute::Rows);
    grey.progressive = true;
    add("jpeg_grey_progressive", grey, DecodeRoute::Rows);
    JpegSpec rgb;
    rgb.colour = JpegColour::Rgb, rgb.lumaH = 1, rgb.lumaV = 1;
    add("jpeg_rgb_components", rgb, DecodeRoute::Rows);
    JpegSpec restarts;
    // With 2x2 sampling, 200 x 120 pixels make 8 rows of 13 MCUs, enough for several restarts
    // within one image.
    restarts.width = 200, restarts.height = 120, restarts.restartRows = 1;
    add("jpeg_restart_markers", restarts, DecodeRoute::Rows);
    JpegSpec arithmetic;
    arithmetic.arithmetic = true;
    add("jpeg_arithmetic", arithmetic, DecodeRoute::Rows);
    JpegSpec tiny;
    // Still coded as a whole 16 x 16 MCU, of which one pixel is kept.
    tiny.width = 1, tiny.height = 1;
    add("jpeg_one_pixel", tiny, DecodeRoute::Rows);
    JpegSpec cmyk;
    // Four components; both this and the YCCK form below must go to cv::imread.
    cmyk.colour = JpegColour::Cmyk, cmyk.lumaH = 1, cmyk.lumaV = 1;
    add("jpeg_cmyk", cmyk, DecodeRoute::OpenCv);
    cmyk.colour = JpegColour::Ycck;
    add("jpeg_ycck", cmyk, DecodeRoute::OpenCv);
    return cases;
}

std::vector<FileCase> exifJpegCases() {
    std::vector<FileCase> cases;
    JpegSpec spec;
    spec.width = 40, spec.height = 24;  // not square: a turn changes the size
    const Bytes plain = encodeJpeg(spec);
    // The names carry the TIFF byte order marks, "ii" for little-endian and "mm" for big-endian.
    // Orientations 5 to 8 swap the sides, so 40 x 24 becomes 24 x 40; 1 alone stays on the row
    // route.
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big})
        for (int orientation = 1; orientation <= 8; ++orientation)
            cases.push_back({"jpeg_exif_" + std::string(order == ByteOrder::Little ? "ii" : "mm") +
                                 "_orientation" + std::to_string(orientation),
                             [plain, orientation, order] {
                                 return withExifOrientation(plain, orientation, order);
                             },
                             orientation == 1 ? DecodeRoute::Rows : DecodeRoute::OpenCv});
    // Values outside 1..8 leave the image as stored in OpenCV; doubt sends
    // them to cv::imread all the same.
    cases.push_back({"jpeg_exif_orientation9",
                     [plain] { return withExifOrientation(plain, 9, ByteOrder::Little); },
                     DecodeRoute::OpenCv});
    return cases;
}

// The JPEG counterpart of cutPngCases: the whole header of the first scan must be there for the
// row route, and damage after it must not change the route.
std::vector<FileCase> cutJpegCases() {
    std::vector<FileCase> cases;
    for (bool progressive : {false, true}) {
        JpegSpec spec;
        spec.width = 96, spec.height = 64, spec.progressive = progressive;
        const Bytes whole = encodeJpeg(spec);
        // 0xDA is the start-of-scan marker. A progressive file has several scans, and this is the
        // first.
        const std::size_t scan = offsetOfJpegMarker(whole, 0xDA);
        // The marker takes two bytes, and the big-endian length after it counts its own two bytes
        // but not the marker. A scan header for three components has length 12, so its data starts
        // at scan + 14.
        const std::size_t scanData =
            scan + 2 + (std::size_t{whole[scan + 2]} << 8 | whole[scan + 3]);
        const std::string kind = progressive ? "progressive" : "baseline";
        const auto cutAt = [whole](std::size_t length) {
            return [whole, length] { return cut(whole, length); };
        };
        cases.push_back({"jpeg_" + kind + "_cut_in_header", cutAt(scan / 2), DecodeRoute::OpenCv});
        // Keeps the marker and the length but nothing that the length promises.
        cases.push_back(
            {"jpeg_" + kind + "_cut_in_first_scan_header", cutAt(scan + 4), DecodeRoute::OpenCv});
        // The header is complete but no coded data follows, so both decoders have to fill the
        // whole image in the same way.
        cases.push_back(
            {"jpeg_" + kind + "_cut_after_first_scan_header", cutAt(scanData), DecodeRoute::Rows});
        cases.push_back({"jpeg_" + kind + "_cut_in_pixel_data",
                         cutAt(scan + (whole.size() - scan) / 2), DecodeRoute::Rows});
        // The last two bytes are the end-of-image marker, FF D9.
        cases.push_back(
            {"jpeg_" + kind + "_without_end_marker", cutAt(whole.size() - 2), DecodeRoute::Rows});
        // After the image: a broken table segment, or junk past the end marker.
        cases.push_back({"jpeg_" + kind + "_broken_after_image",
                         [whole] {
                             Bytes file = cut(whole, whole.size() - 2);
                             // FF C4 opens a Huffman table segment. Its length of 3 leaves one
                             // byte, 0x77, where a table needs at least 17: one for its class and
                             // number and 16 counts. The end marker follows.
                             for (int byte : {0xFF, 0xC4, 0x00, 0x03, 0x77, 0xFF, 0xD9})
                                 file.push_back(static_cast<std::uint8_t>(byte));
                             return file;
                         },
                         DecodeRoute::Rows});
        cases.push_back({"jpeg_" + kind + "_junk_after_end",
                         [whole] {
                             Bytes file = whole;
                             // The multiples of 37, cut to a byte, run through all 256 values
                             // before they repeat, so the junk also holds 0xFF, the byte that
                             // starts a marker.
                             for (int k = 0; k < 300; ++k)
                                 file.push_back(static_cast<std::uint8_t>(k * 37));
                             return file;
                         },
                         DecodeRoute::Rows});
        cases.push_back({"jpeg_" + kind + "_header_claims_more_rows",
                         [whole] { return withJpegSize(whole, 96, 128); }, DecodeRoute::Rows});
        // The data holds 64 / 16 = 4 MCU rows, but 20 pixel rows need just two, the second of them
        // in part; the rest is left over.
        cases.push_back({"jpeg_" + kind + "_header_claims_fewer_rows",
                         [whole] { return withJpegSize(whole, 96, 20); }, DecodeRoute::Rows});
    }
    return cases;
}

// gtest allows only letters, digits and underscores in these names and wants them unique within a
// suite, which binds the names in all the tables.
std::string fileCaseName(const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; }

// The tables are built before the first test runs, so the encoding done inside the table functions
// themselves happens even when a filter leaves their cases out.
INSTANTIATE_TEST_SUITE_P(Png, RowPathMatchesImread, ::testing::ValuesIn(pngCases()), fileCaseName);
INSTANTIATE_TEST_SUITE_P(CutPng, RowPathMatchesImread, ::testing::ValuesIn(cutPngCases()),
                         fileCaseName);
INSTANTIATE_TEST_SUITE_P(Jpeg, RowPathMatchesImread, ::testing::ValuesIn(jpegCases()), fileCaseName);
INSTANTIATE_TEST_SUITE_P(ExifJpeg, RowPathMatchesImread, ::testing::ValuesIn(exifJpegCases()),
                         fileCaseName);
INSTANTIATE_TEST_SUITE_P(CutJpeg, RowPathMatchesImread, ::testing::ValuesIn(cutJpegCases()),
                         fileCaseName);

}  // namespace
