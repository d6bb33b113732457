// The pattern bank against its drawings: the 26 masks, the 14 level pairs and
// the contour-marked templates built from them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pattern_bank.hpp"
#include "template_matcher.hpp"

namespace {

using namespace analogy;

// The masks as the bank's documentation lists them, rows top to bottom.
const char* const kDocumentedMasks[NumberOfTemplates] = {
    "GGG GGG GGG", "SSS SSS SSS", "GSS GSS GSS", "GGS GGS GGS", "SSG SSG SSG", "SGG SGG SGG",
    "SSS SSS GGG", "SSS GGG GGG", "GGG SSS SSS", "GGG GGG SSS", "GSS SSS SSS", "GGS GSS SSS",
    "GGG GGS GSS", "GGG GGG GGS", "SSS SSS SSG", "SSS SSG SGG", "SSG SGG GGG", "SGG GGG GGG",
    "SSG SSS SSS", "SGG SSG SSS", "GGG SGG SSG", "GGG GGG SGG", "SSS SSS GSS", "SSS GSS GGS",
    "GSS GGS GGG", "GGS GGG GGG"};

// Numbers of the templates that carry the contour mark. In each of them the centre is an S cell
// with G cells on one side only. The tests below take every other number as a template without
// marks, so this set decides which expectation applies.
const std::set<int> kContourTemplates = {2, 4, 6, 8, 11, 15, 19, 23};

// Each row takes three letters and a blank, hence the factor 4. Template 19 is "SGG SSG SSS": for
// m = 1, n = 2 the index is 6, which is G.
char documentedCell(int t, int m, int n) { return kDocumentedMasks[t][m * 4 + n]; }

// Compares two separately written forms of the same masks, so a change to one has to be made in
// the other too. A cell that is not S counts as G.
TEST(PatternBank, MasksMatchTheirDocumentation) {
    for (int t = 0; t < NumberOfTemplates; ++t)
        for (int m = 0; m < 3; ++m)
            for (int n = 0; n < 3; ++n)
                EXPECT_EQ(PatternLRA[t][m][n] == MaskCell::S ? 'S' : 'G', documentedCell(t, m, n))
                    << "template " << t << " cell " << m << "," << n;
}

TEST(PatternBank, NoTwoMasksAreEqual) {
    // Starting b after a checks each pair once, 325 pairs for 26 masks. Two equal masks would have
    // equal sums for every window, and since the first template wins a tie, the later one could
    // not be selected.
    for (int a = 0; a < NumberOfTemplates; ++a)
        for (int b = a + 1; b < NumberOfTemplates; ++b)
            EXPECT_NE(PatternLRA[a], PatternLRA[b]) << a << " and " << b;
}

TEST(PatternBank, LevelPairs) {
    const PatternBank bank = initPatternBank();
    // GA is the level of the G cells, the dark side, and SA that of the S cells. Entry p of both
    // lists together forms the pair of pattern p, for example 208 and 240 for pattern 13.
    const int expectedGA[NumberOfPatterns] = {0, 0, 0, 0, 0, 0, 0, 64, 64, 96, 128, 160, 192, 208};
    const int expectedSA[NumberOfPatterns] = {32,  64,  96,  128, 160, 192, 224,
                                              192, 224, 224, 224, 224, 224, 240};
    for (int p = 0; p < NumberOfPatterns; ++p) {
        EXPECT_EQ(bank.GA[p], expectedGA[p]) << p;
        EXPECT_EQ(bank.SA[p], expectedSA[p]) << p;
        EXPECT_LT(bank.GA[p], bank.SA[p]);
        // The mark has to stay above every light level. Otherwise a plain S cell could be taken
        // for a contour cell, and the tests below could not tell the two apart by value.
        EXPECT_LT(bank.SA[p], ContourMark);
    }
}

// Every cell of pattern p is its dark level on a G cell; on an S cell it is
// the light level, or the contour mark on the contour line of the eight
// contour templates, whose centre always carries the mark.
TEST(PatternBank, ContourMarkedTemplatesFollowTheMasks) {
    const PatternBank bank = initPatternBank();
    for (int p = 0; p < NumberOfPatterns; ++p)
        for (int t = 0; t < NumberOfTemplates; ++t) {
            const bool contour = kContourTemplates.count(t) == 1;
            int marks = 0;
            for (int m = 0; m < 3; ++m)
                for (int n = 0; n < 3; ++n) {
                    const int cell = bank.TabPH[p][t][m][n];
                    // The mask letter is looked at before the value, so a mark that strays onto a
                    // G cell fails instead of being counted.
                    if (documentedCell(t, m, n) == 'G') {
                        EXPECT_EQ(cell, bank.GA[p]);
                    } else if (cell == ContourMark) {
                        ++marks;
                    } else {
                        EXPECT_EQ(cell, bank.SA[p]);
                    }
                }
            // A contour line is three cells long: the middle column in template 2, the diagonal
            // from top left to bottom right in template 19.
            EXPECT_EQ(marks, contour ? 3 : 0) << "pattern " << p << " template " << t;
            EXPECT_EQ(isContourTemplate(bank, p, t), contour);
        }
}

TEST(PatternBank, CentresOfTheTemplatesWithoutContour) {
    const PatternBank bank = initPatternBank();
    // Of the eighteen templates without marks, these five have S in the centre; the other thirteen
    // have G there.
    const std::set<int> lightCentre = {1, 10, 14, 18, 22};
    for (int p = 0; p < NumberOfPatterns; ++p)
        for (int t = 0; t < NumberOfTemplates; ++t) {
            // The centre of a contour template holds the mark, so neither level would match.
            if (kContourTemplates.count(t)) continue;
            EXPECT_EQ(bank.TabPH[p][t][1][1], lightCentre.count(t) ? bank.SA[p] : bank.GA[p]);
        }
}

TEST(PatternBank, WorkedTemplatesOfPatternThirteen) {
    const PatternBank bank = initPatternBank();
    // Mask "GSS GSS GSS" with the levels 208 and 240: the S column next to the G column becomes
    // 255, and the outer S column keeps 240.
    const TemplateHRA leftEdge = {{{208, 255, 240}, {208, 255, 240}, {208, 255, 240}}};
    const TemplateHRA topRightTriangle = {{{255, 208, 208}, {240, 255, 208}, {240, 240, 255}}};
    EXPECT_EQ(bank.TabPH[13][2], leftEdge);
    EXPECT_EQ(bank.TabPH[13][19], topRightTriangle);
}

TEST(PatternBank, FlatTemplatesOfPatternZero) {
    const PatternBank bank = initPatternBank();
    // Templates 0 and 1 have a single letter throughout, so there is no border between G and S and
    // no mark, only the levels 0 and 32 of pattern 0.
    const TemplateHRA allDark = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    const TemplateHRA allLight = {{{32, 32, 32}, {32, 32, 32}, {32, 32, 32}}};
    EXPECT_EQ(bank.TabPH[0][0], allDark);
    EXPECT_EQ(bank.TabPH[0][1], allLight);
}

TEST(PatternBank, RebuildingOnePatternLeavesTheOthersAlone) {
    PatternBank bank = initPatternBank();
    // Copied before the rebuild, as it supplies both the untouched patterns and the old cells of
    // pattern 5.
    const PatternBank original = bank;
    // 11 and 99 differ from the old levels 0 and 192 of pattern 5, so a cell that was not
    // rewritten shows up.
    initPatternHRA(bank.TabPH, 5, 11, 99);
    for (int p = 0; p < NumberOfPatterns; ++p) {
        if (p != 5) {
            EXPECT_EQ(bank.TabPH[p], original.TabPH[p]) << p;
        }
    }
    for (int t = 0; t < NumberOfTemplates; ++t)
        for (int m = 0; m < 3; ++m)
            for (int n = 0; n < 3; ++n) {
                const int before = original.TabPH[5][t][m][n];
                const int after = bank.TabPH[5][t][m][n];
                // Each old cell tells its role: a mark stays a mark, the old dark level 0 becomes
                // 11, and what remains is the light level, now 99.
                const int expected =
                    before == ContourMark ? ContourMark : before == original.GA[5] ? 11 : 99;
                EXPECT_EQ(after, expected);
            }
}

}  // namespace
