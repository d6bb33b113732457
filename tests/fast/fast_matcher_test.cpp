// The fast matcher against the reference matchPattern, hit for hit and
// pattern for pattern, with every kernel: random images of every tiny size
// and strip, images of the bank's levels and midpoints (where ties decide),
// and every step and corner of two levels.
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "fast_support.hpp"

namespace {

using namespace analogy;
using namespace fasttest;

class FastMatcherAgrees : public testing::TestWithParam<RangeKernel> {
protected:
    void SetUp() override { skipUnlessAvailable(GetParam()); }
    RangeKernel kernel() const { return GetParam(); }
};

TEST_P(FastMatcherAgrees, OnRandomImagesOfEveryTinySize) {
    unsigned seed = 1;
    for (int rows = 1; rows <= 6; ++rows)
        for (int cols = 1; cols <= 6; ++cols)
            for (int repeat = 0; repeat < 4; ++repeat) {
                const auto luminance = randomLuminance(rows, cols, seed++);
                for (int size : {1, 2}) ASSERT_TRUE(sameHits(luminance, size, kernel()));
            }
}

// Widths around multiples of the vector steps (16, 32 and 64), so that every
// split between wide blocks, a narrower kernel's block and the scalar tail
// occurs, and strips too thin for a border.
TEST_P(FastMatcherAgrees, OnThinStripsAndWidthsAroundTheVectorStep) {
    std::vector<int> lengths;
    for (int n = 1; n <= 40; ++n) lengths.push_back(n);
    for (int n : {47, 48, 49, 50, 51, 63, 64, 65, 66, 67, 81, 82, 95, 96, 97, 98, 100, 127, 128, 129, 130, 191, 192, 193}) lengths.push_back(n);
    unsigned seed = 100;
    for (int thin = 1; thin <= 5; ++thin)
        for (int length : lengths) {
            for (int size : {1, 2}) {
                ASSERT_TRUE(sameHits(randomLuminance(thin, length, seed++), size, kernel()));
                ASSERT_TRUE(sameHits(randomLuminance(length, thin, seed++), size, kernel()));
            }
        }
}

TEST_P(FastMatcherAgrees, OnLargerRandomImages) {
    const int shapes[][2] = {{50, 77}, {31, 130}, {64, 64}, {97, 45}};
    unsigned seed = 500;
    for (const auto& shape : shapes)
        for (int size : {1, 2})
            ASSERT_TRUE(sameHits(randomLuminance(shape[0], shape[1], seed++), size, kernel()));
}

// Every grey level of the bank and every whole midpoint between two of them:
// there the squared differences of competing templates are equal, and the
// lowest template number must win exactly as in the reference.
std::vector<int> levelsAndMidpoints() {
    const PatternBank bank = initPatternBank();
    std::set<int> levels;
    for (int p = 0; p < NumberOfPatterns; ++p) {
        levels.insert(bank.GA[p]);
        levels.insert(bank.SA[p]);
    }
    std::set<int> values(levels);
    for (int a : levels)
        for (int b : levels)
            if ((a + b) % 2 == 0) values.insert((a + b) / 2);
    return {values.begin(), values.end()};
}

TEST_P(FastMatcherAgrees, OnImagesOfBankLevelsAndMidpoints) {
    const std::vector<int> values = levelsAndMidpoints();
    std::mt19937 generator(77);
    // Few distinct values per image make equal window sums frequent.
    for (int image = 0; image < 60; ++image) {
        std::vector<int> palette;
        const int colours = 2 + image % 3;
        for (int c = 0; c < colours; ++c)
            palette.push_back(values[generator() % values.size()]);
        const auto luminance =
            planeOf(24, 37, [&](int, int) { return palette[generator() % palette.size()]; });
        for (int size : {1, 2}) ASSERT_TRUE(sameHits(luminance, size, kernel()));
    }
}

// Two-level images: a straight edge in each of four directions, a diagonal
// edge both ways, and a corner in each quadrant, at every position.
std::vector<Plane<std::uint8_t>> stepsAndCorners(int dark, int light) {
    constexpr int n = 8;
    std::vector<Plane<std::uint8_t>> images;
    auto add = [&](auto lightWhere) {
        images.push_back(planeOf(n, n, [&](int i, int j) { return lightWhere(i, j) ? light : dark; }));
    };
    for (int q = 0; q <= n; ++q) {
        add([q](int, int j) { return j >= q; });
        add([q](int, int j) { return j < q; });
        add([q](int i, int) { return i >= q; });
        add([q](int i, int) { return i < q; });
    }
    for (int q = 0; q <= 2 * n; ++q) {
        add([q](int i, int j) { return i + j >= q; });
        add([q](int i, int j) { return i - j + n >= q; });
    }
    for (int qi = 1; qi < n; ++qi)
        for (int qj = 1; qj < n; ++qj) {
            add([=](int i, int j) { return i >= qi && j >= qj; });
            add([=](int i, int j) { return i >= qi && j < qj; });
            add([=](int i, int j) { return i < qi && j >= qj; });
            add([=](int i, int j) { return i < qi && j < qj; });
        }
    return images;
}

TEST_P(FastMatcherAgrees, OnEveryStepAndCorner) {
    const PatternBank bank = initPatternBank();
    std::vector<std::pair<int, int>> levelPairs{{0, 255}};
    for (int p = 0; p < NumberOfPatterns; ++p) levelPairs.emplace_back(bank.GA[p], bank.SA[p]);
    for (const auto& [dark, light] : levelPairs)
        for (const auto& [low, high] : {std::pair{dark, light}, std::pair{light, dark}}) {
            SCOPED_TRACE("levels " + std::to_string(low) + " and " + std::to_string(high));
            for (const auto& image : stepsAndCorners(low, high))
                ASSERT_TRUE(sameHits(image, 1, kernel()));
        }
}

TEST_P(FastMatcherAgrees, WhenWritingOverTheLuminancePlane) {
    const PatternBank bank = initPatternBank();
    unsigned seed = 900;
    for (int rows : {1, 3, 5, 18})
        for (int cols : {1, 4, 5, 17, 33})
            for (int size : {1, 2}) {
                const auto luminance = randomLuminance(rows, cols, seed++);
                Plane<ContourRange> separate;
                computeContourRanges(luminance, size, bank, separate, kernel());
                const Plane<ContourRange> inPlace = toContourRanges(luminance, size, bank, kernel());
                ASSERT_EQ(inPlace, separate) << rows << "x" << cols << " border " << size;
            }
}

// Other banks: level sums that grow unevenly (the vector kernel counts the
// patterns below a bound) and evenly with another step than the system's
// bank (it divides, with another shift).
struct OtherBank {
    const char* name;
    PatternBank bank;
    bool divides;
};

std::vector<OtherBank> otherBanks() {
    OtherBank uneven{"uneven", initPatternBank(), false};
    OtherBank even{"step 16", initPatternBank(), true};
    for (int p = 0; p < NumberOfPatterns; ++p) {
        uneven.bank.GA[p] = 3 * p + (p % 3);
        uneven.bank.SA[p] = 40 + 14 * p + (p % 2) * 5;
        even.bank.GA[p] = p;
        even.bank.SA[p] = 15 * p + 16;  // GA + SA = 16 (p + 1)
        for (OtherBank* other : {&uneven, &even})
            initPatternHRA(other->bank.TabPH, p, other->bank.GA[p], other->bank.SA[p]);
    }
    return {uneven, even};
}

// The kernels take the levels from the bank they are given, on both of the
// vector kernel's ways to turn the bounds into a range.
TEST_P(FastMatcherAgrees, WithOtherBanksWhoseLevelSumsGrow) {
    EXPECT_TRUE(patternThresholds(initPatternBank()).divides);
    for (const auto& [name, bank, divides] : otherBanks()) {
        SCOPED_TRACE(name);
        ASSERT_EQ(patternThresholds(bank).divides, divides);
        unsigned seed = 1300;
        for (int image = 0; image < 12; ++image)
            for (int size : {1, 2})
                ASSERT_TRUE(sameHits(randomLuminance(20, 35, seed++), size, kernel(), bank));
        // Two-level images at the bank's own levels, where ties decide.
        for (int p = 0; p < NumberOfPatterns; ++p)
            for (const auto& image : stepsAndCorners(bank.GA[p], bank.SA[p]))
                ASSERT_TRUE(sameHits(image, 1, kernel(), bank)) << "pattern " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastMatcherAgrees,
                         testing::ValuesIn(allKernels()),
                         [](const testing::TestParamInfo<RangeKernel>& kernelCase) {
                             return kernelName(kernelCase.param);
                         });

// The argument behind the fast matcher needs GA < SA in every pattern and
// GA + SA growing with the pattern number; a bank without them is refused
// rather than matched wrongly.
TEST(FastMatcherBank, RefusesABankTheArgumentDoesNotCover) {
    PatternBank swapped = initPatternBank();
    std::swap(swapped.GA[3], swapped.SA[3]);
    EXPECT_THROW(patternThresholds(swapped), std::invalid_argument);

    PatternBank unordered = initPatternBank();
    std::swap(unordered.GA[4], unordered.GA[5]);
    std::swap(unordered.SA[4], unordered.SA[5]);
    EXPECT_THROW(patternThresholds(unordered), std::invalid_argument);

    EXPECT_NO_THROW(patternThresholds(initPatternBank()));
}

TEST(FastMatcherBorder, RefusesABorderBelowOnePixel) {
    const auto luminance = randomLuminance(6, 6, 3);
    Plane<ContourRange> ranges;
    EXPECT_THROW(computeContourRanges(luminance, 0, initPatternBank(), ranges),
                 std::invalid_argument);
    EXPECT_THROW(toContourRanges(luminance, 0, initPatternBank()), std::invalid_argument);
}

}  // namespace
