// The per-pattern constants of the fast matcher, taken from the bank so that
// the kernels hold no grey level of their own.
#include <mutex>
#include <optional>
#include <stdexcept>

#include "range_kernel.hpp"

namespace analogy {
namespace {

bool evenlySpaced(const PatternThresholds& thresholds) {
    const int step = thresholds.fifteenM[0];
    for (int p = 0; p < NumberOfPatterns; ++p)
        if (thresholds.fifteenM[p] != step * (p + 1)) return false;
    return true;
}

// The division of the vector kernel, kept only when it gives the exact
// quotient for every value it can be asked about.
void setUpDivision(PatternThresholds& thresholds) {
    if (!evenlySpaced(thresholds)) return;
    const int step = thresholds.fifteenM[0];
    int shift = 0;
    while ((step >> shift) % 2 == 0) ++shift;
    const int odd = step >> shift;
    if (odd < 2) return;  // a power of two would need a multiplier of 2^16
    const long multiplier = (65536L + odd - 1) / odd;
    for (long x = 0; x <= kLargestBound; ++x)
        if (((x >> shift) * multiplier) >> 16 != x / step) return;
    thresholds.divides = true;
    thresholds.shift = shift;
    thresholds.multiplier = static_cast<std::uint16_t>(multiplier);
}

// A divisor for the values [-kLargestGap, kLargestGap], if one exists: the
// largest shift that leaves a multiplier below 2^15 (the kernel multiplies
// signed lanes) and gives every quotient of a value from 0 up exactly and a
// negative one for every value below 0.
std::optional<Divisor> divisorOf(int divisor) {
    int shift = 0;
    while ((divisor >> shift) % 2 == 0) ++shift;
    for (; shift >= 0; --shift) {
        const long rest = divisor >> shift;
        const long multiplier = (65536L + rest - 1) / rest;
        if (multiplier > 32767) continue;
        const auto quotient = [&](long x) { return ((x >> shift) * multiplier) >> 16; };
        bool exact = true;
        for (long x = 0; x <= kLargestGap && exact; ++x) exact = quotient(x) == x / divisor;
        for (long x = -kLargestGap; x < 0 && exact; ++x) exact = quotient(x) < 0;
        if (exact) return Divisor{shift, static_cast<std::uint16_t>(multiplier)};
    }
    return std::nullopt;
}

// The AVX-512 kernel's divisions (see PatternThresholds), kept only when all
// three are exact.
void setUpUnscaledDivision(PatternThresholds& thresholds) {
    if (!evenlySpaced(thresholds) || thresholds.fifteenM[0] % 15 != 0) return;
    const int mStep = thresholds.fifteenM[0] / 15;
    const auto byStep = divisorOf(mStep), byThree = divisorOf(3 * mStep),
               byFive = divisorOf(5 * mStep);
    if (!byStep || !byThree || !byFive) return;
    thresholds.dividesUnscaled = true;
    thresholds.byStep = *byStep;
    thresholds.byThreeSteps = *byThree;
    thresholds.byFiveSteps = *byFive;
}

// The divisions are checked value by value, tens of microseconds, as much as
// matching a tenth of a megapixel; a process matches with one bank, so the
// thresholds of the last bank are kept for the next call.
PatternThresholds withDivisions(PatternThresholds thresholds) {
    static std::mutex mutex;
    static std::optional<PatternThresholds> last;
    const std::lock_guard lock(mutex);
    if (last && last->fifteenM == thresholds.fifteenM) return *last;
    setUpDivision(thresholds);
    setUpUnscaledDivision(thresholds);
    last = thresholds;
    return thresholds;
}

}  // namespace

PatternThresholds patternThresholds(const PatternBank& bank) {
    PatternThresholds thresholds;
    int previousM = -1;
    for (int p = 0; p < NumberOfPatterns; ++p) {
        if (bank.GA[p] >= bank.SA[p])
            throw std::invalid_argument("pattern with a dark level not below its light level");
        const int m = bank.GA[p] + bank.SA[p];
        if (m <= previousM)
            throw std::invalid_argument("pattern level sums do not grow with the pattern number");
        previousM = m;
        thresholds.fifteenM[p] = static_cast<std::int16_t>(15 * m);
    }
    return withDivisions(thresholds);
}

}  // namespace analogy
