// The row pipeline's pieces against the whole-image paths: results written
// row by row at their places are the files that writeBmpRows writes; the
// ranges streamed a row at a time are those of computeContourRanges; rows
// decoded on another thread are the decoder's rows, and its failure stays
// the same failure; a pass whose decoder fails leaves no file behind.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fast_matcher.hpp"
#include "whole_plane_matcher.hpp"
#include "mat_rows.hpp"
#include "pattern_bank.hpp"
#include "prefetched_rows.hpp"
#include "bmp_file.hpp"
#include "saved_images.hpp"
#include "row_pipeline.hpp"
#include "streamed_results.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
namespace fs = std::filesystem;

// A decoder of a random image that fails at row `failAt` (never when it is
// past the last row).
class FailingRows final : public RowDecoder {
public:
    FailingRows(cv::Mat image, int failAt) : rows_(image), failAt_(failAt) {}
    ImageSize header() const override { return rows_.header(); }
    bool nextRow(std::span<std::uint8_t> bgr) override {
        if (next_++ == failAt_) {
            error_ = "broken on purpose";
            return false;
        }
        return rows_.nextRow(bgr);
    }
    const std::string& error() const override { return next_ > failAt_ ? error_ : rows_.error(); }
    bool refusedByLimit() const override { return false; }

private:
    MatRows rows_;
    int failAt_;
    int next_ = 0;
    std::string error_;
};

// Each pixel's range byte in all three channels, so that a result file shows
// the ranges themselves.
void rangesAsPixels(const std::uint8_t*, const ContourRange* ranges, int Width, unsigned char* out) {
    for (int j = 0; j < Width; ++j) out[3 * j] = out[3 * j + 1] = out[3 * j + 2] = ranges[j];
}

// The query row itself.
void queryAsPixels(const std::uint8_t* query, const ContourRange*, int Width, unsigned char* out) {
    std::memcpy(out, query, static_cast<std::size_t>(Width) * 3);
}

// The reference for rangesAsPixels: the whole luminance plane, the whole
// plane of ranges, and the file writeBmpRows makes of them.
std::string referenceRangesFile(const cv::Mat& image, int size, const testsupport::TempDir& dir) {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    Plane<std::uint8_t> luminance(image.rows, image.cols);
    for (int i = 0; i < image.rows; ++i)
        std::memcpy(luminance[i], grey.ptr(i), static_cast<std::size_t>(image.cols));
    Plane<ContourRange> expected;
    computeContourRanges(luminance, size, initPatternBank(), expected, RangeKernel::Scalar);
    const std::string path = (dir.path() / "expected ranges.bmp").string();
    EXPECT_TRUE(writeBmpRows(path, image.cols, image.rows, [&](int i, unsigned char* out) {
        rangesAsPixels(nullptr, expected[i], image.cols, out);
    }));
    const std::string bytes = testsupport::readFile(path);
    fs::remove(path);
    return bytes;
}

// The reference for queryAsPixels: the image saved whole.
std::string referenceCopyFile(const cv::Mat& image, const testsupport::TempDir& dir) {
    const std::string path = (dir.path() / "expected copy.bmp").string();
    EXPECT_TRUE(saveResultImage(path, image));
    const std::string bytes = testsupport::readFile(path);
    fs::remove(path);
    return bytes;
}

struct StreamCase {
    int height, width, size;
};

void PrintTo(const StreamCase& stream, std::ostream* os) {
    *os << stream.height << "x" << stream.width << ", border " << stream.size;
}

class RowPipeline : public ::testing::TestWithParam<StreamCase> {};

// Heights around the writer's blocks of rows and below the matched window;
// widths with and without row padding.
TEST_P(RowPipeline, StreamedResultsAreTheWholeImageResults) {
    const auto [Height, Width, size] = GetParam();
    const cv::Mat image = testsupport::randomImage(Height, Width, CV_8UC3, 11u + Height * 7u + Width);
    const testsupport::TempDir dir;
    const std::string ranges = (dir.path() / "ranges.bmp").string();
    const std::string copy = (dir.path() / "copy.bmp").string();

    MatRows rows(image);
    StreamedResults results({ranges, copy}, Width, Height);
    RowMatching matching{size, patternThresholds(initPatternBank()), matchContourRow};
    ASSERT_TRUE(streamRows(rows, matching, {rangesAsPixels, queryAsPixels}, results));
    ASSERT_TRUE(results.commit(0));
    ASSERT_TRUE(results.commit(1));

    EXPECT_EQ(testsupport::readFile(ranges), referenceRangesFile(image, size, dir));
    EXPECT_EQ(testsupport::readFile(copy), referenceCopyFile(image, dir));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RowPipeline,
                         ::testing::Values(StreamCase{1, 1, 1}, StreamCase{2, 5, 1},
                                           StreamCase{3, 3, 1}, StreamCase{4, 7, 2},
                                           StreamCase{5, 5, 2}, StreamCase{17, 23, 1},
                                           StreamCase{17, 23, 2}, StreamCase{33, 2, 1},
                                           StreamCase{70, 41, 2}, StreamCase{300, 18, 1}),
                         [](const ::testing::TestParamInfo<StreamCase>& stream) {
                             return std::to_string(stream.param.height) + "x" +
                                    std::to_string(stream.param.width) + "_border" +
                                    std::to_string(stream.param.size);
                         });

class FailingPass : public ::testing::TestWithParam<int> {};

// A decoder that fails at any row ends the pass with false; dropping the
// results then leaves the folder as it was: no result, no temporary file.
TEST_P(FailingPass, LeavesNoFileBehind) {
    const int failAt = GetParam();
    const cv::Mat image = testsupport::randomImage(40, 9, CV_8UC3, 5);
    const testsupport::TempDir dir;
    const std::string earlier = (dir.path() / "result.bmp").string();
    testsupport::writeFile(earlier, "the earlier run's result");
    {
        FailingRows rows(image, failAt);
        StreamedResults results({earlier}, 9, 40);
        RowMatching matching{1, patternThresholds(initPatternBank()), matchContourRow};
        EXPECT_FALSE(streamRows(rows, matching, {queryAsPixels}, results));
        EXPECT_EQ(rows.error(), "broken on purpose");
    }
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"result.bmp"});
    EXPECT_EQ(testsupport::readFile(earlier), "the earlier run's result");
}

INSTANTIATE_TEST_SUITE_P(Rows, FailingPass, ::testing::Values(0, 1, 2, 8, 20, 39),
                         [](const ::testing::TestParamInfo<int>& failAt) {
                             return "AtRow" + std::to_string(failAt.param);
                         });

// Decoded ahead on another thread, the rows are the decoder's rows, and a
// failure comes at the same row with the same reason.
TEST_P(FailingPass, PrefetchedRowsAreTheDecodersRowsAndItsFailure) {
    const int failAt = GetParam();
    const cv::Mat image = testsupport::randomImage(40, 9, CV_8UC3, 6);
    PrefetchedRows rows(std::make_unique<FailingRows>(image, failAt));
    std::vector<std::uint8_t> row(27);
    for (int i = 0; i < failAt; ++i) {
        ASSERT_TRUE(rows.nextRow(row)) << i;
        EXPECT_EQ(0, std::memcmp(row.data(), image.ptr(i), row.size())) << i;
    }
    EXPECT_FALSE(rows.nextRow(row));
    EXPECT_EQ(rows.error(), "broken on purpose");
    EXPECT_FALSE(rows.refusedByLimit());
}

TEST(PrefetchedRows, GivesEveryRowThenEndsWithoutError) {
    const cv::Mat image = testsupport::randomImage(100, 13, CV_8UC3, 8);
    PrefetchedRows rows(std::make_unique<MatRows>(image));
    std::vector<std::uint8_t> row(39);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(rows.nextRow(row)) << i;
        EXPECT_EQ(0, std::memcmp(row.data(), image.ptr(i), row.size())) << i;
    }
    EXPECT_FALSE(rows.nextRow(row));
    EXPECT_EQ(rows.error(), "");
}

// A reader that stops early (a failed run) does not wait for the rest.
TEST(PrefetchedRows, StopsWhenTheReaderGoesEarly) {
    const cv::Mat image = testsupport::randomImage(500, 13, CV_8UC3, 9);
    PrefetchedRows rows(std::make_unique<MatRows>(image));
    std::vector<std::uint8_t> row(39);
    ASSERT_TRUE(rows.nextRow(row));
}

// A result whose file cannot be created is dropped with its reason while
// the others are written.
TEST(StreamedResults, AResultThatCannotBeCreatedIsDroppedAlone) {
    const testsupport::TempDir dir;
    const cv::Mat image = testsupport::randomImage(6, 5, CV_8UC3, 10);
    const std::string missing = (dir.path() / "no such folder" / "a.bmp").string();
    const std::string written = (dir.path() / "b.bmp").string();
    MatRows rows(image);
    StreamedResults results({missing, written}, 5, 6);
    EXPECT_FALSE(results.writing(0));
    EXPECT_EQ(results.error(0), ENOENT);
    RowMatching matching{1, patternThresholds(initPatternBank()), matchContourRow};
    ASSERT_TRUE(streamRows(rows, matching, {queryAsPixels, queryAsPixels}, results));
    EXPECT_FALSE(results.commit(0));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(results.commit(1));
    EXPECT_TRUE(testsupport::sameImage(testsupport::readImage(written), image));
}

// A writer thread that lags behind, or a disk that fails part way: how the
// blocks reach the files.
struct WriterCase {
    const char* name;
    int results;                      // 3: one writer thread; 9: two
    std::chrono::milliseconds delay;  // before every block write
    int failingResult;                // -1: none
    int failingBlock;                 // the failing result's first failed write
    int reason;
};

void PrintTo(const WriterCase& writer, std::ostream* os) { *os << writer.name; }

class SlowOrFailingWriter : public ::testing::TestWithParam<WriterCase> {};

// Whatever the pace of the writers and wherever a result fails, the others
// are the whole-image results, and the failed one leaves no file and no
// temporary file, with the reason of its failure. Results alternate between
// the query rows and the ranges.
TEST_P(SlowOrFailingWriter, OtherResultsStayWholeAndTheFailedOneLeavesNothing) {
    const WriterCase writer = GetParam();
    // Rows of 6000 bytes: several blocks of rows per result.
    const int Height = 230, Width = 2000, size = 1;
    const cv::Mat image = testsupport::randomImage(Height, Width, CV_8UC3, 21);
    const testsupport::TempDir dir;
    std::vector<std::string> paths;
    std::vector<ResultRowMaker> makers;
    for (int k = 0; k < writer.results; ++k) {
        paths.push_back((dir.path() / ("result " + std::to_string(k) + ".bmp")).string());
        makers.push_back(k % 2 == 0 ? queryAsPixels : rangesAsPixels);
    }
    // Each result is written by one thread only: its count is that thread's.
    std::vector<int> writes(paths.size(), 0);
    BlockWrite write = [&](std::size_t k, TemporaryResult& file, const unsigned char* bytes,
                           std::size_t count, std::uint64_t offset) {
        std::this_thread::sleep_for(writer.delay);
        if (static_cast<int>(k) == writer.failingResult && writes[k]++ >= writer.failingBlock) {
            errno = writer.reason;
            return false;
        }
        return file.writeAt(bytes, count, offset);
    };
    MatRows rows(image);
    std::vector<std::string> left;
    {
        StreamedResults results(paths, Width, Height, write);
        RowMatching matching{size, patternThresholds(initPatternBank()), matchContourRow};
        ASSERT_TRUE(streamRows(rows, matching, makers, results));
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const bool fails = static_cast<int>(k) == writer.failingResult;
            EXPECT_EQ(results.commit(k), !fails) << k;
            if (fails) {
                EXPECT_EQ(errno, writer.reason);
            } else {
                left.push_back(fs::path(paths[k]).filename().string());
            }
        }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(testsupport::listDir(dir.path()), left);
    const std::string copy = referenceCopyFile(image, dir);
    const std::string ranges = referenceRangesFile(image, size, dir);
    for (int k = 0; k < writer.results; ++k) {
        if (k != writer.failingResult) {
            EXPECT_EQ(testsupport::readFile(paths[k]), k % 2 == 0 ? copy : ranges) << k;
        }
    }
}

std::string writerName(const ::testing::TestParamInfo<WriterCase>& param) {
    return param.param.name;
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    Writers, SlowOrFailingWriter,
    ::testing::Values(WriterCase{"Prompt", 3, milliseconds(0), -1, 0, 0},
                      WriterCase{"Slow", 3, milliseconds(3), -1, 0, 0},
                      WriterCase{"DiskFullAtTheFirstBlock", 3, milliseconds(0), 1, 0, ENOSPC},
                      WriterCase{"DiskFullHalfWay", 3, milliseconds(0), 0, 3, ENOSPC},
                      WriterCase{"SlowAndTooLargeAtTheLastBlock", 3, milliseconds(1), 2, 5, EFBIG},
                      WriterCase{"TwoWriters", 9, milliseconds(0), -1, 0, 0},
                      WriterCase{"TwoSlowWriters", 9, milliseconds(1), -1, 0, 0},
                      WriterCase{"TwoWritersDiskFullHalfWay", 9, milliseconds(0), 7, 2, ENOSPC},
                      WriterCase{"TwoSlowWritersDiskFullAtTheFirstBlock", 9, milliseconds(1), 4, 0,
                                 ENOSPC}),
    writerName);

// A pass dropped by its decoder while the writer still has blocks to write
// leaves no file, however far behind the writer is.
TEST(SlowWriter, APassThatFailsLeavesNoFileBehind) {
    const cv::Mat image = testsupport::randomImage(230, 2000, CV_8UC3, 22);
    const testsupport::TempDir dir;
    BlockWrite slow = [](std::size_t, TemporaryResult& file, const unsigned char* bytes,
                         std::size_t count, std::uint64_t offset) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return file.writeAt(bytes, count, offset);
    };
    {
        FailingRows rows(image, 200);
        StreamedResults results({(dir.path() / "a.bmp").string(), (dir.path() / "b.bmp").string()},
                                2000, 230, slow);
        RowMatching matching{1, patternThresholds(initPatternBank()), matchContourRow};
        EXPECT_FALSE(streamRows(rows, matching, {queryAsPixels, queryAsPixels}, results));
    }
    EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{});
}

}  // namespace
