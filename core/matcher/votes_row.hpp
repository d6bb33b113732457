// A row of contour ranges to vote counts (how many patterns find a contour
// at each pixel, end - first of the range byte). The library's votes image
// is made row by row from the matcher's ranges; on AVX-512 sixty-four
// counts are made at a time, four times as many as the compiler's own
// vectorisation for the baseline processor makes.
#pragma once

#include <cstdint>

#include "contour_range.hpp"

namespace analogy {

// votes[j] = contourVotes(ranges[j]) for j in [0, n).
void votesOfRow(const ContourRange* ranges, int n, std::uint8_t* votes);

// The same on AVX-512BW: call it only where
// rangeKernelAvailable(RangeKernel::Avx512) holds.
void votesOfRowAvx512(const ContourRange* ranges, int n, std::uint8_t* votes);

}  // namespace analogy
