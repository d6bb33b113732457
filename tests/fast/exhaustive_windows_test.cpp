// Every 3x3 window over a small alphabet, for every pattern: the fast
// matcher's decision against the window sums of all 26 templates.
//
// The alphabet of pattern p is {GA, (3GA+SA)/4, (GA+SA)/2, (GA+3SA)/4, SA}
// (whole numbers, since SA - GA is a multiple of 32 in the bank). A cell of
// luminance y adds (SA - GA)(GA + SA - 2y) more to a template that reads it
// as light than to one that reads it as dark, so these five values give each
// cell the relative weights +2, +1, 0, -1, -2. Two templates tie when the
// weights of the cells where they differ cancel, and five weights are enough
// to make every pair of templates tie at the smallest sum with the lower
// number winning: the test checks that it happens for every pair that can.
// The only pairs that cannot are the complementary ones (each light cell of
// one is dark in the other) other than 0 and 1: their sums add up to the sum
// of template 1 while template 0's is 0, so when both are smallest, template
// 0 ties with them too and wins. Three or four weights miss some reachable pairs.
#include <array>
#include <cstdint>
#include <vector>

#include "fast_support.hpp"
#include "image_matching.hpp"

namespace {

using namespace analogy;
using namespace fasttest;

constexpr int kAlphabet = 5;
constexpr int kCells = 9;
constexpr int kWindows = 1953125;  // 5^9

std::array<int, kAlphabet> alphabetOf(const PatternBank& bank, int p) {
    const int G = bank.GA[p], S = bank.SA[p];
    return {G, (3 * G + S) / 4, (G + S) / 2, (G + 3 * S) / 4, S};
}

// Cell c of window w holds alphabet value number (w / 5^c) % 5; cells are
// numbered row by row from the top left.
std::array<int, kCells> cellsOf(int window) {
    std::array<int, kCells> digits{};
    for (int c = 0; c < kCells; ++c, window /= kAlphabet) digits[c] = window % kAlphabet;
    return digits;
}

bool isLight(int t, int cell) { return PatternLRA[t][cell / 3][cell % 3] == MaskCell::S; }

// What the window sums of all 26 templates say for every window of one
// pattern's alphabet: whether the selected template is a contour template,
// and which template pairs met at the smallest sum with the lower one winning.
struct WindowVerdicts {
    std::vector<bool> contour = std::vector<bool>(kWindows);
    std::array<std::array<bool, NumberOfTemplates>, NumberOfTemplates> tieWonBy{};
};

// The 26 sums are built cell by cell, so each window costs 26 additions.
class WindowSums {
public:
    WindowSums(const PatternBank& bank, int p) : bank_(bank), p_(p) {
        const auto alphabet = alphabetOf(bank, p);
        for (int v = 0; v < kAlphabet; ++v) {
            toLight_[v] = (alphabet[v] - bank.SA[p]) * (alphabet[v] - bank.SA[p]);
            toDark_[v] = (alphabet[v] - bank.GA[p]) * (alphabet[v] - bank.GA[p]);
        }
    }

    WindowVerdicts run() {
        std::array<int, NumberOfTemplates> zero{};
        addCell(kCells - 1, 0, zero);
        return std::move(verdicts);
    }

private:
    void addCell(int cell, int window, const std::array<int, NumberOfTemplates>& sums) {
        int weight = 1;
        for (int c = 0; c < cell; ++c) weight *= kAlphabet;
        for (int v = 0; v < kAlphabet; ++v) {
            std::array<int, NumberOfTemplates> next;
            for (int t = 0; t < NumberOfTemplates; ++t)
                next[t] = sums[t] + (isLight(t, cell) ? toLight_[v] : toDark_[v]);
            if (cell == 0)
                decide(window + v * weight, next);
            else
                addCell(cell - 1, window + v * weight, next);
        }
    }

    void decide(int window, const std::array<int, NumberOfTemplates>& sums) {
        int selected = 0;
        for (int t = 1; t < NumberOfTemplates; ++t)
            if (sums[t] < sums[selected]) selected = t;
        for (int t = selected + 1; t < NumberOfTemplates; ++t)
            if (sums[t] == sums[selected]) verdicts.tieWonBy[selected][t] = true;
        verdicts.contour[window] = isContourTemplate(bank_, p_, selected);
    }

    const PatternBank& bank_;
    int p_;
    std::array<int, kAlphabet> toLight_{}, toDark_{};
    WindowVerdicts verdicts;
};

// All windows side by side in a three-row strip: window w fills columns
// 3w..3w+2, so the pixel of row 1, column 3w+1 sees exactly window w.
Plane<std::uint8_t> stripOfAllWindows(const std::array<int, kAlphabet>& alphabet) {
    Plane<std::uint8_t> strip(3, 3 * kWindows);
    for (int w = 0; w < kWindows; ++w) {
        const auto digits = cellsOf(w);
        for (int c = 0; c < kCells; ++c)
            strip[c / 3][3 * w + c % 3] = static_cast<std::uint8_t>(alphabet[digits[c]]);
    }
    return strip;
}

bool complementary(int t, int u) {
    for (int c = 0; c < kCells; ++c)
        if (isLight(t, c) == isLight(u, c)) return false;
    return true;
}

// Worked out once per test program and shared by the tests below.
const std::array<WindowVerdicts, NumberOfPatterns>& verdictsOfAllPatterns() {
    static const auto verdicts = [] {
        const PatternBank bank = initPatternBank();
        std::array<WindowVerdicts, NumberOfPatterns> all;
        for (int p = 0; p < NumberOfPatterns; ++p) all[p] = WindowSums(bank, p).run();
        return all;
    }();
    return verdicts;
}

// The oracle above must be the reference selection itself: on a sample of
// windows, selectTemplate on the window's own planes picks the same kind of
// template.
TEST(ExhaustiveWindows, OracleAgreesWithSelectTemplate) {
    const PatternBank bank = initPatternBank();
    const auto& verdicts = verdictsOfAllPatterns();
    for (int p = 0; p < NumberOfPatterns; ++p) {
        const auto alphabet = alphabetOf(bank, p);
        for (int w = 0; w < kWindows; w += 997) {
            const auto digits = cellsOf(w);
            Plane<int> TabL_Y(3, 3), DiffSA(3, 3), DiffGA(3, 3);
            for (int c = 0; c < kCells; ++c) TabL_Y[c / 3][c % 3] = alphabet[digits[c]];
            computeDiffPlanes(TabL_Y, 3, 3, bank.SA[p], bank.GA[p], DiffSA, DiffGA);
            ASSERT_EQ(isContourTemplate(bank, p, selectTemplate(DiffSA, DiffGA, 1, 1)),
                      verdicts[p].contour[w])
                << "pattern " << p << " window " << w;
        }
    }
}

TEST(ExhaustiveWindows, ReachEveryTieThatTheSelectionCanMeet) {
    const auto& verdicts = verdictsOfAllPatterns();
    for (int p = 0; p < NumberOfPatterns; ++p)
        for (int t = 0; t < NumberOfTemplates; ++t)
            for (int u = t + 1; u < NumberOfTemplates; ++u)
                EXPECT_EQ(verdicts[p].tieWonBy[t][u], t == 0 || !complementary(t, u))
                    << "pattern " << p << ": templates " << t << " and " << u;
}

class ExhaustiveWindowsWithKernel : public testing::TestWithParam<RangeKernel> {
protected:
    void SetUp() override { skipUnlessAvailable(GetParam()); }
};

TEST_P(ExhaustiveWindowsWithKernel, FastMatcherDecidesEveryWindowLikeTheReference) {
    const PatternBank bank = initPatternBank();
    const auto& verdicts = verdictsOfAllPatterns();
    Plane<ContourRange> ranges;
    for (int p = 0; p < NumberOfPatterns; ++p) {
        computeContourRanges(stripOfAllWindows(alphabetOf(bank, p)), 1, bank, ranges, GetParam());
        int mismatches = 0;
        for (int w = 0; w < kWindows && mismatches < 5; ++w)
            if (isContourOf(ranges[1][3 * w + 1], p) != verdicts[p].contour[w]) {
                ++mismatches;
                ADD_FAILURE() << kernelName(GetParam()) << " kernel, pattern " << p << ", window "
                              << w << ": contour " << !verdicts[p].contour[w] << " instead of "
                              << verdicts[p].contour[w];
            }
    }
}

// The same windows as a grey image in memory, matched band by band with the
// AVX-512 kernel on rows of 16 times the luminance: the band matcher's own
// computation. (With the other kernels it runs the rows through the same
// kernels as above.)
TEST(ExhaustiveWindows, BandMatcherOnScaledRowsDecidesEveryWindowLikeTheReference) {
    if (!rangeKernelAvailable(RangeKernel::Avx512)) GTEST_SKIP() << "no AVX-512BW here";
    const PatternBank bank = initPatternBank();
    const auto& verdicts = verdictsOfAllPatterns();
    for (int p = 0; p < NumberOfPatterns; ++p) {
        Plane<std::uint8_t> strip = stripOfAllWindows(alphabetOf(bank, p));
        const cv::Mat grey(strip.height(), strip.width(), CV_8UC1, strip.data());
        std::vector<ContourRange> middle(static_cast<std::size_t>(strip.width()));
        matchImageRows(grey, SampleOrder::Bgr, 1, bank, RangeKernel::Avx512, 1,
                       [&middle](int i, const ContourRange* row) {
                           if (i == 1) std::copy(row, row + middle.size(), middle.begin());
                       });
        int mismatches = 0;
        for (int w = 0; w < kWindows && mismatches < 5; ++w)
            if (isContourOf(middle[static_cast<std::size_t>(3 * w + 1)], p) !=
                verdicts[p].contour[w]) {
                ++mismatches;
                ADD_FAILURE() << "pattern " << p << ", window " << w << ": contour "
                              << !verdicts[p].contour[w] << " instead of "
                              << verdicts[p].contour[w];
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ExhaustiveWindowsWithKernel,
                         testing::ValuesIn(allKernels()),
                         [](const testing::TestParamInfo<RangeKernel>& kernelCase) {
                             return kernelName(kernelCase.param);
                         });

}  // namespace
