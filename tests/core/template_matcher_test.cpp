// The reference matcher on windows whose answer is known by construction:
// exact templates, steps in the four directions, ties, the largest sums, the
// scan borders and the order in which hits are reported.
#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "pattern_bank.hpp"
#include "template_matcher.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
using Hit = std::pair<int, int>;

Plane<int> uniformPlane(int height, int width, int value) { return Plane<int>(height, width, value); }

// Runs the whole matcher for one pattern and returns the hits as (row, column) in the order in
// which they were reported, so comparing two results also compares their order. size is the width
// of the border that is not scanned. The two difference planes are working space and must have the
// size of the image.
std::vector<Hit> hitsOf(const Plane<int>& TabL_Y, int PatternNumber, int size) {
    // Built on the first call and shared by later ones, which is possible because no test changes
    // it.
    static const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(TabL_Y.height(), TabL_Y.width());
    Plane<int> DiffGA(TabL_Y.height(), TabL_Y.width());
    std::vector<Hit> hits;
    matchPattern(PatternNumber, TabL_Y, TabL_Y.height(), TabL_Y.width(), bank, size, DiffSA,
                 DiffGA, [&hits](int i, int j) { hits.emplace_back(i, j); });
    return hits;
}

// Gives the template chosen for the 3x3 window around (i, j), without the scan and its border. The
// window must lie inside the plane, so i and j have to be at least 1 away from each edge.
int templateAtCentre(const Plane<int>& TabL_Y, int PatternNumber, int i, int j) {
    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(TabL_Y.height(), TabL_Y.width());
    Plane<int> DiffGA(TabL_Y.height(), TabL_Y.width());
    // The light level comes before the dark one, in the same order as the two planes. Both
    // parameters are plain ints, so the compiler would not notice a swap.
    computeDiffPlanes(TabL_Y, TabL_Y.height(), TabL_Y.width(), bank.SA[PatternNumber],
                      bank.GA[PatternNumber], DiffSA, DiffGA);
    return selectTemplate(DiffSA, DiffGA, i, j);
}

TEST(ComputeDiffPlanes, SquaresEveryPixelBorderIncluded) {
    Plane<int> TabL_Y(2, 3);
    const int values[2][3] = {{0, 10, 255}, {32, 100, 7}};
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 3; ++l) TabL_Y[k][l] = values[k][l];
    // No square is -1, so a pixel that computeDiffPlanes leaves out stands out.
    Plane<int> DiffSA(2, 3, -1);
    Plane<int> DiffGA(2, 3, -1);
    // The levels are those of pattern 13. Pixel 0 gives 240^2 = 57600 and 208^2 = 43264, and pixel
    // 255 gives 15^2 = 225 and 47^2 = 2209. Pixel 7 gives 233^2 = 54289, so negative differences
    // are covered too.
    computeDiffPlanes(TabL_Y, 2, 3, 240, 208, DiffSA, DiffGA);
    EXPECT_EQ(DiffSA[0][0], 57600);
    EXPECT_EQ(DiffGA[0][0], 43264);
    EXPECT_EQ(DiffSA[0][2], 225);
    EXPECT_EQ(DiffGA[0][2], 2209);
    EXPECT_EQ(DiffSA[1][2], 54289);
    EXPECT_EQ(DiffGA[1][1], 11664);
}

// A window holding exactly the levels that mask t prescribes selects t, for
// every template of every pattern: no template is shadowed by another.
TEST(SelectTemplate, ExactWindowSelectsItsOwnTemplate) {
    const PatternBank bank = initPatternBank();
    for (int p = 0; p < NumberOfPatterns; ++p)
        for (int t = 0; t < NumberOfTemplates; ++t) {
            // The window is built from the masks and not from TabPH, whose contour marks are not
            // levels. Its own template sums to 0, while any other mask differs in at least one
            // cell and adds the squared gap between the levels, at least 32^2 = 1024.
            Plane<int> window(3, 3);
            for (int m = 0; m < 3; ++m)
                for (int n = 0; n < 3; ++n)
                    window[m][n] = PatternLRA[t][m][n] == MaskCell::S ? bank.SA[p] : bank.GA[p];
            EXPECT_EQ(templateAtCentre(window, p, 1, 1), t) << "pattern " << p;
        }
}

struct UniformCase {
    const char* name;
    // Computes the grey from the bank and the pattern, so one case covers all fourteen patterns. A
    // plain function pointer is enough because the lambdas capture nothing.
    int (*luminance)(const PatternBank&, int p);
    int expectedTemplate;
};

void PrintTo(const UniformCase& uniform, std::ostream* os) { *os << uniform.name; }

class UniformTest : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformTest, SelectsExpectedTemplateAndNoHit) {
    const PatternBank bank = initPatternBank();
    for (int p = 0; p < NumberOfPatterns; ++p) {
        const Plane<int> image = uniformPlane(6, 7, GetParam().luminance(bank, p));
        EXPECT_EQ(templateAtCentre(image, p, 2, 3), GetParam().expectedTemplate) << p;
        // The expected templates are 0 and 1, neither of which carries a contour mark, so a flat
        // image must give no hit whichever of the two is chosen.
        EXPECT_TRUE(hitsOf(image, p, 1).empty()) << p;
    }
}

// White is nearer to the light level than to the dark one in every pattern, and black is nearer to
// the dark one, so all nine cells favour the same letter. The midpoint is a true tie because the
// sum of each level pair is even: 208 + 240 = 448 gives exactly 224, with 16 on either side.
INSTANTIATE_TEST_SUITE_P(
    Levels, UniformTest,
    ::testing::Values(
        UniformCase{"Dark", [](const PatternBank& b, int p) { return b.GA[p]; }, 0},
        UniformCase{"Light", [](const PatternBank& b, int p) { return b.SA[p]; }, 1},
        // Halfway between the levels every template has the same sum: the
        // first, template 0, wins the tie.
        UniformCase{"Midpoint", [](const PatternBank& b, int p) { return (b.GA[p] + b.SA[p]) / 2; },
                    0},
        UniformCase{"White", [](const PatternBank&, int) { return 255; }, 1},
        UniformCase{"Black", [](const PatternBank&, int) { return 0; }, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SelectTemplate, MidpointOfPatternZeroSumsTo2304Everywhere) {
    // 16 lies halfway between 0 and 32, so a cell costs 256 whether the mask says S or G. Nine
    // cells make 2304 for every template.
    const Plane<int> image = uniformPlane(3, 3, 16);
    Plane<int> DiffSA(3, 3);
    Plane<int> DiffGA(3, 3);
    computeDiffPlanes(image, 3, 3, 32, 0, DiffSA, DiffGA);
    EXPECT_EQ(DiffSA[1][1], 256);
    EXPECT_EQ(DiffGA[1][1], 256);
    EXPECT_EQ(selectTemplate(DiffSA, DiffGA, 1, 1), 0);
}

TEST(SelectTemplate, LargestSumsDoNotOverflow) {
    // Luminance 255 against pattern 0: template 0 sums to 9 * 255^2 = 585225,
    // template 1 to 9 * 223^2 = 447561 and wins.
    const Plane<int> image = uniformPlane(3, 3, 255);
    Plane<int> DiffSA(3, 3);
    Plane<int> DiffGA(3, 3);
    computeDiffPlanes(image, 3, 3, 32, 0, DiffSA, DiffGA);
    // All nine pixels are equal, so nine times the centre is the full sum. Both values exceed
    // 65535, so 16-bit sums would not hold them.
    EXPECT_EQ(9 * DiffGA[1][1], 585225);
    EXPECT_EQ(9 * DiffSA[1][1], 447561);
    EXPECT_EQ(selectTemplate(DiffSA, DiffGA, 1, 1), 1);
}

// Steps between the two levels of a pattern, in the four directions and with
// the light side on either hand: the hits lie on the light side of the step,
// in the one line next to it, and nowhere else.
enum class Step { DarkLeft, DarkRight, DarkAbove, DarkBelow };

std::string stepName(Step step) {
    switch (step) {
        case Step::DarkLeft: return "DarkLeft";
        case Step::DarkRight: return "DarkRight";
        case Step::DarkAbove: return "DarkAbove";
        case Step::DarkBelow: return "DarkBelow";
    }
    // Reached only for a value that is not one of the enumerators; it keeps the function from
    // ending without a return value.
    return "Step" + std::to_string(static_cast<int>(step));
}

void PrintTo(Step step, std::ostream* os) { *os << stepName(step); }

class StepTest : public ::testing::TestWithParam<std::tuple<Step, int, int>> {};

TEST_P(StepTest, HitsOnlyAlongTheLightSideOfTheStep) {
    const auto [step, size, p] = GetParam();
    const PatternBank bank = initPatternBank();
    // Line q = 5 lies inside the scanned area for both border widths, as a row and as a column.
    // The unequal sides make swapped rows and columns visible.
    constexpr int Height = 9, Width = 10, q = 5;
    Plane<int> image(Height, Width);
    for (int i = 0; i < Height; ++i)
        for (int j = 0; j < Width; ++j) {
            bool light = false;
            switch (step) {
                // Line q belongs to the light side in all four cases. It is therefore the light
                // line next to the step, and one rule for the expected hits serves every
                // direction.
                case Step::DarkLeft: light = j >= q; break;
                case Step::DarkRight: light = j <= q; break;
                case Step::DarkAbove: light = i >= q; break;
                case Step::DarkBelow: light = i <= q; break;
            }
            image[i][j] = light ? bank.SA[p] : bank.GA[p];
        }

    std::vector<Hit> expected;
    const bool vertical = step == Step::DarkLeft || step == Step::DarkRight;
    // Written in the matcher's scan order, row by row, because the vectors are compared element by
    // element. For DarkLeft with border 1 this gives rows 1 to 7 at column 5, seven hits; with
    // border 2, rows 2 to 6 and five hits.
    for (int i = size; i < Height - size; ++i)
        for (int j = size; j < Width - size; ++j)
            if ((vertical ? j : i) == q) expected.emplace_back(i, j);
    EXPECT_EQ(hitsOf(image, p, size), expected);

    // Indexed by the value of Step, so the order has to follow the enumerators. The masks are GSS
    // by columns for DarkLeft, SSG for DarkRight, and the same two by rows for DarkAbove and
    // DarkBelow.
    const int lightSideTemplate[] = {2, 4, 8, 6};
    EXPECT_EQ(templateAtCentre(image, p, vertical ? 4 : q, vertical ? q : 4),
              lightSideTemplate[static_cast<int>(step)]);
}

// Gives names such as DarkLeft_border1_pattern0, made only of characters that GoogleTest accepts.
std::string stepCaseName(const ::testing::TestParamInfo<StepTest::ParamType>& info) {
    const auto [step, size, p] = info.param;
    return stepName(step) + "_border" + std::to_string(size) + "_pattern" + std::to_string(p);
}

// Four directions, two borders and fourteen patterns make 112 tests. The range follows
// NumberOfPatterns, so an added pattern is covered without a change here.
INSTANTIATE_TEST_SUITE_P(
    AllPatterns, StepTest,
    ::testing::Combine(::testing::Values(Step::DarkLeft, Step::DarkRight, Step::DarkAbove,
                                         Step::DarkBelow),
                       ::testing::Values(1, 2), ::testing::Range(0, NumberOfPatterns)),
    stepCaseName);

// The step lies between columns 2 and 3. The window around column 2 reads G G S and selects
// template 3, which has no mark; this is why the dark side of a step gives no hit. The windows
// around columns 1 and 4 lie wholly on one side.
TEST(SelectTemplate, NeighboursOfAStepSelectTheWideTemplates) {
    const PatternBank bank = initPatternBank();
    Plane<int> image(5, 6);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j) image[i][j] = j >= 3 ? bank.SA[4] : bank.GA[4];
    EXPECT_EQ(templateAtCentre(image, 4, 2, 2), 3);  // G G S by columns
    EXPECT_EQ(templateAtCentre(image, 4, 2, 1), 0);
    EXPECT_EQ(templateAtCentre(image, 4, 2, 4), 1);
}

// Every hit lies inside the scanned interior, hits come in scan order, at most
// once each, and they are exactly the interior pixels whose selected template
// carries the contour mark; images too small for an interior give none.
class ScanTest : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(ScanTest, HitsAreTheInteriorContourPixelsInScanOrder) {
    const auto [Height, Width, size] = GetParam();
    const PatternBank bank = initPatternBank();
    const cv::Mat random =
        testsupport::randomImage(Height, Width, CV_8UC1, static_cast<unsigned>(Height * 31 + Width));
    Plane<int> image(Height, Width);
    // The mask keeps the top three bits, so 191 becomes 160 and every pixel is a multiple of 32
    // from 0 to 224. Exact matches and ties are thus far more frequent than with plain random
    // values.
    for (int i = 0; i < Height; ++i)
        for (int j = 0; j < Width; ++j)
            image[i][j] = random.at<unsigned char>(i, j) & 0xE0;  // bank levels dominate

    for (int p = 0; p < NumberOfPatterns; ++p) {
        Plane<int> DiffSA(Height, Width);
        Plane<int> DiffGA(Height, Width);
        computeDiffPlanes(image, Height, Width, bank.SA[p], bank.GA[p], DiffSA, DiffGA);
        // The expected list comes from the same selectTemplate and isContourTemplate functions, so
        // this test covers the matcher's scan range, order and reporting. The choice of template
        // itself is checked by the tests above.
        std::vector<Hit> expected;
        // The bounds are signed on purpose: with Height 1 and size 2 the limit is -1 and the loop
        // does not run, whereas an unsigned limit would wrap to a huge number. Any side of at most
        // 2 * size gives no hits.
        for (int i = size; i < Height - size; ++i)
            for (int j = size; j < Width - size; ++j)
                if (isContourTemplate(bank, p, selectTemplate(DiffSA, DiffGA, i, j)))
                    expected.emplace_back(i, j);
        EXPECT_EQ(hitsOf(image, p, size), expected);
    }
}

std::string scanCaseName(const ::testing::TestParamInfo<ScanTest::ParamType>& info) {
    const auto [Height, Width, size] = info.param;
    return std::to_string(Height) + "x" + std::to_string(Width) + "_border" + std::to_string(size);
}

// The sizes run through both sides of the limit 2 * size, and 17 and 23 combined with the small
// ones give long thin strips.
INSTANTIATE_TEST_SUITE_P(TinyAndStrips, ScanTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 5, 6, 17),
                                            ::testing::Values(1, 2, 3, 4, 5, 6, 23),
                                            ::testing::Values(1, 2)),
                         scanCaseName);

TEST(MatchPattern, ScanOrderOnALargeImage) {
    const cv::Mat random = testsupport::randomImage(40, 50, CV_8UC1, 99);
    Plane<int> image(40, 50);
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 50; ++j) image[i][j] = random.at<unsigned char>(i, j);
    for (int p = 0; p < NumberOfPatterns; ++p) {
        const std::vector<Hit> hits = hitsOf(image, p, 1);
        // Without a hit the loop below would check nothing and the test would pass emptily.
        ASSERT_FALSE(hits.empty()) << p;
        // Pairs compare by row first and then by column, so strictly rising pairs prove the
        // row-by-row order and also that no pixel is reported twice.
        for (std::size_t k = 1; k < hits.size(); ++k) EXPECT_LT(hits[k - 1], hits[k]);
    }
}

TEST(MatchPattern, FiveByFiveWithBorderTwoVisitsOnlyTheCentre) {
    const PatternBank bank = initPatternBank();
    // A light column from column 2 on: every row of column 2 reads G S S.
    Plane<int> image(5, 5);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) image[i][j] = j >= 2 ? bank.SA[0] : bank.GA[0];
    // Border 2 leaves only (2, 2) of a 5x5 image. Border 1 scans rows and columns 1 to 3, of which
    // only column 2 hits: column 1 sees G G S and column 3 sees S S S, and neither of those
    // templates has a mark.
    EXPECT_EQ(hitsOf(image, 0, 2), (std::vector<Hit>{{2, 2}}));
    EXPECT_EQ(hitsOf(image, 0, 1), (std::vector<Hit>{{1, 2}, {2, 2}, {3, 2}}));
}

TEST(MarkContourPixel, PaintsOnlyThatPixelRed) {
    // The three channels of the background differ, so a pixel that is only partly overwritten
    // shows. The swapped position (2, 1) lies inside the image too, so exchanged row and column
    // arguments fail by comparison.
    cv::Mat image(3, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    markContourPixel(image, 1, 2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(image.at<cv::Vec3b>(i, j),
                      (i == 1 && j == 2) ? cv::Vec3b(0, 0, 255) : cv::Vec3b(10, 20, 30));
}

}  // namespace
