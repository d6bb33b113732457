// Vote counts on 512-bit registers, sixty-four a step: the high nibble of
// each range byte (the end of its run) less the low one (its first
// pattern); masked loads and stores for the row's last bytes.
#include "votes_row.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#define CONTOUR_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace analogy {

namespace {

CONTOUR_AVX512 inline __m512i votesOf(__m512i ranges) {
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    // A 16-bit shift moves each byte's high nibble down; the mask drops
    // what came over from the byte above.
    const __m512i ends = _mm512_and_si512(_mm512_srli_epi16(ranges, 4), nibble);
    return _mm512_sub_epi8(ends, _mm512_and_si512(ranges, nibble));
}

CONTOUR_AVX512 void votesOfRowWide(const ContourRange* ranges, int n, std::uint8_t* votes) {
    int j = 0;
    for (; j + 64 <= n; j += 64)
        _mm512_storeu_si512(votes + j, votesOf(_mm512_loadu_si512(ranges + j)));
    if (j < n) {
        const __mmask64 rest = (__mmask64{1} << (n - j)) - 1;
        _mm512_mask_storeu_epi8(votes + j, rest, votesOf(_mm512_maskz_loadu_epi8(rest, ranges + j)));
    }
}

}  // namespace

void votesOfRowAvx512(const ContourRange* ranges, int n, std::uint8_t* votes) {
    votesOfRowWide(ranges, n, votes);
}

}  // namespace analogy

#else  // never called elsewhere

#include <cstdlib>

namespace analogy {
void votesOfRowAvx512(const ContourRange*, int, std::uint8_t*) { std::abort(); }
}  // namespace analogy

#endif
