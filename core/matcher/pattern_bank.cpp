// The bank is written out as pictures of the templates rather than computed,
// so that each template can be checked against its drawing at a glance.
#include "pattern_bank.hpp"

#include <string_view>

namespace analogy {
namespace {

// Each template as three rows of three cells, top row first:
// 'G' a dark cell, 'S' a light cell, '#' a light cell on the contour line.
// The plain mask of a template is its drawing with '#' read as 'S'.
constexpr std::array<std::string_view, NumberOfTemplates> kTemplateDrawings = {
    "GGG/GGG/GGG",  //  0 flat dark
    "SSS/SSS/SSS",  //  1 flat light
    "G#S/G#S/G#S",  //  2 left column dark, contour on the middle column
    "GGS/GGS/GGS",  //  3 left two columns dark
    "S#G/S#G/S#G",  //  4 right column dark, contour on the middle column
    "SGG/SGG/SGG",  //  5 right two columns dark
    "SSS/###/GGG",  //  6 bottom row dark, contour on the middle row
    "SSS/GGG/GGG",  //  7 bottom two rows dark
    "GGG/###/SSS",  //  8 top row dark, contour on the middle row
    "GGG/GGG/SSS",  //  9 top two rows dark
    "GSS/SSS/SSS",  // 10 top-left corner cell dark
    "GG#/G#S/#SS",  // 11 top-left triangle dark, contour on the anti-diagonal
    "GGG/GGS/GSS",  // 12 top-left six cells dark
    "GGG/GGG/GGS",  // 13 all dark but the bottom-right cell
    "SSS/SSS/SSG",  // 14 bottom-right corner cell dark
    "SS#/S#G/#GG",  // 15 bottom-right triangle dark, contour on the anti-diagonal
    "SSG/SGG/GGG",  // 16 bottom-right six cells dark
    "SGG/GGG/GGG",  // 17 all dark but the top-left cell
    "SSG/SSS/SSS",  // 18 top-right corner cell dark
    "#GG/S#G/SS#",  // 19 top-right triangle dark, contour on the diagonal
    "GGG/SGG/SSG",  // 20 top-right six cells dark
    "GGG/GGG/SGG",  // 21 all dark but the bottom-left cell
    "SSS/SSS/GSS",  // 22 bottom-left corner cell dark
    "#SS/G#S/GG#",  // 23 bottom-left triangle dark, contour on the diagonal
    "GSS/GGS/GGG",  // 24 bottom-left six cells dark
    "GGS/GGG/GGG",  // 25 all dark but the top-right cell
};

constexpr char drawingCell(std::string_view drawing, int row, int column) {
    return drawing[static_cast<std::size_t>(row * 4 + column)];
}

constexpr std::array<Mask, NumberOfTemplates> masksFromDrawings() {
    std::array<Mask, NumberOfTemplates> masks{};
    for (int t = 0; t < NumberOfTemplates; ++t)
        for (int m = 0; m < 3; ++m)
            for (int n = 0; n < 3; ++n)
                masks[t][m][n] = drawingCell(kTemplateDrawings[t], m, n) == 'G' ? MaskCell::G
                                                                                : MaskCell::S;
    return masks;
}

}  // namespace

const std::array<Mask, NumberOfTemplates> PatternLRA = masksFromDrawings();

void initPatternHRA(TabPHArray& TabPL, int PatternNumber, int GA, int SA) {
    for (int t = 0; t < NumberOfTemplates; ++t)
        for (int m = 0; m < 3; ++m)
            for (int n = 0; n < 3; ++n) {
                const char cell = drawingCell(kTemplateDrawings[t], m, n);
                TabPL[PatternNumber][t][m][n] = cell == 'G' ? GA : cell == 'S' ? SA : ContourMark;
            }
}

PatternBank initPatternBank() {
    PatternBank bank;
    for (int p = 0; p < NumberOfPatterns; ++p) {
        initPatternHRA(bank.TabPH, p, protocol::kPairTable[p].GA, protocol::kPairTable[p].SA);
        bank.SA[p] = protocol::kPairTable[p].SA;
        bank.GA[p] = protocol::kPairTable[p].GA;
    }
    return bank;
}

}  // namespace analogy
