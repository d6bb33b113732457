// The scalar contour-range kernel: one pixel at a time, written to follow the
// argument in range_kernel.hpp step by step, with the template numbers spelt
// out. It is the fallback for the columns the vector kernel leaves over.
#include <algorithm>
#include <array>

#include "range_kernel.hpp"

namespace analogy {
namespace {

// The best member of a template group: its Y (or line sum) and its number.
struct GroupBest {
    int sum;
    int TemplateNumber;
};

// Entries are listed in increasing template number, so a strict comparison
// keeps the lowest number among equal sums, as the selection does.
template <std::size_t N>
GroupBest smallest(const std::array<GroupBest, N>& members) {
    GroupBest best = members[0];
    for (const GroupBest& member : members)
        if (member.sum < best.sum) best = member;
    return best;
}

template <std::size_t N>
GroupBest largest(const std::array<GroupBest, N>& members) {
    GroupBest best = members[0];
    for (const GroupBest& member : members)
        if (member.sum > best.sum) best = member;
    return best;
}

// How many patterns have a scaled m below (or at) a bound.
int patternsBelow(const PatternThresholds& thresholds, int bound) {
    int count = 0;
    for (const std::int16_t fifteenM : thresholds.fifteenM) count += fifteenM < bound;
    return count;
}

int patternsAtOrBelow(const PatternThresholds& thresholds, int bound) {
    return patternsBelow(thresholds, bound + 1);
}

ContourRange contourRangeOfWindow(const PatternThresholds& thresholds, int a, int b, int c, int d,
                                  int e, int f, int g, int h, int k) {
    const int S9 = a + b + c + d + e + f + g + h + k;
    const int L = a + d + g, R = c + f + k, T = a + b + c, B = g + h + k;
    const int TL = a + b + d, TR = b + c + f, BL = d + g + h, BR = f + h + k;

    // n = 6, the contour templates: the line of their dark cells, smallest wins.
    const GroupBest contour =
        smallest(std::array<GroupBest, 8>{{{L, 2}, {R, 4}, {B, 6}, {T, 8},
                                           {TL, 11}, {BR, 15}, {TR, 19}, {BL, 23}}});
    // n = 3: the line of their light cells, largest wins.
    const GroupBest line = largest(std::array<GroupBest, 8>{{{R, 3}, {L, 5}, {T, 7}, {B, 9},
                                                             {BR, 12}, {TL, 16}, {BL, 20},
                                                             {TR, 24}}});
    // n = 1: the corner of their light cell, largest wins.
    const GroupBest corner = largest(std::array<GroupBest, 4>{{{k, 13}, {a, 17}, {g, 21}, {c, 25}}});
    // n = 8: the corner of their dark cell, smallest wins.
    const GroupBest notch = smallest(std::array<GroupBest, 4>{{{a, 10}, {k, 14}, {c, 18}, {g, 22}}});

    const int tmin = contour.sum;
    const int T6 = contour.TemplateNumber;
    const int winsLineTie = T6 < line.TemplateNumber;
    const int winsCornerTie = T6 < corner.TemplateNumber;
    const int winsNotchTie = T6 < notch.TemplateNumber;

    const int upperFlat = 5 * (S9 - tmin);                                // vs template 0
    const int upperLine = 5 * (2 * (S9 - tmin - line.sum) + winsLineTie);  // vs n = 3
    const int upperCorner = 3 * (2 * (S9 - tmin - corner.sum) + winsCornerTie);  // vs n = 1
    const int lowerFull = 10 * tmin;                                      // vs template 1
    const int lowerNotch = 15 * (tmin - notch.sum - winsNotchTie);        // vs n = 8

    const int UB = std::min({upperFlat, upperLine, upperCorner});
    const int LB = std::max(lowerFull, lowerNotch);
    return packContourRange(patternsAtOrBelow(thresholds, LB), patternsBelow(thresholds, UB));
}

}  // namespace

void contourRangesScalar(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                         int from, int to) {
    const std::uint8_t* up = rows.above;
    const std::uint8_t* mid = rows.row;
    const std::uint8_t* down = rows.below;
    for (int j = from; j < to; ++j)
        out[j] = contourRangeOfWindow(thresholds, up[j - 1], up[j], up[j + 1], mid[j - 1], mid[j],
                                      mid[j + 1], down[j - 1], down[j], down[j + 1]);
}

}  // namespace analogy
