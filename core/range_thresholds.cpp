// The per-pattern constants of the fast matcher, taken from the bank so that
// the kernels hold no grey level of their own.
#include <stdexcept>

#include "range_kernel.hpp"

namespace analogy {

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
    return thresholds;
}

}  // namespace analogy
