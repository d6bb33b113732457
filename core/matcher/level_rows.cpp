// Painting the rows of a level map from the fast matcher's contour ranges.
#include "level_rows.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "intrinsic_functions.hpp"

namespace levels {

cv::Vec3b levelColour(int level, int count) {
    if (level == 1 && count == 1) return kViolet;
    return count >= level ? kBlack : kWhite;
}

namespace {

// A pixel without votes is white in every map: pixels [from, to) are filled
// white and only those with votes painted.
void paintPixels(const analogy::ContourRange* ranges, int level, int from, int to,
                 unsigned char* bgr) {
    if (to <= from) return;
    std::memset(bgr + 3 * from, 255, static_cast<std::size_t>(to - from) * 3);
    int j = from;
    for (; j + 8 <= to; j += 8) {
        if (analogy::eightRangesEmpty(ranges + j)) continue;
        for (int k = j; k < j + 8; ++k)
            if (ranges[k] != 0)
                std::memcpy(bgr + 3 * k, levelColour(level, analogy::contourVotes(ranges[k])).val, 3);
    }
    for (; j < to; ++j)
        if (ranges[j] != 0)
            std::memcpy(bgr + 3 * j, levelColour(level, analogy::contourVotes(ranges[j])).val, 3);
}

#if CV_SIMD128
// One channel of sixteen pixels: `violet`'s where the pixel is violet, else
// `black`'s where it is black, else `white`'s.
cv::v_uint8x16 channel(const cv::v_uint8x16& isViolet, const cv::v_uint8x16& isBlack, int c) {
    return cv::v_select(isViolet, cv::v_setall_u8(kViolet[c]),
                        cv::v_select(isBlack, cv::v_setall_u8(kBlack[c]), cv::v_setall_u8(kWhite[c])));
}

// The vote counts of sixteen pixels, the lengths of their ranges.
cv::v_uint8x16 sixteenVotes(const analogy::ContourRange* ranges) {
    const cv::v_uint8x16 lowNibble = cv::v_setall_u8(0x0F);
    const cv::v_uint8x16 range = cv::v_load(ranges);
    // No 8-bit shift: shifting 16-bit lanes and keeping the low nibble of
    // each byte gives every byte's high nibble. An empty range is 0, so
    // end - first never wraps.
    const cv::v_uint8x16 end = analogy::simd::v_and(
        cv::v_reinterpret_as_u8(cv::v_shr<4>(cv::v_reinterpret_as_u16(range))), lowNibble);
    return analogy::simd::v_sub(end, analogy::simd::v_and(range, lowNibble));
}

// The 24 bytes of eight pixels that are each black or white, for every mask
// of which are black (bit k for pixel k).
using EightPixels = std::array<unsigned char, 24>;
using EightPixelTable = std::array<EightPixels, 256>;
EightPixelTable eightBlackOrWhite() {
    EightPixelTable table{};
    for (unsigned mask = 0; mask < 256; ++mask)
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 3; ++c)
                table[mask][static_cast<std::size_t>(3 * k + c)] = (mask >> k) & 1 ? kBlack[c] : kWhite[c];
    return table;
}

// The maps of levels 2 to 4 have two colours, so sixteen pixels are two
// copies from a table by the mask of the black ones: much cheaper than
// joining three channels on the store, which with SSE2 alone takes dozens
// of unpacks.
int paintBlackOrWhiteVector(const analogy::ContourRange* ranges, int level, int Width,
                            unsigned char* bgr) {
    static const EightPixelTable table = eightBlackOrWhite();
    const cv::v_uint8x16 levelVotes = cv::v_setall_u8(static_cast<uchar>(level));
    int j = 0;
    for (; j + 16 <= Width; j += 16) {
        const auto black = static_cast<unsigned>(
            cv::v_signmask(analogy::simd::v_le(levelVotes, sixteenVotes(ranges + j))));
        std::memcpy(bgr + 3 * j, table[black & 0xFF].data(), sizeof(EightPixels));
        std::memcpy(bgr + 3 * j + 24, table[(black >> 8) & 0xFF].data(), sizeof(EightPixels));
    }
    return j;
}

// The level-1 map has three colours (violet for one vote, black for more),
// so its sixteen pixels are chosen by selects and the three channels joined
// on the store.
int paintLevelOneVector(const analogy::ContourRange* ranges, int Width, unsigned char* bgr) {
    const cv::v_uint8x16 one = cv::v_setall_u8(1);
    int j = 0;
    for (; j + 16 <= Width; j += 16) {
        const cv::v_uint8x16 votes = sixteenVotes(ranges + j);
        const cv::v_uint8x16 isBlack = analogy::simd::v_le(one, votes);
        const cv::v_uint8x16 isViolet = analogy::simd::v_and(analogy::simd::v_le(votes, one), isBlack);
        cv::v_store_interleave(bgr + 3 * j, channel(isViolet, isBlack, 0),
                               channel(isViolet, isBlack, 1), channel(isViolet, isBlack, 2));
    }
    return j;
}
#endif

// Sixteen pixels at a time, each pixel's vote count taken from its range.
// Noisy photographs give votes to many pixels, so this beats painting pixel
// by pixel. Returns how many pixels it made.
int paintPixelsVector(const analogy::ContourRange* ranges, int level, int Width,
                      unsigned char* bgr) {
#if CV_SIMD128
    return level == 1 ? paintLevelOneVector(ranges, Width, bgr)
                      : paintBlackOrWhiteVector(ranges, level, Width, bgr);
#else
    (void)ranges, (void)level, (void)Width, (void)bgr;
    return 0;
#endif
}

}  // namespace

void paintLevelRow(const analogy::ContourRange* ranges, int level, int Width, unsigned char* bgr) {
    const int made = paintPixelsVector(ranges, level, Width, bgr);
    paintPixels(ranges, level, made, Width, bgr);
}

analogy::RowSource levelMapRows(const analogy::Plane<analogy::ContourRange>& ranges, int level) {
    return [&ranges, level](int i, unsigned char* bgr) {
        paintLevelRow(ranges[i], level, ranges.width(), bgr);
    };
}

analogy::ResultRowMaker levelMapRowMaker(int level) {
    return [level](const std::uint8_t*, const analogy::ContourRange* ranges, int Width,
                   unsigned char* bgr) { paintLevelRow(ranges, level, Width, bgr); };
}

}  // namespace levels
