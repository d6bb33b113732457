// Vote counts of a row of ranges: the AVX-512 loop where the processor has
// it, else a plain loop that the compiler vectorises.
#include "votes_row.hpp"

#include "range_kernel_dispatch.hpp"

namespace analogy {

namespace {

void votesOfRowPlain(const ContourRange* ranges, int n, std::uint8_t* votes) {
    for (int j = 0; j < n; ++j) votes[j] = static_cast<std::uint8_t>(contourVotes(ranges[j]));
}

}  // namespace

void votesOfRow(const ContourRange* ranges, int n, std::uint8_t* votes) {
    static const bool wide = rangeKernelAvailable(RangeKernel::Avx512);
    if (wide)
        votesOfRowAvx512(ranges, n, votes);
    else
        votesOfRowPlain(ranges, n, votes);
}

}  // namespace analogy
