// The reference template matcher: for one pattern, the squared differences of
// every pixel to the pattern's two levels, then at every interior pixel the
// template with the smallest sum over its 3x3 window (first of equal sums),
// and a hit wherever that template carries the contour mark at its centre.
// It is written plainly on purpose: it defines the results that any faster
// matcher must reproduce bit for bit.
#pragma once

#include <opencv2/core.hpp>

#include "pattern_bank.hpp"
#include "plane.hpp"

namespace analogy {

// DiffSA[k][l] = (TabL_Y[k][l] - SA)^2 and DiffGA[k][l] = (TabL_Y[k][l] - GA)^2
// for every pixel, border included.
void computeDiffPlanes(const Plane<int>& TabL_Y, int Height, int Width, int SA, int GA,
                       Plane<int>& DiffSA, Plane<int>& DiffGA);

// The template of smallest window sum at (i, j), ties to the lowest number.
// Needs 1 <= i <= Height - 2 and 1 <= j <= Width - 2.
int selectTemplate(const Plane<int>& DiffSA, const Plane<int>& DiffGA, int i, int j);

// Computes the planes for PatternNumber, scans the pixels at least `size` away
// from every edge, row by row from the top and left to right, and calls
// hitReceiver(i, j) for each contour pixel as the scan reaches it.
template <typename HitReceiver>
void matchPattern(int PatternNumber, const Plane<int>& TabL_Y, int Height, int Width,
                  const PatternBank& bank, int size, Plane<int>& DiffSA, Plane<int>& DiffGA,
                  HitReceiver&& hitReceiver) {
    computeDiffPlanes(TabL_Y, Height, Width, bank.SA[PatternNumber], bank.GA[PatternNumber],
                      DiffSA, DiffGA);
    for (int i = size; i < Height - size; ++i)
        for (int j = size; j < Width - size; ++j) {
            const int SelectedTemplate = selectTemplate(DiffSA, DiffGA, i, j);
            if (bank.TabPH[PatternNumber][SelectedTemplate][1][1] == ContourMark)
                hitReceiver(i, j);
        }
}

// True when template t of the bank carries the contour mark at its centre.
inline bool isContourTemplate(const PatternBank& bank, int PatternNumber, int t) {
    return bank.TabPH[PatternNumber][t][1][1] == ContourMark;
}

// Paints the pixel at row i, column j of the colour image contour red.
void markContourPixel(cv::Mat& srcL, int i, int j);

}  // namespace analogy
