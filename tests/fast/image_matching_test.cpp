// Matching straight from an image in memory, band by band: whatever the
// image's height against the bands, the channel order, the workers (OpenCV's
// or the call's own) and the kernel, every row is handed over exactly once
// and holds the ranges of the whole-plane matcher on the image's luminance.
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fast_support.hpp"
#include "image_matching.hpp"

namespace {

using namespace analogy;
using namespace fasttest;

// The ranges the programs make: the whole luminance plane, then matched, by
// the plain per-pixel kernel.
Plane<ContourRange> planeRanges(const cv::Mat& bgr, int size) {
    Plane<ContourRange> ranges;
    computeContourRanges(compactLuminancePlane(bgr), size, initPatternBank(), ranges,
                         RangeKernel::Scalar);
    return ranges;
}

cv::Mat randomColour(int rows, int cols, unsigned seed) {
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Success when both planes agree; otherwise the first pixel where they differ.
testing::AssertionResult sameRanges(const Plane<ContourRange>& got,
                                    const Plane<ContourRange>& expected) {
    if (got.height() != expected.height() || got.width() != expected.width())
        return testing::AssertionFailure() << "sizes differ";
    for (int i = 0; i < got.height(); ++i)
        for (int j = 0; j < got.width(); ++j)
            if (got[i][j] != expected[i][j])
                return testing::AssertionFailure()
                       << "at row " << i << ", column " << j << ": range " << int{got[i][j]}
                       << ", expected " << int{expected[i][j]};
    return testing::AssertionSuccess();
}

// Every row as handed over, and how often each was.
struct DeliveredRows {
    DeliveredRows(int rows, int cols) : ranges(rows, cols), times(rows) {}

    RangeRowSink sink() {
        return [this](int i, const ContourRange* row) {
            const std::lock_guard lock(mutex);
            std::copy(row, row + ranges.width(), ranges[i]);
            ++times[i];
        };
    }

    Plane<ContourRange> ranges;
    std::vector<int> times;
    std::mutex mutex;
};

struct Case {
    int rows, cols, size, workers;
    RangeKernel kernel;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.rows << "x" << c.cols << ", border " << c.size << ", "
        << (c.workers == 0 ? "OpenCV's threads" : std::to_string(c.workers) + " workers") << ", "
        << kernelName(c.kernel);
}

class ImageMatching : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { skipUnlessAvailable(GetParam().kernel); }
};

TEST_P(ImageMatching, HandsOverEveryRowOnceAsThePlaneMatcherMakesIt) {
    const auto [rows, cols, size, workers, kernel] = GetParam();
    const cv::Mat bgr = randomColour(rows, cols, 31u * rows + cols);
    DeliveredRows delivered(rows, cols);
    matchImageRows(bgr, SampleOrder::Bgr, size, initPatternBank(), kernel, workers,
                   delivered.sink());
    EXPECT_EQ(delivered.times, std::vector<int>(rows, 1));
    EXPECT_TRUE(sameRanges(delivered.ranges, planeRanges(bgr, size)));
}

// Red and blue swapped and said so, or a grey image: the same ranges.
TEST_P(ImageMatching, GivesTheSameRangesForRgbAndGreyImages) {
    const auto [rows, cols, size, workers, kernel] = GetParam();
    const cv::Mat bgr = randomColour(rows, cols, 17u * rows + cols);
    cv::Mat rgb, grey;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const Plane<ContourRange> expected = planeRanges(bgr, size);
    for (const auto& [image, order] : {std::pair{rgb, SampleOrder::Rgb}, {grey, SampleOrder::Bgr}}) {
        DeliveredRows delivered(rows, cols);
        matchImageRows(image, order, size, initPatternBank(), kernel, workers, delivered.sink());
        EXPECT_TRUE(sameRanges(delivered.ranges, expected)) << image.channels() << " channels";
    }
}

// Heights around the bands of 32 rows (one band, one and a row, several with
// a short last one), images with no interior, widths around the kernels'
// steps; every kernel, OpenCV's threads and the call's own.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const RangeKernel kernel : allKernels()) {
        for (const int rows : {1, 3, 4, 33, 34, 35, 66, 67, 100})
            all.push_back({rows, 70, 1, 0, kernel});
        for (const int cols : {1, 5, 63, 64, 65, 130})
            all.push_back({40, cols, 2, 3, kernel});
        all.push_back({131, 97, 2, 1, kernel});
        all.push_back({131, 97, 1, 2, kernel});
        all.push_back({200, 33, 1, 64, kernel});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ImageMatching, testing::ValuesIn(cases()));

// A row of interest of a larger image is matched where it lies.
TEST(ImageMatchingRegions, MatchARegionAsItsCopy) {
    const cv::Mat whole = randomColour(90, 120, 5);
    const cv::Mat region = whole(cv::Rect(9, 4, 77, 70));
    DeliveredRows delivered(region.rows, region.cols);
    matchImageRows(region, SampleOrder::Bgr, 1, initPatternBank(), RangeKernel::Vector, 2,
                   delivered.sink());
    EXPECT_TRUE(sameRanges(delivered.ranges, planeRanges(region.clone(), 1)));
}

TEST(ImageMatchingRefusals, OtherImagesBordersAndWorkerCounts) {
    const RangeRowSink none = [](int, const ContourRange*) {};
    const PatternBank bank = initPatternBank();
    const auto match = [&](const cv::Mat& image, int size, int workers) {
        matchImageRows(image, SampleOrder::Bgr, size, bank, RangeKernel::Scalar, workers, none);
    };
    EXPECT_THROW(match(cv::Mat(8, 8, CV_16UC3), 1, 0), std::invalid_argument);
    EXPECT_THROW(match(cv::Mat(8, 8, CV_8UC4), 1, 0), std::invalid_argument);
    EXPECT_THROW(match(cv::Mat(8, 8, CV_8UC3), 0, 0), std::invalid_argument);
    EXPECT_THROW(match(cv::Mat(8, 8, CV_8UC3), 1, -1), std::invalid_argument);
    EXPECT_THROW(match(cv::Mat(8, 8, CV_8UC3), 1, kMaxWorkers + 1), std::invalid_argument);
}

}  // namespace
