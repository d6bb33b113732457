// The AVX-512 contour-range kernel: the AVX2 kernel's minima, maxima and
// ranks on 512-bit registers, sixty-four pixels per step as two halves of
// thirty-two 16-bit lanes, for banks whose counts can be divided before they
// are scaled (the system's; range_kernel.hpp): the tie terms then fall out
// of sums and shifts, and the counts out of three divisions. Other banks
// (only the tests') and rows shorter than a block go to the AVX2 kernel. It
// reads either the luminance bytes (the programs) or rows of 16 times the
// luminance in words (the library's band matcher), which it loads without
// widening and ranks without shifting. As in the AVX2 file, only this
// file's functions carry the target attribute, and the kernel is run only
// where range_kernel_dispatch has found AVX-512BW on the processor and its
// registers saved by the system.
#include "range_kernel.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <stdexcept>

#define CONTOUR_AVX512 __attribute__((target("avx512f,avx512bw")))
// The block's computation is large enough that GCC would call it as a
// function, materialising every constant again for each block.
#define CONTOUR_INLINE inline __attribute__((always_inline))

namespace analogy {

namespace {

using Lanes = __m512i;
using Mask = __mmask32;

struct WideDivisor {
    __m128i shift;
    Lanes multiplier;
};

// The three divisions of the unscaled counts (see PatternThresholds).
struct WideThresholds {
    WideDivisor byStep, byThreeSteps, byFiveSteps;
};

CONTOUR_AVX512 inline Lanes lanes(short value) { return _mm512_set1_epi16(value); }
CONTOUR_AVX512 inline Lanes add(Lanes a, Lanes b) { return _mm512_add_epi16(a, b); }
CONTOUR_AVX512 inline Lanes sub(Lanes a, Lanes b) { return _mm512_sub_epi16(a, b); }
CONTOUR_AVX512 inline Lanes min(Lanes a, Lanes b) { return _mm512_min_epi16(a, b); }
CONTOUR_AVX512 inline Lanes max(Lanes a, Lanes b) { return _mm512_max_epi16(a, b); }
template <int count>
CONTOUR_AVX512 inline Lanes shiftLeft(Lanes a) {
    return _mm512_slli_epi16(a, count);
}
template <int count>
CONTOUR_AVX512 inline Lanes shiftRight(Lanes a) {
    return _mm512_srai_epi16(a, count);
}
template <typename... More>
CONTOUR_AVX512 inline Lanes addAll(Lanes a, More... more) {
    Lanes total = a;
    ((total = add(total, more)), ...);
    return total;
}

CONTOUR_AVX512 WideDivisor wideDivisor(Divisor divisor) {
    return {_mm_cvtsi32_si128(divisor.shift),
            _mm512_set1_epi16(static_cast<short>(divisor.multiplier))};
}

CONTOUR_AVX512 WideThresholds wideThresholds(const PatternThresholds& thresholds) {
    WideThresholds wide;
    wide.byStep = wideDivisor(thresholds.byStep);
    wide.byThreeSteps = wideDivisor(thresholds.byThreeSteps);
    wide.byFiveSteps = wideDivisor(thresholds.byFiveSteps);
    return wide;
}

// floor(x / divisor) of lanes in [0, kLargestGap], a negative number for a
// negative x.
CONTOUR_AVX512 inline Lanes divided(Lanes x, const WideDivisor& divisor) {
    return _mm512_mulhi_epi16(_mm512_sra_epi16(x, divisor.shift), divisor.multiplier);
}

// The sums of a window's nine cells and of its eight lines.
struct WindowSums {
    Lanes S9, L, R, T, B, TL, TR, BL, BR;
};

CONTOUR_AVX512 CONTOUR_INLINE WindowSums windowSums(const Lanes (&w)[9]) {
    const Lanes a = w[0], b = w[1], c = w[2], d = w[3], e = w[4], f = w[5], g = w[6], h = w[7],
                k = w[8];
    // The lines of the top and bottom rows share their pairs.
    const Lanes ab = add(a, b), bc = add(b, c), gh = add(g, h), hk = add(h, k);
    WindowSums sums;
    sums.T = add(ab, c);
    sums.TL = add(ab, d);
    sums.TR = add(bc, f);
    sums.B = add(gh, k);
    sums.BL = add(gh, d);
    sums.BR = add(hk, f);
    sums.L = addAll(a, d, g);
    sums.R = addAll(c, f, k);
    sums.S9 = addAll(sums.T, sums.B, d, e, f);
    return sums;
}

// x + rank, the rank in bits that x leaves clear.
CONTOUR_AVX512 CONTOUR_INLINE Lanes plus(Lanes x, short rank) { return add(x, lanes(rank)); }

// 16 x, from x or from 16 x.
template <bool prescaled>
CONTOUR_AVX512 CONTOUR_INLINE Lanes timesSixteen(Lanes x) {
    return prescaled ? x : shiftLeft<4>(x);
}

// Contour ranges of thirty-two windows where the bank lets the counts be
// divided before scaling (range_kernel.hpp). The minima and maxima carry
// their ranks as the AVX2 kernel's do, but four bits up, and placed so that
// each tie term falls out of a sum and a shift instead of being decoded and
// compared. With contour = 16 tmin + r6 (r6 the contour template's rank,
// 0..7, as in the AVX2 kernel):
//   line   = 16 tmax + (7 - r3): (contour + line) >> 3 = 2 (tmin + tmax) + [T6 > T3],
//          since the contour template loses the tie exactly when r6 > r3,
//          that is r6 + (7 - r3) >= 8 (and the sum stays below 16);
//   corner = 16 cmax + (3 - r1): likewise 2 (tmin + cmax) + [r6 > r1 + 4];
//   notch  = 16 cmin + r8 + 4:  (contour - notch) >> 4 = tmin - cmin - [r6 <= r8 + 3],
//          the low parts' difference r6 - r8 - 4 lying in [-7, 3].
// So lineGap - 1 = 2 S9 - ((contour + line) >> 3), cornerGap - 1 likewise,
// and notchGap = (contour - notch) >> 4. Every sum stays below 2^15.
// `prescaled`: the cells hold 16 times the luminance (the band matcher's
// own rows), so that the ranked values need no shift; the window's sum, up
// to 16 * 2295, wraps in the signed lanes but not as unsigned, and comes
// back by a logical shift.
template <bool prescaled>
CONTOUR_AVX512 CONTOUR_INLINE Lanes contourRangesUnscaled(const WideThresholds& thresholds,
                                                          const Lanes (&w)[9]) {
    const WindowSums s = windowSums(w);
    const Lanes S9 = prescaled ? _mm512_srli_epi16(s.S9, 4) : s.S9;
    // Sixteen times each line and corner cell, the ranks then added below.
    const Lanes L = timesSixteen<prescaled>(s.L), R = timesSixteen<prescaled>(s.R),
                T = timesSixteen<prescaled>(s.T), B = timesSixteen<prescaled>(s.B),
                TL = timesSixteen<prescaled>(s.TL), TR = timesSixteen<prescaled>(s.TR),
                BL = timesSixteen<prescaled>(s.BL), BR = timesSixteen<prescaled>(s.BR);
    const Lanes a = timesSixteen<prescaled>(w[0]), c = timesSixteen<prescaled>(w[2]),
                g = timesSixteen<prescaled>(w[6]), k = timesSixteen<prescaled>(w[8]);
    const Lanes contour = min(min(min(L, plus(R, 1)), min(plus(B, 2), plus(T, 3))),
                              min(min(plus(TL, 4), plus(BR, 5)), min(plus(TR, 6), plus(BL, 7))));
    const Lanes line = max(max(max(plus(R, 7), plus(L, 6)), max(plus(T, 5), plus(B, 4))),
                           max(max(plus(BR, 3), plus(TL, 2)), max(plus(BL, 1), TR)));
    const Lanes corner = max(max(plus(k, 3), plus(a, 2)), max(plus(g, 1), c));
    const Lanes notch = min(min(plus(a, 4), plus(k, 5)), min(plus(c, 6), plus(g, 7)));

    const Lanes tmin = shiftRight<4>(contour);
    const Lanes twiceS9 = shiftLeft<1>(S9);
    const Lanes flatLess = sub(sub(S9, lanes(1)), tmin);
    const Lanes lineGapLess = sub(twiceS9, shiftRight<3>(add(contour, line)));
    const Lanes cornerGapLess = sub(twiceS9, shiftRight<3>(add(contour, corner)));
    const Lanes notchGap = shiftRight<4>(sub(contour, notch));

    const Lanes end = min(min(divided(min(flatLess, lineGapLess), thresholds.byThreeSteps),
                              divided(cornerGapLess, thresholds.byFiveSteps)),
                          lanes(NumberOfPatterns));
    const Lanes first = max(divided(shiftLeft<1>(tmin), thresholds.byThreeSteps),
                            divided(notchGap, thresholds.byStep));
    return _mm512_maskz_add_epi16(_mm512_cmpgt_epi16_mask(end, first), first, shiftLeft<4>(end));
}

// The nine neighbours of thirty-two consecutive pixels from column j on,
// widened to 16 bits.
CONTOUR_AVX512 CONTOUR_INLINE void loadWindows(RowWindow rows, int j, Lanes (&window)[9]) {
    const std::uint8_t* sources[9] = {rows.above + j - 1, rows.above + j, rows.above + j + 1,
                                      rows.row + j - 1,   rows.row + j,   rows.row + j + 1,
                                      rows.below + j - 1, rows.below + j, rows.below + j + 1};
    for (int cell = 0; cell < 9; ++cell)
        window[cell] = _mm512_cvtepu8_epi16(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[cell])));
}

CONTOUR_AVX512 CONTOUR_INLINE __m256i rangeBytesFrom(const WideThresholds& thresholds,
                                                     RowWindow rows, int j) {
    Lanes window[9];
    loadWindows(rows, j, window);
    const Lanes ranges = contourRangesUnscaled<false>(thresholds, window);
    // The zero-masked form of the narrowing: the plain one reads an
    // undefined register, which GCC 12 warns about.
    return _mm512_maskz_cvtepi16_epi8(~Mask{0}, ranges);
}

// The row in blocks of sixty-four pixels, the whole computation inlined into
// the loop so that its constants stay in registers from block to block.
CONTOUR_AVX512 void rangesByBlocks(const WideThresholds& wide, RowWindow rows, ContourRange* out,
                                   int from, int to) {
    constexpr int step = 64;
    const auto storeBlock = [&](int j) CONTOUR_AVX512 __attribute__((always_inline)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            rangeBytesFrom(wide, rows, j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j + 32),
                            rangeBytesFrom(wide, rows, j + 32));
    };
    int j = from;
    for (; j + step <= to; j += step) storeBlock(j);
    // The columns left over: one more block that ends at `to`, overlapping
    // the last one, whose pixels get the same ranges again.
    if (j < to) storeBlock(to - step);
}

CONTOUR_AVX512 void contourRangesWide(const PatternThresholds& thresholds, RowWindow rows,
                                      ContourRange* out, int from, int to) {
    // Rows too short for a block, and banks whose counts cannot be divided
    // unscaled (only the tests' banks): the AVX2 kernel, which this
    // processor has too.
    if (to - from < 64 || !thresholds.dividesUnscaled)
        return contourRangesAvx2(thresholds, rows, out, from, to);
    rangesByBlocks(wideThresholds(thresholds), rows, out, from, to);
}

// The same blocks on rows of 16-bit cells that hold 16 times the luminance.
CONTOUR_AVX512 void contourRangesOfScaledRows(const WideThresholds& wide, ScaledRowWindow rows,
                                              ContourRange* out, int from, int to) {
    constexpr int step = 64;
    const auto rangeBytes = [&](int j) CONTOUR_AVX512 __attribute__((always_inline)) {
        const std::uint16_t* sources[9] = {rows.above + j - 1, rows.above + j, rows.above + j + 1,
                                           rows.row + j - 1,   rows.row + j,   rows.row + j + 1,
                                           rows.below + j - 1, rows.below + j, rows.below + j + 1};
        Lanes window[9];
        for (int cell = 0; cell < 9; ++cell) window[cell] = _mm512_loadu_si512(sources[cell]);
        return _mm512_maskz_cvtepi16_epi8(~Mask{0}, contourRangesUnscaled<true>(wide, window));
    };
    const auto storeBlock = [&](int j) CONTOUR_AVX512 __attribute__((always_inline)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), rangeBytes(j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j + 32), rangeBytes(j + 32));
    };
    int j = from;
    for (; j + step <= to; j += step) storeBlock(j);
    if (j < to) storeBlock(to - step);
}

}  // namespace

void contourRangesAvx512Scaled(const PatternThresholds& thresholds, ScaledRowWindow rows,
                               ContourRange* out, int from, int to) {
    if (!thresholds.dividesUnscaled || to - from < 64)
        throw std::invalid_argument("scaled rows need a bank divided unscaled and 64 columns");
    contourRangesOfScaledRows(wideThresholds(thresholds), rows, out, from, to);
}

void contourRangesAvx512(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                         int from, int to) {
    contourRangesWide(thresholds, rows, out, from, to);
}

}  // namespace analogy

#else  // not x86-64: never chosen, the vector kernel stands in

#include <stdexcept>

namespace analogy {

void contourRangesAvx512Scaled(const PatternThresholds&, ScaledRowWindow, ContourRange*, int,
                               int) {
    throw std::logic_error("no AVX-512 kernel on this processor");
}

void contourRangesAvx512(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                         int from, int to) {
    contourRangesVector(thresholds, rows, out, from, to);
}

}  // namespace analogy

#endif
