// The AVX2 contour-range kernel: the vector kernel's computation on 256-bit
// registers, thirty-two pixels per step as two halves of sixteen 16-bit
// lanes. Only the functions of this file are compiled for AVX2 (a target
// attribute, not a flag on the file), so that no inline function of a shared
// header is compiled here with instructions that another processor lacks and
// then chosen by the linker for every caller. The kernel is run only where
// range_kernel_dispatch has found AVX2 on the processor.
#include "range_kernel.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define CONTOUR_AVX2 __attribute__((target("avx2")))

namespace analogy {

namespace {

using Lanes = __m256i;

struct WideThresholds {
    Lanes fifteenM[NumberOfPatterns];
    bool divides;
    __m128i shift;
    Lanes multiplier;
};

CONTOUR_AVX2 inline Lanes lanes(short value) { return _mm256_set1_epi16(value); }
CONTOUR_AVX2 inline Lanes add(Lanes a, Lanes b) { return _mm256_add_epi16(a, b); }
CONTOUR_AVX2 inline Lanes sub(Lanes a, Lanes b) { return _mm256_sub_epi16(a, b); }
CONTOUR_AVX2 inline Lanes min(Lanes a, Lanes b) { return _mm256_min_epi16(a, b); }
CONTOUR_AVX2 inline Lanes max(Lanes a, Lanes b) { return _mm256_max_epi16(a, b); }
CONTOUR_AVX2 inline Lanes bitAnd(Lanes a, Lanes b) { return _mm256_and_si256(a, b); }
// Comparisons give -1 (all bits) in the lanes where they hold.
CONTOUR_AVX2 inline Lanes greater(Lanes a, Lanes b) { return _mm256_cmpgt_epi16(a, b); }
CONTOUR_AVX2 inline Lanes less(Lanes a, Lanes b) { return _mm256_cmpgt_epi16(b, a); }
CONTOUR_AVX2 inline Lanes atMost(Lanes a, Lanes b) {
    return _mm256_xor_si256(_mm256_cmpgt_epi16(a, b), lanes(-1));
}
template <int count>
CONTOUR_AVX2 inline Lanes shiftLeft(Lanes a) {
    return _mm256_slli_epi16(a, count);
}
template <int count>
CONTOUR_AVX2 inline Lanes shiftRight(Lanes a) {
    return _mm256_srai_epi16(a, count);
}
template <typename... More>
CONTOUR_AVX2 inline Lanes addAll(Lanes a, More... more) {
    Lanes total = a;
    ((total = add(total, more)), ...);
    return total;
}

CONTOUR_AVX2 WideThresholds wideThresholds(const PatternThresholds& thresholds) {
    WideThresholds wide;
    for (int p = 0; p < NumberOfPatterns; ++p) wide.fifteenM[p] = lanes(thresholds.fifteenM[p]);
    wide.divides = thresholds.divides;
    wide.shift = _mm_cvtsi32_si128(thresholds.shift);
    wide.multiplier = lanes(static_cast<short>(thresholds.multiplier));
    return wide;
}

// sum * 2^shift + rank, the rank in the low bits.
template <int shift>
CONTOUR_AVX2 inline Lanes ranked(Lanes sum, short rank) {
    return add(shiftLeft<shift>(sum), lanes(rank));
}

// How many patterns have 15 m <= bound, by division (see PatternThresholds).
CONTOUR_AVX2 inline Lanes patternsUpTo(const WideThresholds& thresholds, Lanes bound) {
    const Lanes positive = max(bound, lanes(0));
    const Lanes quotient =
        _mm256_mulhi_epu16(_mm256_srl_epi16(positive, thresholds.shift), thresholds.multiplier);
    return min(quotient, lanes(NumberOfPatterns));
}

// Contour ranges of sixteen windows, as 16-bit lanes holding the range byte;
// line for line the vector kernel's contourRangesOfWindows.
CONTOUR_AVX2 inline Lanes contourRangesOfWindows(const WideThresholds& thresholds,
                                                 const Lanes (&w)[9]) {
    const Lanes a = w[0], b = w[1], c = w[2], d = w[3], e = w[4], f = w[5], g = w[6], h = w[7],
                k = w[8];
    const Lanes S9 = addAll(a, b, c, d, e, f, g, h, k);
    const Lanes L = addAll(a, d, g), R = addAll(c, f, k), T = addAll(a, b, c), B = addAll(g, h, k);
    const Lanes TL = addAll(a, b, d), TR = addAll(b, c, f), BL = addAll(d, g, h),
                BR = addAll(f, h, k);

    const Lanes contour = min(min(min(ranked<3>(L, 0), ranked<3>(R, 1)),
                                  min(ranked<3>(B, 2), ranked<3>(T, 3))),
                              min(min(ranked<3>(TL, 4), ranked<3>(BR, 5)),
                                  min(ranked<3>(TR, 6), ranked<3>(BL, 7))));
    const Lanes line = max(max(max(ranked<3>(R, 7), ranked<3>(L, 6)),
                               max(ranked<3>(T, 5), ranked<3>(B, 4))),
                           max(max(ranked<3>(BR, 3), ranked<3>(TL, 2)),
                               max(ranked<3>(BL, 1), ranked<3>(TR, 0))));
    const Lanes corner =
        max(max(ranked<2>(k, 3), ranked<2>(a, 2)), max(ranked<2>(g, 1), ranked<2>(c, 0)));
    const Lanes notch =
        min(min(ranked<2>(a, 0), ranked<2>(k, 1)), min(ranked<2>(c, 2), ranked<2>(g, 3)));

    const Lanes tmin = shiftRight<3>(contour);
    const Lanes r6 = bitAnd(contour, lanes(7));
    const Lanes tmax = shiftRight<3>(line);
    const Lanes r3 = sub(lanes(7), bitAnd(line, lanes(7)));
    const Lanes cmax = shiftRight<2>(corner);
    const Lanes r1 = sub(lanes(3), bitAnd(corner, lanes(3)));
    const Lanes cmin = shiftRight<2>(notch);
    const Lanes r8 = bitAnd(notch, lanes(3));

    const Lanes winsLineTie = atMost(r6, r3);
    const Lanes winsCornerTie = atMost(r6, add(r1, lanes(4)));
    const Lanes winsNotchTie = atMost(r6, add(r8, lanes(3)));

    const Lanes flat = sub(S9, tmin);
    const Lanes upperFlat = add(shiftLeft<2>(flat), flat);
    const Lanes lineGap = sub(shiftLeft<1>(sub(flat, tmax)), winsLineTie);
    const Lanes upperLine = add(shiftLeft<2>(lineGap), lineGap);
    const Lanes cornerGap = sub(shiftLeft<1>(sub(flat, cmax)), winsCornerTie);
    const Lanes upperCorner = add(shiftLeft<1>(cornerGap), cornerGap);
    const Lanes lowerFull = add(shiftLeft<3>(tmin), shiftLeft<1>(tmin));
    const Lanes notchGap = add(sub(tmin, cmin), winsNotchTie);
    const Lanes lowerNotch = sub(shiftLeft<4>(notchGap), notchGap);

    const Lanes UB = min(upperFlat, min(upperLine, upperCorner));
    const Lanes LB = max(lowerFull, lowerNotch);

    Lanes first = lanes(0);
    Lanes end = lanes(0);
    if (thresholds.divides) {
        first = patternsUpTo(thresholds, LB);
        end = patternsUpTo(thresholds, sub(UB, lanes(1)));
    } else {
        for (const Lanes& fifteenM : thresholds.fifteenM) {
            first = sub(first, atMost(fifteenM, LB));
            end = sub(end, less(fifteenM, UB));
        }
    }
    return bitAnd(add(first, shiftLeft<4>(end)), greater(end, first));
}

// The nine neighbours of sixteen consecutive pixels from column j on,
// widened to 16 bits.
CONTOUR_AVX2 inline void loadWindows(RowWindow rows, int j, Lanes (&window)[9]) {
    const std::uint8_t* sources[9] = {rows.above + j - 1, rows.above + j, rows.above + j + 1,
                                      rows.row + j - 1,   rows.row + j,   rows.row + j + 1,
                                      rows.below + j - 1, rows.below + j, rows.below + j + 1};
    for (int cell = 0; cell < 9; ++cell)
        window[cell] = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[cell])));
}

CONTOUR_AVX2 inline Lanes rangesFrom(const WideThresholds& thresholds, RowWindow rows, int j) {
    Lanes window[9];
    loadWindows(rows, j, window);
    return contourRangesOfWindows(thresholds, window);
}

CONTOUR_AVX2 void contourRangesWide(const PatternThresholds& thresholds, RowWindow rows,
                                    ContourRange* out, int from, int to) {
    constexpr int step = 32;
    if (to - from < step) return contourRangesVector(thresholds, rows, out, from, to);
    const WideThresholds wide = wideThresholds(thresholds);
    const auto storeBlock = [&](int j) CONTOUR_AVX2 {
        const Lanes low = rangesFrom(wide, rows, j);
        const Lanes high = rangesFrom(wide, rows, j + 16);
        // packus interleaves the 128-bit halves; the permute puts the 32
        // bytes back in column order.
        const Lanes packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<Lanes*>(out + j), packed);
    };
    int j = from;
    for (; j + step <= to; j += step) storeBlock(j);
    // The columns left over: one more block that ends at `to`, overlapping
    // the last one. The pixels matched twice get the same range twice, and
    // the scalar kernel (twenty times slower) is not needed.
    if (j < to) storeBlock(to - step);
}

}  // namespace

void contourRangesAvx2(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                       int from, int to) {
    contourRangesWide(thresholds, rows, out, from, to);
}

}  // namespace analogy

#else  // not an x86 processor: never chosen, the vector kernel stands in

namespace analogy {

void contourRangesAvx2(const PatternThresholds& thresholds, RowWindow rows, ContourRange* out,
                       int from, int to) {
    contourRangesVector(thresholds, rows, out, from, to);
}

}  // namespace analogy

#endif
