// The per-pattern constants of the fast matcher, taken from the bank so that
// the kernels hold no grey level of their own.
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
    setUpDivision(thresholds);
    return thresholds;
}

}  // namespace analogy
