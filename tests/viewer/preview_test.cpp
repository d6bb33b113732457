// Previews: the BMP rows read straight from the file, the block reductions
// that keep one-pixel contours visible, and the PNG made of them; and the
// one open-and-check every result file goes through first.
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_codecs.hpp"
#include "bmp_rows.hpp"
#include "hostile_files.hpp"
#include "preview_reduction.hpp"
#include "preview_store.hpp"
#include "test_support.hpp"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// All rows of a row decoder as one BGR image.
cv::Mat readRows(analogy::RowDecoder& rows) {
    const analogy::ImageSize size = rows.header();
    cv::Mat image(size.height, size.width, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        EXPECT_TRUE(rows.nextRow({image.ptr<std::uint8_t>(y), static_cast<std::size_t>(size.width) * 3}))
            << "row " << y;
    return image;
}

// The same BMP with its rows stored from the top (a negative height).
std::string topDown(const std::string& bottomUp, int rows) {
    std::string out = bottomUp;
    const std::uint32_t offset = static_cast<unsigned char>(out[10]) | static_cast<unsigned char>(out[11]) << 8;
    const std::size_t stride = (out.size() - offset) / static_cast<std::size_t>(rows);
    for (int y = 0; y < rows; ++y)
        out.replace(offset + y * stride, stride, bottomUp, offset + (rows - 1 - y) * stride, stride);
    const auto height = static_cast<std::uint32_t>(-rows);
    for (int i = 0; i < 4; ++i) out[22 + i] = static_cast<char>(height >> (8 * i));
    return out;
}

std::string bmpOf(const cv::Mat& image) {
    std::vector<uchar> bytes;
    codecs::encodeImage(".bmp", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Every padding of a row (widths 1 to 4 give 3, 2, 1 and 0 bytes of it), in
// both row orders.
TEST(BmpRows, GiveTheRowsOpenCvReadsFromTheTop) {
    TempDir dir;
    for (int width = 1; width <= 5; ++width) {
        for (const bool fromTop : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(width) + (fromTop ? ", top-down" : ", bottom-up"));
            const cv::Mat image = randomImage(3, width, CV_8UC3, static_cast<unsigned>(width));
            const std::string bmp = fromTop ? topDown(bmpOf(image), 3) : bmpOf(image);
            writeFile(dir.path() / "r.bmp", bmp);
            std::string error;
            const auto rows = result_png::openBmpRows(dir.path() / "r.bmp", error);
            ASSERT_TRUE(rows) << error;
            EXPECT_TRUE(sameImage(readRows(*rows), image));
            std::vector<std::uint8_t> extra(static_cast<std::size_t>(width) * 3);
            EXPECT_FALSE(rows->nextRow(extra)) << "no row after the last";
        }
    }
}

TEST(BmpRows, DeclineOtherLayoutsAndReportACutFile) {
    TempDir dir;
    writeFile(dir.path() / "grey.bmp", bmpOf(randomImage(4, 4, CV_8UC1, 1)));  // 8-bit, palette
    writeFile(dir.path() / "text.bmp", "BM but not a bitmap header at all, just words");
    std::string error;
    EXPECT_FALSE(result_png::openBmpRows(dir.path() / "grey.bmp", error));
    EXPECT_FALSE(result_png::openBmpRows(dir.path() / "text.bmp", error));
    EXPECT_FALSE(result_png::openBmpRows(dir.path() / "missing.bmp", error));
    // What stands under a result's name may have changed since it was listed:
    // a FIFO is refused at once, and a link to a whole BMP is not followed.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.bmp").c_str(), 0600), 0);
    EXPECT_FALSE(result_png::openBmpRows(dir.path() / "fifo.bmp", error));
    writeFile(dir.path() / "whole.bmp", bmpOf(randomImage(4, 4, CV_8UC3, 3)));
    ASSERT_TRUE(result_png::openBmpRows(dir.path() / "whole.bmp", error));
    std::filesystem::create_symlink(dir.path() / "whole.bmp", dir.path() / "link.bmp");
    EXPECT_FALSE(result_png::openBmpRows(dir.path() / "link.bmp", error));

    // A file cut before it is opened is refused then (see ResultFileCheck);
    // one cut while its rows are read reports it.
    const std::string whole = bmpOf(randomImage(6, 6, CV_8UC3, 2));
    writeFile(dir.path() / "cut.bmp", whole);
    const auto rows = result_png::openBmpRows(dir.path() / "cut.bmp", error);
    ASSERT_TRUE(rows) << error;
    std::filesystem::resize_file(dir.path() / "cut.bmp", whole.size() - 30);
    std::vector<std::uint8_t> row(18);
    bool failed = false;
    for (int y = 0; y < 6 && !failed; ++y) failed = !rows->nextRow(row);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(rows->error().empty());
}

// What may stand under a result's name instead of the file the program
// wrote. The one open-and-check refuses each, with its reason, before a
// byte of pixels is read or a buffer sized from the header; so the previews
// refuse it, and the launch layer does not count it as a result (except
// for the decoder's limits, which are the viewer's own).
struct UnderTheName {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& dir)> plant;
    contour::launch::FileProblem problem;
    std::string reason;
    bool countedByTheLaunchLayer = false;
};

void PrintTo(const UnderTheName& c, std::ostream* out) { *out << c.name; }

class ResultFileCheck : public ::testing::TestWithParam<UnderTheName> {};

TEST_P(ResultFileCheck, RefusesBeforeReadingWithTheReason) {
    TempDir dir;
    const fs::path file = dir.path() / "ContoursL4.bmp";
    GetParam().plant(file, dir.path());

    const contour::launch::CheckedFile checked = result_png::openResultBmp(file);
    EXPECT_FALSE(checked.opened());
    EXPECT_FALSE(checked.file.valid()) << "no descriptor is kept";
    EXPECT_EQ(checked.problem, GetParam().problem);
    EXPECT_NE(checked.refusal.find(GetParam().reason), std::string::npos) << checked.refusal;
    EXPECT_EQ(contour::launch::isWholeBmp(file), GetParam().countedByTheLaunchLayer);

    const int status = GetParam().problem == contour::launch::FileProblem::Missing ? 404 : 409;
    for (const auto size : {contour::viewer::PreviewSize::Card, contour::viewer::PreviewSize::Full}) {
        SCOPED_TRACE(contour::viewer::previewSizeName(size));
        const contour::viewer::Preview preview = contour::viewer::makePreview({file, true, contour::viewer::Reduction::Darkest}, size);
        EXPECT_FALSE(preview);
        EXPECT_EQ(preview.status, status);
        EXPECT_NE(preview.refusal.find(GetParam().reason), std::string::npos) << preview.refusal;
        EXPECT_NE(preview.refusal.find("ContoursL4.bmp"), std::string::npos) << preview.refusal;
    }
}

std::string wholeBmp() { return bmpOf(randomImage(6, 5, CV_8UC3, 7)); }

void plantBytes(const fs::path& file, const std::string& bytes) { writeFile(file, bytes); }

// A header that matches a file of its length, the pixels left sparse.
void plantSparseBmp(const fs::path& file, std::int32_t width, std::int32_t height) {
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    const std::uint64_t bytes = 54 + stride * static_cast<std::uint64_t>(height);
    writeFile(file, hostile::bmpHeaderDeclaring(width, height, static_cast<std::uint32_t>(bytes)));
    fs::resize_file(file, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, ResultFileCheck,
    ::testing::Values(
        UnderTheName{"nothing", [](const fs::path&, const fs::path&) {},
                     contour::launch::FileProblem::Missing, "not there"},
        UnderTheName{"a link to a whole BMP",
                     [](const fs::path& file, const fs::path& dir) {
                         writeFile(dir / "elsewhere.bmp", wholeBmp());
                         fs::create_symlink(dir / "elsewhere.bmp", file);
                     },
                     contour::launch::FileProblem::NotRegular, "symbolic link"},
        UnderTheName{"a FIFO without a writer",
                     [](const fs::path& file, const fs::path&) {
                         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                     },
                     contour::launch::FileProblem::NotRegular, "FIFO"},
        UnderTheName{"a directory",
                     [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
                     contour::launch::FileProblem::NotRegular, "directory"},
        UnderTheName{"54 bytes declaring 20000 x 20000",
                     [](const fs::path& file, const fs::path&) {
                         plantBytes(file, hostile::bmpHeaderDeclaring(20000, 20000, 54));
                     },
                     contour::launch::FileProblem::NotWhole,
                     "20000 x 20000 pixels, more than its 54 bytes hold"},
        UnderTheName{"54 bytes declaring (2^31-1) x (2^31-1)",
                     [](const fs::path& file, const fs::path&) {
                         plantBytes(file, hostile::bmpHeaderDeclaring(INT32_MAX, INT32_MAX, 54));
                     },
                     contour::launch::FileProblem::NotWhole, "2147483647 x 2147483647 pixels"},
        UnderTheName{"a height of -2^31",
                     [](const fs::path& file, const fs::path&) {
                         plantBytes(file, hostile::bmpHeaderDeclaring(4, INT32_MIN, 54));
                     },
                     contour::launch::FileProblem::NotWhole, "no pixels"},
        UnderTheName{"a BMP cut short",
                     [](const fs::path& file, const fs::path&) {
                         const std::string bmp = wholeBmp();
                         plantBytes(file, bmp.substr(0, bmp.size() - 30));
                     },
                     contour::launch::FileProblem::NotWhole, "bytes, but it holds"},
        UnderTheName{"a BMP with bytes after its end",
                     [](const fs::path& file, const fs::path&) { plantBytes(file, wholeBmp() + "tail"); },
                     contour::launch::FileProblem::NotWhole, "bytes, but it holds"},
        UnderTheName{"an 8-bit palette BMP",
                     [](const fs::path& file, const fs::path&) {
                         writePaletteBmp(file, cv::Mat::zeros(4, 4, CV_8UC1), {{0, 0, 0}});
                     },
                     contour::launch::FileProblem::NotWhole, "24-bit"},
        UnderTheName{"text that begins with BM",
                     [](const fs::path& file, const fs::path&) {
                         plantBytes(file, "BM but not a bitmap header at all");
                     },
                     contour::launch::FileProblem::NotWhole, "too short"},
        UnderTheName{"a whole BMP wider than the decoder takes",
                     [](const fs::path& file, const fs::path&) {
                         plantSparseBmp(file, (1 << 20) + 1, 1);
                     },
                     contour::launch::FileProblem::NotWhole, "wider than the decoder's limit", true},
        UnderTheName{"a whole BMP of more pixels than the decoder takes",
                     [](const fs::path& file, const fs::path&) {
                         plantSparseBmp(file, 32768, 32769);
                     },
                     contour::launch::FileProblem::NotWhole, "more than the limit of 1073741824", true}));

cv::Mat reduce(const cv::Mat& bgr, int factor, contour::viewer::Reduction reduction) {
    contour::viewer::BlockReducer reducer({bgr.cols, bgr.rows}, factor, reduction);
    for (int y = 0; y < bgr.rows; ++y)
        reducer.addRow({bgr.ptr<std::uint8_t>(y), static_cast<std::size_t>(bgr.cols) * 3});
    const contour::viewer::RgbImage out = reducer.finish();
    cv::Mat rgb(out.height, out.width, CV_8UC3, const_cast<std::uint8_t*>(out.rgb.data()));
    cv::Mat result;
    cv::cvtColor(rgb, result, cv::COLOR_RGB2BGR);
    return result;
}

const cv::Vec3b kWhite(255, 255, 255), kBlack(0, 0, 0), kViolet(200, 0, 100), kRed(0, 0, 255);

// A level map with a one-pixel diagonal contour and a single-vote pixel:
// shrunk by 3 (with a last block of one pixel), every block the contour
// crosses is black, the violet one stays violet, the rest white.
TEST(BlockReduction, DarkestKeepsOnePixelContours) {
    cv::Mat map(10, 10, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int i = 0; i < 10; ++i) map.at<cv::Vec3b>(i, i) = kBlack;
    map.at<cv::Vec3b>(0, 8) = kViolet;
    map.at<cv::Vec3b>(1, 1) = kBlack;
    map.at<cv::Vec3b>(2, 1) = kViolet;  // in a block that also holds black
    const cv::Mat shrunk = reduce(map, 3, contour::viewer::Reduction::Darkest);
    ASSERT_EQ(shrunk.size(), cv::Size(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(std::to_string(y) + "," + std::to_string(x));
            const cv::Vec3b expected = x == y ? kBlack : (y == 0 && x == 2) ? kViolet : kWhite;
            EXPECT_EQ(shrunk.at<cv::Vec3b>(y, x), expected);
        }
}

// A pattern image: a flat photograph with one red contour pixel. The block
// holding it is pure red; the others are the photograph's average, whatever
// their size at the edges.
TEST(BlockReduction, KeepRedShowsContourPixelsAndAveragesTheRest) {
    cv::Mat image(5, 7, CV_8UC3, cv::Scalar(10, 100, 200));
    image.at<cv::Vec3b>(3, 6) = kRed;
    image.at<cv::Vec3b>(0, 0) = cv::Vec3b(12, 103, 200);  // the first block's mean rounds
    const cv::Mat shrunk = reduce(image, 2, contour::viewer::Reduction::KeepRed);
    ASSERT_EQ(shrunk.size(), cv::Size(4, 3));
    EXPECT_EQ(shrunk.at<cv::Vec3b>(1, 3), kRed);
    EXPECT_EQ(shrunk.at<cv::Vec3b>(0, 0), cv::Vec3b(11, 101, 200));  // (12+30)/4, (103+300)/4
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            if (!(y == 1 && x == 3) && !(y == 0 && x == 0)) {
                EXPECT_EQ(shrunk.at<cv::Vec3b>(y, x), cv::Vec3b(10, 100, 200)) << y << "," << x;
            }

    const cv::Mat averaged = reduce(image, 2, contour::viewer::Reduction::Average);
    EXPECT_NE(averaged.at<cv::Vec3b>(1, 3), kRed) << "a photograph's red is not a contour";
}

// The overlay's marks: a block holding one marked pixel takes the mark
// colour, whatever its pixels; unmarked blocks are averaged as before.
TEST(BlockReduction, MarksPaintTheirBlocks) {
    const cv::Mat image(4, 6, CV_8UC3, cv::Scalar(40, 50, 60));
    const std::array<std::uint8_t, 3> cyan{255, 255, 0};
    contour::viewer::BlockReducer reducer({6, 4}, 2, contour::viewer::Reduction::Average, cyan);
    for (int y = 0; y < 4; ++y) {
        std::vector<std::uint8_t> marks(6, 0);
        if (y == 3) marks[5] = 1;
        reducer.addRow({image.ptr<std::uint8_t>(y), 18}, marks);
    }
    const contour::viewer::RgbImage out = reducer.finish();
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 2);
    const auto at = [&out](int y, int x) {
        const std::uint8_t* p = out.rgb.data() + (y * out.width + x) * 3;
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(1, 2), (std::array<std::uint8_t, 3>{0, 255, 255}));  // red, green, blue
    for (const auto& [y, x] : std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}})
        EXPECT_EQ(at(y, x), (std::array<std::uint8_t, 3>{60, 50, 40})) << y << "," << x;
}

// Blocks of one pixel (tiles at full detail): every reduction gives the image
// itself, but for marked pixels and, under KeepRed, red ones, which take the
// mark colour; Average and Darkest keep a red pixel as it is, unless marked.
TEST(BlockReduction, FactorOneGivesThePixelsThemselves) {
    const cv::Mat image = testsupport::randomImage(5, 7, CV_8UC3, 11);
    cv::Mat withRed = image.clone();
    withRed.at<cv::Vec3b>(2, 3) = kRed;
    for (const auto reduction : {contour::viewer::Reduction::Darkest, contour::viewer::Reduction::KeepRed,
                                 contour::viewer::Reduction::Average}) {
        const cv::Mat same = reduce(withRed, 1, reduction);
        ASSERT_EQ(same.size(), withRed.size());
        EXPECT_EQ(cv::norm(same, withRed, cv::NORM_INF), 0);
    }
    const std::array<std::uint8_t, 3> cyan{255, 255, 0};
    for (const auto reduction : {contour::viewer::Reduction::KeepRed, contour::viewer::Reduction::Average}) {
        contour::viewer::BlockReducer reducer({7, 5}, 1, reduction, cyan);
        for (int y = 0; y < 5; ++y) {
            std::vector<std::uint8_t> marks(7, 0);
            if (y == 4) marks[6] = 1;
            reducer.addRow({withRed.ptr<std::uint8_t>(y), 21}, marks);
        }
        const contour::viewer::RgbImage out = reducer.finish();
        ASSERT_EQ(out.width, 7);
        ASSERT_EQ(out.height, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const std::uint8_t* rgb = out.rgb.data() + (y * 7 + x) * 3;
                const cv::Vec3b pixel = withRed.at<cv::Vec3b>(y, x);
                const bool cyanHere = (y == 4 && x == 6) ||
                                      (reduction == contour::viewer::Reduction::KeepRed && y == 2 && x == 3);
                const cv::Vec3b expected = cyanHere ? cv::Vec3b(255, 255, 0) : pixel;
                EXPECT_EQ((cv::Vec3b(rgb[2], rgb[1], rgb[0])), expected) << y << "," << x;
            }
    }
}

// Sides near INT_MAX: the block counts are reckoned in 64 bits, so the
// factor fits the box and the reducer's output is sized from it.
TEST(BlockReduction, SidesNearTheIntLimitDoNotOverflow) {
    const analogy::ImageSize huge{INT32_MAX, INT32_MAX};
    const int factor = contour::viewer::factorToFit(huge, 440);
    ASSERT_GT(factor, 1);
    const auto blocksOf = [](std::int64_t length, std::int64_t by) { return (length + by - 1) / by; };
    EXPECT_LE(blocksOf(INT32_MAX, factor), 440);
    EXPECT_GT(blocksOf(INT32_MAX, factor - 1), 440);
    const contour::viewer::RgbImage out = contour::viewer::BlockReducer(huge, factor, contour::viewer::Reduction::Average).finish();
    EXPECT_EQ(out.width, blocksOf(INT32_MAX, factor));
    EXPECT_EQ(out.height, out.width);
    EXPECT_EQ(out.rgb.size(), static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
}

TEST(BlockReduction, FactorToFitIsTheSmallestThatFits) {
    const std::vector<std::pair<analogy::ImageSize, int>> cases = {
        {{6000, 4000}, 440}, {{440, 10}, 440}, {{441, 10}, 440}, {{1, 1}, 440}, {{300, 9000}, 440}};
    for (const auto& [size, box] : cases) {
        const int factor = contour::viewer::factorToFit(size, box);
        const int longer = std::max(size.width, size.height);
        EXPECT_LE((longer + factor - 1) / factor, box) << longer;
        if (factor > 1) {
            EXPECT_GT((longer + factor - 2) / (factor - 1), box) << longer;
        }
    }
}

// From the BMP the programs write to the PNG the page gets.
TEST(MakePreview, TurnsAResultBmpIntoASmallPngThatKeepsItsContour) {
    TempDir dir;
    cv::Mat map(900, 1200, CV_8UC3, cv::Scalar(255, 255, 255));
    map.row(450).setTo(cv::Scalar(0, 0, 0));  // a one-pixel horizontal contour
    ASSERT_TRUE(testsupport::saveImageFile((dir.path() / "ContoursL2.bmp").string(), map));
    const contour::viewer::Preview png = contour::viewer::makePreview(
        {dir.path() / "ContoursL2.bmp", true, contour::viewer::Reduction::Darkest}, contour::viewer::PreviewSize::Card);
    ASSERT_TRUE(png) << png.refusal;
    const cv::Mat preview = codecs::decodeImage(*png.png, cv::IMREAD_COLOR);
    ASSERT_EQ(preview.size(), cv::Size(400, 300));  // shrunk by 3 to fit 440
    EXPECT_EQ(cv::countNonZero(preview.row(150).reshape(1) == 0), 400 * 3);
    EXPECT_EQ(cv::countNonZero(preview.reshape(1) == 0), 400 * 3) << "and nothing else is black";

    const contour::viewer::Preview full = contour::viewer::makePreview(
        {dir.path() / "ContoursL2.bmp", true, contour::viewer::Reduction::Darkest}, contour::viewer::PreviewSize::Full);
    ASSERT_TRUE(full) << full.refusal;
    EXPECT_TRUE(sameImage(codecs::decodeImage(*full.png, cv::IMREAD_COLOR), map));
}

}  // namespace
