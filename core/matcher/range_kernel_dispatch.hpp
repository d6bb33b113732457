// Which range kernel matches: chosen once per process from what the
// processor offers (AVX-512BW where it has it, else AVX2, else the 128-bit
// vector kernel), as OpenCV chooses its own optimised paths; or forced by the
// environment variable CONTOUR_KERNEL (scalar, vector, avx2 or avx512), so
// that every path can be run and compared on one machine. All kernels give
// the same ranges.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "range_kernel.hpp"

namespace analogy {

// The variable's name, for messages and documentation.
inline constexpr const char* kRangeKernelVariable = "CONTOUR_KERNEL";

// A forced kernel that cannot run here, or a name no kernel has; its message
// names the variable, the value and the reason.
class RangeKernelUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the processor (and its operating system) runs.
struct ProcessorFeatures {
    bool avx2 = false;
    bool avx512 = false;  // AVX-512BW, with AVX2 beside it
};

// The features of this processor, asked once.
ProcessorFeatures processorFeatures();

// "scalar", "vector", "avx2" or "avx512".
std::string_view rangeKernelName(RangeKernel kernel);

// The kernel of a name, nothing for a name no kernel has.
std::optional<RangeKernel> rangeKernelNamed(std::string_view name);

// Whether this processor (and its operating system) runs the kernel.
bool rangeKernelAvailable(RangeKernel kernel);

// The choice itself, for a value of the variable (nothing or empty: not
// set) on a processor with the given features. Throws RangeKernelUnavailable.
RangeKernel chooseRangeKernel(std::optional<std::string_view> forced, ProcessorFeatures features);

// The kernel of this process: chooseRangeKernel on the environment and the
// processor, worked out on the first call. Throws RangeKernelUnavailable on
// every call when the variable asks for what cannot be.
RangeKernel chosenRangeKernel();

}  // namespace analogy
