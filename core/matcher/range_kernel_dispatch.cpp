// Choosing the range kernel at run time: the processor's features are asked
// once, through the compiler's own CPU detection (which also checks that the
// operating system saves the 256-bit registers), and the environment may
// force a kernel for tests and comparisons.
#include "range_kernel_dispatch.hpp"

#include <array>
#include <cstdlib>
#include <utility>

namespace analogy {

namespace {

constexpr std::array<std::pair<RangeKernel, std::string_view>, 3> kKernelNames{{
    {RangeKernel::Scalar, "scalar"},
    {RangeKernel::Vector, "vector"},
    {RangeKernel::Avx2, "avx2"},
}};

bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::optional<std::string_view> forcedKernel() {
    const char* value = std::getenv(kRangeKernelVariable);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::string_view rangeKernelName(RangeKernel kernel) {
    for (const auto& [named, name] : kKernelNames)
        if (named == kernel) return name;
    return "unknown";
}

std::optional<RangeKernel> rangeKernelNamed(std::string_view name) {
    for (const auto& [kernel, kernelName] : kKernelNames)
        if (kernelName == name) return kernel;
    return std::nullopt;
}

bool rangeKernelAvailable(RangeKernel kernel) {
    return kernel != RangeKernel::Avx2 || processorHasAvx2();
}

RangeKernel chooseRangeKernel(std::optional<std::string_view> forced, bool hasAvx2) {
    if (!forced || forced->empty()) return hasAvx2 ? RangeKernel::Avx2 : RangeKernel::Vector;
    const std::string setting = std::string(kRangeKernelVariable) + "=" + std::string(*forced);
    const auto kernel = rangeKernelNamed(*forced);
    if (!kernel)
        throw RangeKernelUnavailable(setting + ": no such kernel (scalar, vector or avx2)");
    if (*kernel == RangeKernel::Avx2 && !hasAvx2)
        throw RangeKernelUnavailable(setting + ": this processor has no AVX2");
    return *kernel;
}

RangeKernel chosenRangeKernel() {
    static const RangeKernel kernel = chooseRangeKernel(forcedKernel(), processorHasAvx2());
    return kernel;
}

}  // namespace analogy
