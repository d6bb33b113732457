// Helpers of the fast-path tests: the reference path's hits of all 14
// patterns as one bit mask per pixel, the same from the fast matcher, and a
// comparison that names the first pixel and pattern where they differ.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analogy_core.hpp"
#include "reference.hpp"

namespace fasttest {

using analogy::Plane;
using analogy::RangeKernel;

// Bit p of [i][j] set when matchPattern reports (i, j) for pattern p.
Plane<unsigned> referenceHitMasks(const Plane<std::uint8_t>& luminance, int size,
                                  const analogy::PatternBank& bank);

// The same bits from the fast matcher's contour ranges.
Plane<unsigned> fastHitMasks(const Plane<std::uint8_t>& luminance, int size, RangeKernel kernel,
                             const analogy::PatternBank& bank);

// Success when both agree everywhere; otherwise the first differing pixel,
// its window, and the patterns on each side. The bank is the system's own
// unless another is given.
testing::AssertionResult sameHits(const Plane<std::uint8_t>& luminance, int size,
                                  RangeKernel kernel,
                                  const analogy::PatternBank& bank = analogy::initPatternBank());

// A plane filled by value(i, j).
Plane<std::uint8_t> planeOf(int rows, int cols, const std::function<int(int, int)>& value);

// A plane of uniformly random luminances.
Plane<std::uint8_t> randomLuminance(int rows, int cols, unsigned seed);

// "scalar", "vector" or "avx2", as test names and failure messages call the
// kernels.
std::string kernelName(RangeKernel kernel);

// Every kernel, for the tables of kernel tests.
std::vector<RangeKernel> allKernels();

// Called from a fixture's SetUp: skips the test (its body does not run) when
// the processor cannot run the kernel, saying so.
void skipUnlessAvailable(RangeKernel kernel);

}  // namespace fasttest

namespace analogy {

// GoogleTest finds this beside the enum and prints "Scalar", "Vector" or "Avx2" for a
// kernel parameter, where it would otherwise dump the enum's bytes.
void PrintTo(RangeKernel kernel, std::ostream* os);

}  // namespace analogy
