// The pattern bank: 14 grey-level pairs (a dark level GA, a light level SA)
// and, for every pair, 26 two-level 3x3 templates. PatternLRA holds the plain
// masks that the matcher compares with a neighbourhood; TabPH holds the same
// templates with the contour line marked 255, whose centre cell decides
// whether a selected template makes a contour pixel.
#pragma once

#include <array>

#include "handoff_protocol.hpp"

namespace analogy {

inline constexpr int NumberOfPatterns = protocol::NumberOfPatterns;
inline constexpr int NumberOfTemplates = 26;
inline constexpr int ContourMark = 255;

// A cell of a matching mask: compared with the light level (S) or the dark
// level (G).
enum class MaskCell : unsigned char { G, S };

using Mask = std::array<std::array<MaskCell, 3>, 3>;              // [row][column]
using TemplateHRA = std::array<std::array<int, 3>, 3>;            // [row][column]
using PatternHRA = std::array<TemplateHRA, NumberOfTemplates>;    // [template]
using TabPHArray = std::array<PatternHRA, NumberOfPatterns>;      // [pattern]
using LevelArray = std::array<int, NumberOfPatterns>;

// The 26 matching masks, in the binding order in which the matcher tries them.
extern const std::array<Mask, NumberOfTemplates> PatternLRA;

struct PatternBank {
    LevelArray GA{};
    LevelArray SA{};
    TabPHArray TabPH{};
};

// Fills the 26 contour-marked templates of one pattern from its two levels.
void initPatternHRA(TabPHArray& TabPL, int PatternNumber, int GA, int SA);

// Builds the whole bank: the pair table into GA and SA, and TabPH.
PatternBank initPatternBank();

}  // namespace analogy
