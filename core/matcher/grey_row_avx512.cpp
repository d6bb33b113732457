// Luminance of a colour row on 512-bit registers, as 16 times its value in
// 16-bit words, sixteen pixels a step (thirty-two where the row allows): the
// 48 bytes of sixteen pixels are spread so that each 128-bit lane holds four
// pixels, then as 16-bit pairs (first, second sample) and (third, 0), whose
// products with the weights add up in 32-bit lanes (pmaddwd). Masked loads
// and stores take the row's last pixels, so nothing past the row is read.
#include "grey_row.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>

#define CONTOUR_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace analogy {

namespace {

constexpr int kWeightBlue = 3735, kWeightGreen = 19235, kWeightRed = 9798;
constexpr int kShift = 15;

// Words 6L..6L+5 of the source (the bytes of pixels 4L..4L+3) to the start
// of 128-bit lane L.
constexpr std::array<short, 32> pixelsToLanes() {
    std::array<short, 32> index{};
    for (int lane = 0; lane < 4; ++lane)
        for (int word = 0; word < 6; ++word)
            index[static_cast<std::size_t>(8 * lane + word)] = static_cast<short>(6 * lane + word);
    return index;
}

// Within each lane, pixel p's samples at bytes 3p, 3p+1, 3p+2 to the 16-bit
// words of dword p: (first, second), or (third, 0) for a second of -1. -1
// makes a zero byte.
constexpr std::array<signed char, 64> samplePairs(int firstSample, int secondSample) {
    std::array<signed char, 64> shuffle{};
    for (int lane = 0; lane < 4; ++lane)
        for (int p = 0; p < 4; ++p) {
            const auto at = static_cast<std::size_t>(16 * lane + 4 * p);
            shuffle[at] = static_cast<signed char>(3 * p + firstSample);
            shuffle[at + 1] = -1;
            shuffle[at + 2] = secondSample < 0 ? -1 : static_cast<signed char>(3 * p + secondSample);
            shuffle[at + 3] = -1;
        }
    return shuffle;
}

alignas(64) constexpr std::array<short, 32> kPixelsToLanes = pixelsToLanes();
alignas(64) constexpr std::array<signed char, 64> kFirstPairs = samplePairs(0, 1);
alignas(64) constexpr std::array<signed char, 64> kThirdPairs = samplePairs(2, -1);

CONTOUR_AVX512 __m512i weightPairs(int first, int second) {
    return _mm512_set1_epi32(static_cast<int>((static_cast<unsigned>(second) << 16) |
                                              static_cast<unsigned>(first)));
}

struct GreyWeights {
    __m512i toLanes, firstPairs, thirdPairs, firstWeights, thirdWeights, half;
};

CONTOUR_AVX512 GreyWeights greyWeights(bool rgb) {
    GreyWeights weights;
    weights.toLanes = _mm512_load_si512(kPixelsToLanes.data());
    weights.firstPairs = _mm512_load_si512(kFirstPairs.data());
    weights.thirdPairs = _mm512_load_si512(kThirdPairs.data());
    weights.firstWeights = weightPairs(rgb ? kWeightRed : kWeightBlue, kWeightGreen);
    weights.thirdWeights = weightPairs(rgb ? kWeightBlue : kWeightRed, 0);
    weights.half = _mm512_set1_epi32(1 << (kShift - 1));
    return weights;
}

// The luminance of sixteen pixels (48 bytes) in 32-bit lanes.
CONTOUR_AVX512 inline __m512i greyLanes(const GreyWeights& weights, __m512i samples) {
    const __m512i spread = _mm512_permutexvar_epi16(weights.toLanes, samples);
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(
            _mm512_madd_epi16(_mm512_shuffle_epi8(spread, weights.firstPairs), weights.firstWeights),
            _mm512_madd_epi16(_mm512_shuffle_epi8(spread, weights.thirdPairs), weights.thirdWeights)),
        weights.half);
    // Zero-masked form: the plain one reads an undefined register, which
    // GCC 12 warns about (as the narrowings below).
    return _mm512_maskz_srli_epi32(__mmask16{0xFFFF}, sum, kShift);
}

// Sixteen luminances as 16 times their value in 16-bit words.
CONTOUR_AVX512 inline void storeGrey(std::uint16_t* out, __m512i grey, int count) {
    const __m256i words =
        _mm512_maskz_cvtepi32_epi16(__mmask16{0xFFFF}, _mm512_maskz_slli_epi32(__mmask16{0xFFFF}, grey, 4));
    if (count == 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    else
        _mm512_mask_storeu_epi16(out, (__mmask32{1} << count) - 1, _mm512_castsi256_si512(words));
}

CONTOUR_AVX512 void scaledGreyRow(const std::uint8_t* colour, int pixels, bool rgb,
                                  std::uint16_t* grey) {
    const GreyWeights weights = greyWeights(rgb);
    int x = 0;
    // Thirty-two pixels at a time: their two halves' luminances packed to
    // words together (packus interleaves the halves' 128-bit lanes, the
    // permutation puts the quadwords back in order), then shifted.
    const __m512i inOrder = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    for (; 3 * x + 48 + 64 <= 3 * pixels; x += 32) {
        const __m512i packed =
            _mm512_packus_epi32(greyLanes(weights, _mm512_loadu_si512(colour + 3 * x)),
                                greyLanes(weights, _mm512_loadu_si512(colour + 3 * x + 48)));
        const __m512i ordered = _mm512_maskz_permutexvar_epi64(__mmask8{0xFF}, inOrder, packed);
        _mm512_storeu_si512(grey + x, _mm512_maskz_slli_epi16(~__mmask32{0}, ordered, 4));
    }
    // Whole loads of 64 bytes while they stay within the row (masked loads
    // and stores are slower), then masked ones for the rest.
    for (; 3 * x + 64 <= 3 * pixels; x += 16)
        storeGrey(grey + x, greyLanes(weights, _mm512_loadu_si512(colour + 3 * x)), 16);
    for (; x < pixels; x += 16) {
        const int count = pixels - x < 16 ? pixels - x : 16;
        const __m512i samples =
            _mm512_maskz_loadu_epi8((__mmask64{1} << (3 * count)) - 1, colour + 3 * x);
        storeGrey(grey + x, greyLanes(weights, samples), count);
    }
}

}  // namespace

void scaledGreyRowAvx512(const std::uint8_t* colour, int pixels, bool rgb, std::uint16_t* grey) {
    scaledGreyRow(colour, pixels, rgb, grey);
}

}  // namespace analogy

#else  // never called elsewhere: the matcher converts with OpenCV there

#include <cstdlib>

namespace analogy {
void scaledGreyRowAvx512(const std::uint8_t*, int, bool, std::uint16_t*) { std::abort(); }
}  // namespace analogy

#endif
