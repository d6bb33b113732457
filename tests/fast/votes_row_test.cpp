// Vote counts of a row of ranges, plain and on AVX-512: every range byte, at
// every position of rows of every short length (the masked tail), nothing
// written past the row.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "range_kernel_dispatch.hpp"
#include "votes_row.hpp"

namespace {

using namespace analogy;

// A row of `length` range bytes that runs through all 256 values from `start`.
std::vector<ContourRange> rangesFrom(int start, int length) {
    std::vector<ContourRange> ranges(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j) ranges[static_cast<std::size_t>(j)] = static_cast<ContourRange>(start + j);
    return ranges;
}

using VotesOfRow = void (*)(const ContourRange*, int, std::uint8_t*);

void expectCountsOfEveryByte(VotesOfRow votesOf) {
    for (int length = 0; length <= 300; ++length)
        for (const int start : {0, 37, 200}) {
            const std::vector<ContourRange> ranges = rangesFrom(start, length);
            std::vector<std::uint8_t> votes(static_cast<std::size_t>(length) + 1, 0xEE);
            votesOf(ranges.data(), length, votes.data());
            ASSERT_EQ(votes.back(), 0xEE) << "written past a row of " << length;
            for (int j = 0; j < length; ++j)
                ASSERT_EQ(votes[static_cast<std::size_t>(j)],
                          static_cast<std::uint8_t>(contourVotes(ranges[static_cast<std::size_t>(j)])))
                    << "range byte " << int{ranges[static_cast<std::size_t>(j)]} << " at " << j
                    << " of " << length;
        }
}

TEST(VotesRow, CountsEveryRangeByteAtEveryPosition) { expectCountsOfEveryByte(votesOfRow); }

TEST(VotesRow, Avx512CountsEveryRangeByteAtEveryPosition) {
    if (!rangeKernelAvailable(RangeKernel::Avx512)) GTEST_SKIP() << "no AVX-512BW here";
    expectCountsOfEveryByte(votesOfRowAvx512);
}

}  // namespace
