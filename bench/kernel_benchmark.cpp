// The matching kernel alone, on one synthetic photograph: all 14 patterns
// matched by the literal reference path (matchPattern with a vote receiver,
// as contour_levels did) against the fast matcher's scalar and vector
// kernels. Each benchmark reports per_pixel, the time per image pixel for all
// 14 patterns.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "analogy_core.hpp"
#include "reference.hpp"
#include "photo_like.hpp"

namespace {

using namespace analogy;

constexpr int kWidth = 1200;
constexpr int kHeight = 800;
constexpr int kBorder = 1;

const CompactQuery& benchmarkQuery() {
    static const CompactQuery query = [] {
        CompactQuery q;
        q.srcL = bench::photoLikeImage(kWidth, kHeight, 7);
        q.Width = kWidth;
        q.Height = kHeight;
        q.luminance = compactLuminancePlane(q.srcL);
        return q;
    }();
    return query;
}

void reportPerPixel(benchmark::State& state) {
    // Seconds per pixel, printed with its SI prefix (e.g. "3.2ns").
    state.counters["per_pixel"] = benchmark::Counter(
        static_cast<double>(kWidth) * kHeight,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReferencePath(benchmark::State& state) {
    const PatternBank bank = initPatternBank();
    const Plane<int> TabL_Y = luminancePlane(benchmarkQuery().srcL);
    Plane<int> DiffSA(kHeight, kWidth), DiffGA(kHeight, kWidth);
    Plane<int> Marqued(kHeight, kWidth, 0);
    for (auto _ : state) {
        for (int p = 0; p < NumberOfPatterns; ++p)
            matchPattern(p, TabL_Y, kHeight, kWidth, bank, kBorder, DiffSA, DiffGA,
                         [&Marqued](int i, int j) { ++Marqued[i][j]; });
        benchmark::DoNotOptimize(Marqued.data());
    }
    reportPerPixel(state);
}
BENCHMARK(BM_ReferencePath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FastRanges(benchmark::State& state, RangeKernel kernel) {
    if (!rangeKernelAvailable(kernel)) {
        state.SkipWithError("this processor cannot run the kernel");
        return;
    }
    const PatternBank bank = initPatternBank();
    const Plane<std::uint8_t>& luminance = benchmarkQuery().luminance;
    Plane<ContourRange> ranges(kHeight, kWidth);
    for (auto _ : state) {
        computeContourRanges(luminance, kBorder, bank, ranges, kernel);
        benchmark::DoNotOptimize(ranges.data());
    }
    reportPerPixel(state);
}
BENCHMARK_CAPTURE(BM_FastRanges, scalar, RangeKernel::Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastRanges, vector, RangeKernel::Vector)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastRanges, avx2, RangeKernel::Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FastRanges, avx512, RangeKernel::Avx512)->Unit(benchmark::kMillisecond);

// The AVX-512 kernel on rows of 16 times the luminance, as the library's
// band matcher gives them to it (made once here, outside the timing).
void BM_FastRangesScaledRows(benchmark::State& state) {
    if (!rangeKernelAvailable(RangeKernel::Avx512)) {
        state.SkipWithError("this processor cannot run the kernel");
        return;
    }
    const PatternThresholds thresholds = patternThresholds(initPatternBank());
    const Plane<std::uint8_t>& luminance = benchmarkQuery().luminance;
    Plane<std::uint16_t> scaled(kHeight, kWidth);
    for (int i = 0; i < kHeight; ++i)
        for (int j = 0; j < kWidth; ++j) scaled[i][j] = static_cast<std::uint16_t>(luminance[i][j] << 4);
    Plane<ContourRange> ranges(kHeight, kWidth);
    for (auto _ : state) {
        for (int i = kBorder; i < kHeight - kBorder; ++i)
            contourRangesAvx512Scaled(thresholds, {scaled[i - 1], scaled[i], scaled[i + 1]},
                                      ranges[i], kBorder, kWidth - kBorder);
        benchmark::DoNotOptimize(ranges.data());
    }
    reportPerPixel(state);
}
BENCHMARK(BM_FastRangesScaledRows)->Unit(benchmark::kMillisecond);

// The programs' form: ranges written over a copy of the luminance plane, on
// the matcher's worker threads, so timed by the wall clock.
void BM_FastRangesInPlace(benchmark::State& state) {
    const PatternBank bank = initPatternBank();
    for (auto _ : state) {
        state.PauseTiming();
        Plane<std::uint8_t> luminance = benchmarkQuery().luminance;
        state.ResumeTiming();
        Plane<ContourRange> ranges = toContourRanges(std::move(luminance), kBorder, bank);
        benchmark::DoNotOptimize(ranges.data());
    }
    reportPerPixel(state);
}
BENCHMARK(BM_FastRangesInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
