// The choice of range kernel at run time: what the processor offers, what
// CONTOUR_KERNEL forces, and a clear refusal of what cannot run; and the
// programs' message when the variable asks for the impossible.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fast_support.hpp"
#include "test_support.hpp"

namespace {

using namespace analogy;
using namespace fasttest;

// Processors by what they run.
constexpr ProcessorFeatures kPlain{false, false};
// The first flag is avx2 and the second avx512, so this processor runs AVX2 but must be refused
// avx512.
constexpr ProcessorFeatures kAvx2{true, false};
constexpr ProcessorFeatures kAvx512{true, true};

std::string featuresName(ProcessorFeatures features) {
    // The wider set is tested first because kAvx512 sets both flags; with avx2 tested first it
    // would print as AVX2.
    return features.avx512 ? "AVX-512" : features.avx2 ? "AVX2" : "no AVX";
}

// The features are given as data, not detected, so the AVX-512 rows can be checked on a machine
// without it: a kernel is only chosen here, not run.
struct Choice {
    const char* forced;  // nullptr: the variable is not set
    ProcessorFeatures features;
    RangeKernel kernel;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Choice.
// An unset variable prints as "(unset)", an empty one as nothing before the comma.
void PrintTo(const Choice& choice, std::ostream* os) {
    *os << (choice.forced ? choice.forced : "(unset)") << ", " << featuresName(choice.features);
}

// Keeps unset and empty apart: nullptr becomes nullopt, while "" becomes a present view of length
// 0. A string_view must not be built from a null pointer, hence the early return.
std::optional<std::string_view> forcedOf(const char* forced) {
    if (forced == nullptr) return std::nullopt;
    return std::string_view(forced);
}

class KernelChoice : public testing::TestWithParam<Choice> {};

TEST_P(KernelChoice, FollowsTheProcessorUnlessForced) {
    const Choice& choice = GetParam();
    EXPECT_EQ(chooseRangeKernel(forcedOf(choice.forced), choice.features), choice.kernel);
}

// An empty value chooses as an unset one does. A forced kernel wins even when the processor offers
// a better one: "scalar" on kAvx512 gives Scalar.
INSTANTIATE_TEST_SUITE_P(
    Settings, KernelChoice,
    testing::Values(Choice{nullptr, kAvx512, RangeKernel::Avx512},
                    Choice{nullptr, kAvx2, RangeKernel::Avx2},
                    Choice{nullptr, kPlain, RangeKernel::Vector},
                    Choice{"", kAvx512, RangeKernel::Avx512}, Choice{"", kAvx2, RangeKernel::Avx2},
                    Choice{"", kPlain, RangeKernel::Vector},
                    Choice{"scalar", kAvx512, RangeKernel::Scalar},
                    Choice{"scalar", kPlain, RangeKernel::Scalar},
                    Choice{"vector", kAvx512, RangeKernel::Vector},
                    Choice{"vector", kPlain, RangeKernel::Vector},
                    Choice{"avx2", kAvx512, RangeKernel::Avx2},
                    Choice{"avx2", kAvx2, RangeKernel::Avx2},
                    Choice{"avx512", kAvx512, RangeKernel::Avx512}));

// The forced value goes to chooseRangeKernel without forcedOf, so it must not be null in these
// rows.
struct Refusal {
    const char* forced;
    ProcessorFeatures features;
    const char* message;
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.forced << ", " << featuresName(refusal.features);
}

class KernelRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(KernelRefusal, NamesTheVariableTheValueAndTheReason) {
    const Refusal& refusal = GetParam();
    try {
        chooseRangeKernel(refusal.forced, refusal.features);
        // Reached only when nothing was thrown; without it a call that returns a kernel would pass
        // the test.
        FAIL() << "no refusal";
    } catch (const RangeKernelUnavailable& unavailable) {
        EXPECT_STREQ(unavailable.what(), refusal.message);
    }
}

// An unavailable kernel is refused, not replaced by a lesser one: avx512 on kAvx2 does not fall
// back to AVX2. Names match exactly, so "AVX2" and " scalar" are unknown even where the processor
// could run them.
INSTANTIATE_TEST_SUITE_P(
    Settings, KernelRefusal,
    testing::Values(
        Refusal{"avx2", kPlain, "CONTOUR_KERNEL=avx2: this processor has no AVX2"},
        Refusal{"avx512", kAvx2, "CONTOUR_KERNEL=avx512: this processor has no AVX-512BW"},
        Refusal{"avx512", kPlain, "CONTOUR_KERNEL=avx512: this processor has no AVX-512BW"},
        Refusal{"sse", kAvx512,
                "CONTOUR_KERNEL=sse: no such kernel (scalar, vector, avx2 or avx512)"},
        Refusal{"AVX2", kAvx2,
                "CONTOUR_KERNEL=AVX2: no such kernel (scalar, vector, avx2 or avx512)"},
        Refusal{" scalar", kAvx2,
                "CONTOUR_KERNEL= scalar: no such kernel (scalar, vector, avx2 or avx512)"}));

// This process's kernel is the forced one when the variable is set (ctest
// runs the kernel tests once per kernel this way), else the best one here.
TEST(ChosenKernel, IsTheForcedOneOrTheBestAvailable) {
    const char* forced = std::getenv("CONTOUR_KERNEL");
    if (forced != nullptr && *forced != '\0') {
        // Must be an ASSERT: it ends the test before the next line dereferences an empty optional.
        ASSERT_TRUE(rangeKernelNamed(forced).has_value()) << forced;
        EXPECT_EQ(chosenRangeKernel(), *rangeKernelNamed(forced));
    } else {
        // Tries the widest kernel first. Vector needs no availability check, being the choice for
        // a processor with neither AVX flag.
        const RangeKernel best = rangeKernelAvailable(RangeKernel::Avx512) ? RangeKernel::Avx512
                                 : rangeKernelAvailable(RangeKernel::Avx2) ? RangeKernel::Avx2
                                                                           : RangeKernel::Vector;
        EXPECT_EQ(chosenRangeKernel(), best);
    }
}

TEST(KernelNames, NameEveryKernelBothWays) {
    // A round trip from kernel to name and back; if two kernels shared a name, at least one would
    // come back as the other.
    for (const RangeKernel kernel : allKernels())
        EXPECT_EQ(rangeKernelNamed(rangeKernelName(kernel)), kernel) << kernelName(kernel);
}

// A program asked for a kernel that does not exist says so and makes
// nothing.
TEST(ForcedKernelInPrograms, AnUnknownKernelEndsTheRunWithItsReason) {
    testsupport::TempDir work;
    // The image and the src list naming it are valid input, which leaves the variable as the
    // reason for the run to fail.
    testsupport::writeImage(work.path() / "query.png", testsupport::randomImage(12, 40, CV_8UC3, 3));
    testsupport::writeFile(work.path() / "src", (work.path() / "query.png").string() + "\n");
    const char* saved = std::getenv("CONTOUR_KERNEL");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("CONTOUR_KERNEL", "fastest", 1);
    // The variable is put back straight after the run, before the checks, because other tests in
    // this process read it too.
    const auto outcome = testsupport::runProgram(CONTOUR_LEVELS_BIN, work.path());
    if (previous)
        ::setenv("CONTOUR_KERNEL", previous->c_str(), 1);
    else
        ::unsetenv("CONTOUR_KERNEL");
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err,
              "contour_levels: CONTOUR_KERNEL=fastest: no such kernel (scalar, vector, avx2 or "
              "avx512)\n");
    // The result folder, made at the start of every run, stays empty; no marker.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path())) {
        // The walk is recursive and compares only the last part of each path, so a level map or
        // marker inside the result folder would show under its own name and fail.
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "query.png" || name == "src" || name == kLevelsResultFolder)
            << entry.path();
    }
}

}  // namespace
