// The vector contour-range kernel: the computation of the scalar kernel on
// sixteen pixels at once, with OpenCV's universal intrinsics on 16-bit lanes
// (every intermediate value fits, see range_kernel.hpp). Where the scalar
// kernel tracks a group's best template number, this one packs a rank into
// the low bits of the sum, so that one min or max finds the best sum and the
// lowest template number among equal sums together.
#include "range_kernel.hpp"

#include "intrinsic_functions.hpp"

namespace analogy {

#if CV_SIMD128

namespace {

using cv::v_int16x8;
using simd::v_add;
using simd::v_add_all;
using simd::v_and;
using simd::v_gt;
using simd::v_le;
using simd::v_lt;
using simd::v_sub;

struct LaneThresholds {
    std::array<v_int16x8, NumberOfPatterns> fifteenM;
    bool divides;
    int shift;
    cv::v_uint16x8 multiplier;
};

LaneThresholds laneThresholds(const PatternThresholds& thresholds) {
    LaneThresholds lanes;
    for (int p = 0; p < NumberOfPatterns; ++p)
        lanes.fifteenM[p] = cv::v_setall_s16(thresholds.fifteenM[p]);
    lanes.divides = thresholds.divides;
    lanes.shift = thresholds.shift;
    lanes.multiplier = cv::v_setall_u16(thresholds.multiplier);
    return lanes;
}

inline v_int16x8 lanes(short value) { return cv::v_setall_s16(value); }

// sum * 2^shift + rank, the rank in the low bits.
template <int shift>
inline v_int16x8 ranked(const v_int16x8& sum, short rank) {
    return v_add(cv::v_shl<shift>(sum), lanes(rank));
}

// How many patterns have 15 m <= bound, by division (see PatternThresholds).
inline v_int16x8 patternsUpTo(const LaneThresholds& thresholds, const v_int16x8& bound) {
    const cv::v_uint16x8 positive = cv::v_reinterpret_as_u16(cv::v_max(bound, lanes(0)));
    const cv::v_uint16x8 quotient = cv::v_mul_hi(simd::v_shr(positive, thresholds.shift), thresholds.multiplier);
    return cv::v_min(cv::v_reinterpret_as_s16(quotient), lanes(NumberOfPatterns));
}

// Contour ranges of eight windows, as 16-bit lanes holding the range byte.
inline v_int16x8 contourRangesOfWindows(const LaneThresholds& thresholds, const v_int16x8& a,
                                        const v_int16x8& b, const v_int16x8& c,
                                        const v_int16x8& d, const v_int16x8& e,
                                        const v_int16x8& f, const v_int16x8& g,
                                        const v_int16x8& h, const v_int16x8& k) {
    using cv::v_max;
    using cv::v_min;
    const v_int16x8 S9 = v_add_all(a, b, c, d, e, f, g, h, k);
    const v_int16x8 L = v_add_all(a, d, g), R = v_add_all(c, f, k), T = v_add_all(a, b, c),
                    B = v_add_all(g, h, k);
    const v_int16x8 TL = v_add_all(a, b, d), TR = v_add_all(b, c, f), BL = v_add_all(d, g, h),
                    BR = v_add_all(f, h, k);

    // n = 6 (templates 2 4 6 8 11 15 19 23 = ranks 0..7): smallest dark line,
    // then lowest rank.
    const v_int16x8 contour =
        v_min(v_min(v_min(ranked<3>(L, 0), ranked<3>(R, 1)), v_min(ranked<3>(B, 2), ranked<3>(T, 3))),
              v_min(v_min(ranked<3>(TL, 4), ranked<3>(BR, 5)),
                    v_min(ranked<3>(TR, 6), ranked<3>(BL, 7))));
    // n = 3 (templates 3 5 7 9 12 16 20 24 = ranks 0..7): largest light line,
    // then lowest rank, stored as 7 - rank so that max prefers it.
    const v_int16x8 line =
        v_max(v_max(v_max(ranked<3>(R, 7), ranked<3>(L, 6)), v_max(ranked<3>(T, 5), ranked<3>(B, 4))),
              v_max(v_max(ranked<3>(BR, 3), ranked<3>(TL, 2)),
                    v_max(ranked<3>(BL, 1), ranked<3>(TR, 0))));
    // n = 1 (templates 13 17 21 25 = ranks 0..3): largest light corner.
    const v_int16x8 corner = v_max(v_max(ranked<2>(k, 3), ranked<2>(a, 2)),
                                   v_max(ranked<2>(g, 1), ranked<2>(c, 0)));
    // n = 8 (templates 10 14 18 22 = ranks 0..3): smallest dark corner.
    const v_int16x8 notch = v_min(v_min(ranked<2>(a, 0), ranked<2>(k, 1)),
                                  v_min(ranked<2>(c, 2), ranked<2>(g, 3)));

    const v_int16x8 tmin = cv::v_shr<3>(contour);
    const v_int16x8 r6 = v_and(contour, lanes(7));
    const v_int16x8 tmax = cv::v_shr<3>(line);
    const v_int16x8 r3 = v_sub(lanes(7), v_and(line, lanes(7)));
    const v_int16x8 cmax = cv::v_shr<2>(corner);
    const v_int16x8 r1 = v_sub(lanes(3), v_and(corner, lanes(3)));
    const v_int16x8 cmin = cv::v_shr<2>(notch);
    const v_int16x8 r8 = v_and(notch, lanes(3));

    // Template number comparisons on ranks: rank r of the contour group is
    // template 2, 4, 6, 8, 11, 15, 19, 23; of n = 3 it is 3, 5, 7, 9, 12, 16,
    // 20, 24; of n = 1 13, 17, 21, 25; of n = 8 10, 14, 18, 22. Hence
    // T6 < T3 <=> r6 <= r3, T6 < T1 <=> r6 <= r1 + 4, T6 < T8 <=> r6 <= r8 + 3.
    // A true comparison is -1 in every bit, so subtracting it adds one.
    const v_int16x8 winsLineTie = v_le(r6, r3);
    const v_int16x8 winsCornerTie = v_le(r6, v_add(r1, lanes(4)));
    const v_int16x8 winsNotchTie = v_le(r6, v_add(r8, lanes(3)));

    const v_int16x8 flat = v_sub(S9, tmin);
    const v_int16x8 upperFlat = v_add(cv::v_shl<2>(flat), flat);
    const v_int16x8 lineGap = v_sub(cv::v_shl<1>(v_sub(flat, tmax)), winsLineTie);
    const v_int16x8 upperLine = v_add(cv::v_shl<2>(lineGap), lineGap);
    const v_int16x8 cornerGap = v_sub(cv::v_shl<1>(v_sub(flat, cmax)), winsCornerTie);
    const v_int16x8 upperCorner = v_add(cv::v_shl<1>(cornerGap), cornerGap);
    const v_int16x8 lowerFull = v_add(cv::v_shl<3>(tmin), cv::v_shl<1>(tmin));
    const v_int16x8 notchGap = v_add(v_sub(tmin, cmin), winsNotchTie);
    const v_int16x8 lowerNotch = v_sub(cv::v_shl<4>(notchGap), notchGap);

    const v_int16x8 UB = v_min(upperFlat, v_min(upperLine, upperCorner));
    const v_int16x8 LB = v_max(lowerFull, lowerNotch);

    v_int16x8 first = lanes(0);
    v_int16x8 end = lanes(0);
    if (thresholds.divides) {
        first = patternsUpTo(thresholds, LB);
        end = patternsUpTo(thresholds, v_sub(UB, lanes(1)));
    } else {
        for (const v_int16x8& fifteenM : thresholds.fifteenM) {
            first = v_sub(first, v_le(fifteenM, LB));
            end = v_sub(end, v_lt(fifteenM, UB));
        }
    }
    return v_and(v_add(first, cv::v_shl<4>(end)), v_gt(end, first));
}

struct WindowLanes {
    v_int16x8 low[9];
    v_int16x8 high[9];
};

// The nine neighbours of sixteen consecutive pixels, widened to 16 bits.
inline WindowLanes loadWindows(RowWindow rows, int j) {
    const std::uint8_t* sources[9] = {rows.above + j - 1, rows.above + j, rows.above + j + 1,
                                      rows.row + j - 1,   rows.row + j,   rows.row + j + 1,
                                      rows.below + j - 1, rows.below + j, rows.below + j + 1};
    WindowLanes window;
    for (int cell = 0; cell < 9; ++cell) {
        cv::v_uint16x8 low, high;
        cv::v_expand(cv::v_load(sources[cell]), low, high);
        window.low[cell] = cv::v_reinterpret_as_s16(low);
        window.high[cell] = cv::v_reinterpret_as_s16(high);
    }
    return window;
}

inline v_int16x8 rangesOf(const LaneThresholds& thresholds, const v_int16x8 (&w)[9]) {
    return contourRangesOfWindows(thresholds, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7],
                                  w[8]);
}

}  // namespace

void contourRangesVector(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                         int from, int to) {
    constexpr int step = 16;
    const LaneThresholds lanesOfThresholds = laneThresholds(thresholds);
    int j = from;
    for (; j + step <= to; j += step) {
        const WindowLanes window = loadWindows(rows, j);
        cv::v_store(out + j, cv::v_pack_u(rangesOf(lanesOfThresholds, window.low),
                                          rangesOf(lanesOfThresholds, window.high)));
    }
    contourRangesScalar(thresholds, rows, out, j, to);
}

#else  // no 128-bit vector unit: the scalar kernel serves

void contourRangesVector(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                         int from, int to) {
    contourRangesScalar(thresholds, rows, out, from, to);
}

#endif

}  // namespace analogy
