// Matching in the background: whatever the number of workers and bands, and
// whichever way the rows are read while the workers are still at it, every
// row handed out is final and equal to the ranges of the plain row-by-row
// matcher.
#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "fast_support.hpp"

namespace {

using namespace analogy;
using namespace fasttest;

Plane<ContourRange> plainRanges(const Plane<std::uint8_t>& luminance, int size) {
    Plane<ContourRange> ranges;
    computeContourRanges(luminance, size, initPatternBank(), ranges);
    return ranges;
}

struct Shape {
    int rows, cols, size, workers;
};

void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.rows << "x" << shape.cols << ", border " << shape.size << ", " << shape.workers
        << (shape.workers == 1 ? " worker" : " workers");
}

class BackgroundMatching : public testing::TestWithParam<Shape> {};

// Rows read bottom first, as a BMP is written, each as soon as it is final.
TEST_P(BackgroundMatching, HandsOutFinalRowsBottomFirst) {
    const auto [rows, cols, size, workers] = GetParam();
    const auto luminance = randomLuminance(rows, cols, 7u * rows + cols);
    const Plane<ContourRange> expected = plainRanges(luminance, size);
    const ContourRanges ranges = ContourRanges::matchInBackground(
        luminance, size, initPatternBank(), RangeKernel::Vector, workers);
    ASSERT_EQ(ranges.height(), rows);
    ASSERT_EQ(ranges.width(), cols);
    for (int i = rows - 1; i >= 0; --i)
        ASSERT_TRUE(std::equal(expected[i], expected[i] + cols, ranges.row(i))) << "row " << i;
}

// Rows read top first (the last to be matched) and then the whole plane.
TEST_P(BackgroundMatching, FinishesToThePlainMatchersRanges) {
    const auto [rows, cols, size, workers] = GetParam();
    const auto luminance = randomLuminance(rows, cols, 11u * rows + cols);
    const Plane<ContourRange> expected = plainRanges(luminance, size);
    ContourRanges ranges = ContourRanges::matchInBackground(luminance, size, initPatternBank(),
                                                            RangeKernel::Scalar, workers);
    ASSERT_TRUE(std::equal(expected[0], expected[0] + cols, ranges.row(0)));
    EXPECT_EQ(ranges.finish(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BackgroundMatching,
    testing::Values(Shape{1, 1, 1, 0}, Shape{2, 9, 1, 2}, Shape{3, 3, 1, 1}, Shape{4, 4, 2, 2},
                    Shape{5, 5, 2, 3}, Shape{7, 40, 1, 8},  // more workers than bands
                    Shape{70, 33, 1, 1}, Shape{70, 33, 2, 2}, Shape{333, 65, 1, 2},
                    Shape{333, 65, 2, 5}, Shape{1000, 20, 1, 0}),
    [](const testing::TestParamInfo<Shape>& shape) {
        const Shape& s = shape.param;
        return std::to_string(s.rows) + "x" + std::to_string(s.cols) + "_border" +
               std::to_string(s.size) + "_workers" + std::to_string(s.workers);
    });

// A row source wrapped by onceMatched reads the plane only after that row's
// ranges are final, however far behind the workers are.
TEST(BackgroundMatchingRows, ARowSourceSeesOnlyFinalRows) {
    const auto luminance = randomLuminance(600, 80, 5);
    const Plane<ContourRange> expected = plainRanges(luminance, 1);
    const ContourRanges ranges =
        ContourRanges::matchInBackground(luminance, 1, initPatternBank(), RangeKernel::Scalar, 1);
    const RowSource rows = ranges.onceMatched([&](int i, unsigned char* out) {
        std::copy(ranges.plane()[i], ranges.plane()[i] + ranges.width(), out);
    });
    std::vector<unsigned char> row(80);
    for (int i = 599; i >= 0; --i) {
        rows(i, row.data());
        ASSERT_TRUE(std::equal(row.begin(), row.end(), expected[i])) << "row " << i;
    }
}

// Readers on several threads at once, each waiting for its own rows.
TEST(BackgroundMatchingRows, ServesSeveralReadersAtOnce) {
    const auto luminance = randomLuminance(400, 50, 9);
    const Plane<ContourRange> expected = plainRanges(luminance, 2);
    const ContourRanges ranges =
        ContourRanges::matchInBackground(luminance, 2, initPatternBank(), RangeKernel::Vector, 2);
    std::atomic<int> wrongRows{0};
    std::vector<std::jthread> readers;
    for (int reader = 0; reader < 3; ++reader)
        readers.emplace_back([&, reader] {
            for (int i = 399 - reader; i >= 0; i -= 3)
                if (!std::equal(expected[i], expected[i] + 50, ranges.row(i))) ++wrongRows;
        });
    readers.clear();
    EXPECT_EQ(wrongRows, 0);
}

// Ranges that come finished, as a floor run's do, are handed out as they are.
TEST(BackgroundMatchingRows, FinishedRangesAreHandedOutAsTheyAre) {
    const auto plane = randomLuminance(6, 7, 3);
    ContourRanges ranges{Plane<ContourRange>(plane)};
    EXPECT_TRUE(std::equal(plane[5], plane[5] + 7, ranges.row(5)));
    EXPECT_EQ(ranges.finish(), plane);
}

// Dropping the ranges while the workers still match must neither hang nor
// touch freed memory (the sanitizer build checks the latter).
TEST(BackgroundMatchingRows, CanBeDroppedWhileMatching) {
    for (int repeat = 0; repeat < 5; ++repeat) {
        auto ranges = ContourRanges::matchInBackground(randomLuminance(2000, 64, repeat), 1,
                                                       initPatternBank());
        EXPECT_EQ(ranges.height(), 2000);
    }
}

TEST(BackgroundMatchingRows, RefusesABorderBelowOnePixel) {
    EXPECT_THROW(ContourRanges::matchInBackground(randomLuminance(6, 6, 3), 0, initPatternBank()),
                 std::invalid_argument);
}

// The worker count is checked before any count is made from it: four bands
// per worker of INT_MAX workers would overflow.
TEST(BackgroundMatchingRows, RefusesWorkerCountsBeyondTheMost) {
    for (const int workers : {kMaxWorkers + 1, std::numeric_limits<int>::max(), -1})
        EXPECT_THROW(ContourRanges::matchInBackground(randomLuminance(300, 40, 5), 1,
                                                      initPatternBank(), RangeKernel::Vector,
                                                      workers),
                     std::invalid_argument)
            << workers;
}

}  // namespace
