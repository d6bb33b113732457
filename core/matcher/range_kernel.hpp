// The fast matcher's row kernels: for every pixel of a row, the run of
// patterns for which the pixel is a contour pixel, decided for all 14
// patterns at once from the pixel's nine luminances.
//
// Why one small computation answers all patterns exactly
// -------------------------------------------------------
// For pattern p write S = SA[p], G = GA[p], m = S + G. For one luminance y,
//     (y - S)^2 - (y - G)^2 = (S - G)(S + G - 2y) = (S - G)(m - 2y).
// A template t with n_t light (S) cells whose luminances sum to Y_t therefore
// has the window sum
//     diff(t) = sum of DiffGA over the window + (S - G)(n_t m - 2 Y_t).
// The first term is the same for all 26 templates and S - G > 0, so at a
// given pixel and pattern, diff(t) < diff(u) exactly when
//     key_t(m) = n_t m - 2 Y_t  <  key_u(m) = n_u m - 2 Y_u,
// and diff(t) == diff(u) exactly when the keys are equal. All of this is exact
// integer arithmetic, so the template selected (smallest sum, lowest template
// number among equal sums) is the one of smallest key, lowest number among
// equal keys: the pattern enters only through m.
//
// The 26 masks fall into groups by n_t, and within a group the key order is
// the order of Y_t alone, whatever m (largest Y_t wins, lowest number on a
// tie). With the cells of the window named
//     a b c
//     d e f
//     g h k
// and the eight three-cell lines L = adg, R = cfk, T = abc, B = ghk,
// TL = abd, TR = bcf, BL = dgh, BR = fhk, the groups are:
//     n = 0: template 0                               Y = 0
//     n = 1: 13 k, 17 a, 21 g, 25 c                    Y = one corner
//     n = 3: 3 R, 5 L, 7 T, 9 B, 12 BR, 16 TL, 20 BL, 24 TR     Y = one line
//     n = 6: 2, 4, 6, 8, 11, 15, 19, 23                Y = S9 - one line
//            (G cells: 2 L, 4 R, 6 B, 8 T, 11 TL, 15 BR, 19 TR, 23 BL)
//     n = 8: 10, 14, 18, 22                           Y = S9 - one corner
//            (G cell: 10 a, 14 k, 18 c, 22 g)
//     n = 9: template 1                               Y = S9
// where S9 is the sum of all nine luminances. The contour templates (centre
// marked) are exactly the n = 6 group, so a pixel is a contour pixel exactly
// when the best n = 6 template (smallest line `tmin` as its dark cells, number
// T6) beats the best template of every other group:
//     vs n = 0 (number 0, wins ties):     3m < S9 - tmin
//     vs n = 9 (number 1, wins ties):     3m > 2 tmin
//     vs n = 3 (largest line tmax, T3):   3m < 2 (S9 - tmin - tmax) + [T6 < T3]
//     vs n = 1 (largest corner cmax, T1): 5m < 2 (S9 - tmin - cmax) + [T6 < T1]
//     vs n = 8 (smallest corner cmin, T8): m > tmin - cmin - [T6 < T8]
// (an equal key goes to the lower template number, which the bracketed 0/1
// terms fold into the strict integer comparisons). Scaled by 15 these read
//     LB < 15 m < UB,  LB = max(10 tmin, 15 (tmin - cmin - [T6 < T8])),
//                      UB = min(5 (S9 - tmin), 5 (2 (S9 - tmin - tmax) + [T6 < T3]),
//                               3 (2 (S9 - tmin - cmax) + [T6 < T1])).
// The contour patterns are the patterns whose m lies in one open interval.
// The bank's m = GA + SA grows strictly with the pattern number, so they form
// one run of consecutive patterns: first = how many patterns have 15 m <= LB,
// end = how many have 15 m < UB. Every quantity stays within 16 bits
// (|value| < 23000), so the vector kernel works on 16-bit lanes.
#pragma once

#include <array>
#include <cstdint>

#include "contour_range.hpp"
#include "pattern_bank.hpp"

namespace analogy {

// 15 (GA[p] + SA[p]) for every pattern, the scaled m of the comparisons above.
//
// When these are step, 2 step, ..., 14 step (as in the system's bank, where
// m = 32 (p + 1)), the two counts are quotients: first = min(LB / step, 14)
// and end = min((UB - 1) / step, 14), negative values counting 0. The vector
// kernel then divides instead of comparing with all 14 values: step is
// 2^shift d with d odd, and x / step = ((x >> shift) * multiplier) >> 16 for
// every x the kernel can meet, which patternThresholds checks value by value
// before it sets `divides`.
//
// The AVX-512 kernel divides before it scales. With m = mStep (p + 1) (so
// step = 15 mStep) and the bounds' terms written
//     LB = max(10 tmin, 15 notchGap),  UB = min(5 flat, 5 lineGap, 3 cornerGap)
// (flat = S9 - tmin, lineGap = 2 (flat - tmax) + [T6 < T3],
// cornerGap = 2 (flat - cmax) + [T6 < T1], notchGap = tmin - cmin - [T6 < T8]),
// the quotient of a maximum is the maximum of the quotients, and for a whole
// number X, floor((5 X - 1) / (15 mStep)) = floor((X - 1) / (3 mStep)) and
// floor((3 X - 1) / (15 mStep)) = floor((X - 1) / (5 mStep)). So
//     first = max(floor(2 tmin / (3 mStep)), floor(notchGap / mStep))
//     end   = min(floor((min(flat, lineGap) - 1) / (3 mStep)),
//                 floor((cornerGap - 1) / (5 mStep)))
// (then clamped to 0..14), on values below 3100 that need no scaling: three
// divisions by constants, each (x >> shift) * multiplier >> 16 on signed
// values, checked value by value before `dividesUnscaled` is set: exact
// from 0 up, and negative for a negative value, whose count is 0 anyway
// (first is the larger of two quotients, one of them never negative; a
// negative end leaves the run empty).
struct Divisor {
    int shift = 0;
    std::uint16_t multiplier = 0;
};

struct PatternThresholds {
    std::array<std::int16_t, NumberOfPatterns> fifteenM{};
    bool divides = false;
    int shift = 0;
    std::uint16_t multiplier = 0;
    bool dividesUnscaled = false;
    Divisor byStep, byThreeSteps, byFiveSteps;  // by mStep, 3 mStep and 5 mStep
};

// Every LB and UB - 1 that the kernels can meet lies in [-16, kLargestBound].
inline constexpr int kLargestBound = 23000;

// Every value the unscaled divisions are asked about lies in
// [-kLargestGap, kLargestGap]: 2 tmin <= 1530, -256 <= notchGap <= 766,
// -1531 <= lineGap and cornerGap <= 3061.
inline constexpr int kLargestGap = 3100;

// Throws std::invalid_argument for a bank that the argument above does not
// cover: a pattern with GA >= SA, or GA + SA not strictly growing with p.
PatternThresholds patternThresholds(const PatternBank& bank);

// A row of the luminance plane and the rows above and below it, all of the
// same width; out receives the contour ranges of columns from..to-1.
// Needs 1 <= from and to <= width - 1. Columns outside [from, to) of out are
// not touched.
struct RowWindow {
    const std::uint8_t* above;
    const std::uint8_t* row;
    const std::uint8_t* below;
};

// Plain per-pixel version, the readable statement of the argument.
void contourRangesScalar(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                         int from, int to);

// Sixteen pixels at a time on 16-bit lanes of 128-bit vectors; the same
// results as the scalar version for every input.
void contourRangesVector(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                         int from, int to);

// Thirty-two pixels at a time on 256-bit vectors, the same results again.
// Runs AVX2 instructions: call it only where rangeKernelAvailable says the
// processor has them (on a processor other than x86 it is the vector kernel).
void contourRangesAvx2(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                       int from, int to);

// Sixty-four pixels at a time on 512-bit vectors, the same results again.
// Runs AVX-512BW instructions: call it only where rangeKernelAvailable says
// the processor has them (elsewhere than x86-64 it is the vector kernel).
void contourRangesAvx512(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                         int from, int to);

// Rows of 16-bit cells holding 16 times the luminance, as the band matcher
// makes them for the AVX-512 kernel: its ranked values then need no shift
// and its loads no widening.
struct ScaledRowWindow {
    const std::uint16_t* above;
    const std::uint16_t* row;
    const std::uint16_t* below;
};

// The AVX-512 kernel on such rows, the same ranges as on the luminance
// itself. Needs thresholds.dividesUnscaled and to - from >= 64 (else
// std::invalid_argument), and the processor's AVX-512BW.
void contourRangesAvx512Scaled(const PatternThresholds& thresholds, ScaledRowWindow rows,
                               ContourRange* out, int from, int to);

// The kernels by name, for the tests, the benchmarks and the choice made at
// run time (range_kernel_dispatch.hpp).
enum class RangeKernel { Scalar, Vector, Avx2, Avx512 };

}  // namespace analogy
