// Choosing the range kernel at run time: the processor's features are asked
// once, through the compiler's own CPU detection (which also checks that the
// operating system saves the 256-bit and 512-bit registers), and the environment may
// force a kernel for tests and comparisons.
#include "range_kernel_dispatch.hpp"

#include <array>
#include <cstdlib>
#include <utility>

namespace analogy {

namespace {

// Picks one kernel for the process and answers questions about kernels by name or by processor.
// The choice is a pure function of the forced value and the feature flags, so it can be tried with
// made-up inputs; a thin wrapper feeds it the real environment and processor and keeps the answer.
// One name table serves both directions of lookup.
constexpr std::array<std::pair<RangeKernel, std::string_view>, 4> kKernelNames{{
    {RangeKernel::Scalar, "scalar"},
    {RangeKernel::Vector, "vector"},
    {RangeKernel::Avx2, "avx2"},
    {RangeKernel::Avx512, "avx512"},
}};

ProcessorFeatures askProcessor() {
    ProcessorFeatures features;
#if defined(__x86_64__)
    __builtin_cpu_init();
    features.avx2 = __builtin_cpu_supports("avx2");
    // AVX-512 counts only with AVX2 beside it. On 32-bit x86 it stays false, and on other
    // processors both flags do.
    features.avx512 = features.avx2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512bw");
#elif defined(__i386__)
    __builtin_cpu_init();
    features.avx2 = __builtin_cpu_supports("avx2");
#endif
    return features;
}

bool runsHere(RangeKernel kernel, ProcessorFeatures features) {
    switch (kernel) {
        case RangeKernel::Avx2: return features.avx2;
        case RangeKernel::Avx512: return features.avx512;
        // Scalar and Vector need no feature flag; a kernel added without its own case would count
        // as available everywhere.
        default: return true;
    }
}

std::optional<std::string_view> forcedKernel() {
    const char* value = std::getenv(kRangeKernelVariable);
    if (value == nullptr) return std::nullopt;
    // The view points into the environment's own storage, so it must be used before the variable
    // changes.
    return std::string_view(value);
}

}  // namespace

std::string_view rangeKernelName(RangeKernel kernel) {
    for (const auto& [named, name] : kKernelNames)
        if (named == kernel) return name;
    return "unknown";
}

std::optional<RangeKernel> rangeKernelNamed(std::string_view name) {
    // The match is exact, so "AVX2" in capitals finds nothing.
    for (const auto& [kernel, kernelName] : kKernelNames)
        if (kernelName == name) return kernel;
    return std::nullopt;
}

ProcessorFeatures processorFeatures() {
    static const ProcessorFeatures features = askProcessor();
    return features;
}

bool rangeKernelAvailable(RangeKernel kernel) { return runsHere(kernel, processorFeatures()); }

RangeKernel chooseRangeKernel(std::optional<std::string_view> forced, ProcessorFeatures features) {
    // Scalar is never picked here, only by force: with both flags false the result is Vector.
    if (!forced || forced->empty()) {
        if (features.avx512) return RangeKernel::Avx512;
        return features.avx2 ? RangeKernel::Avx2 : RangeKernel::Vector;
    }
    const std::string setting = std::string(kRangeKernelVariable) + "=" + std::string(*forced);
    const auto kernel = rangeKernelNamed(*forced);
    if (!kernel)
        throw RangeKernelUnavailable(setting +
                                     ": no such kernel (scalar, vector, avx2 or avx512)");
    // Only the two AVX kernels can fail this test, so the message chooses between two names.
    if (!runsHere(*kernel, features))
        throw RangeKernelUnavailable(setting + ": this processor has no " +
                                     (*kernel == RangeKernel::Avx2 ? "AVX2" : "AVX-512BW"));
    return *kernel;
}

RangeKernel chosenRangeKernel() {
    // If the choice throws, the static stays uninitialised and the next call reads the environment
    // again; after a success, later changes to the variable have no effect.
    static const RangeKernel kernel = chooseRangeKernel(forcedKernel(), processorFeatures());
    return kernel;
}

}  // namespace analogy
