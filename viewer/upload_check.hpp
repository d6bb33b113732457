// Checking an upload in a child process. Decoding a hostile file can take
// all the memory or processor time it likes, and a decoder may crash on it;
// in a child under RLIMIT_AS and RLIMIT_CPU that costs a bounded amount, the
// server's own threads never decode an upload, and a shutdown kills the
// check at once instead of waiting for it.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace contour::viewer {

// Enough address space for the largest accepted image decoded, converted and
// encoded, with the codec libraries mapped. A sanitizer's runtime reserves
// terabytes of address space for its shadow memory before main, so a build
// with one runs its checker without this limit (the processor limit stays).
// GCC says so with __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CONTOUR_VIEWER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CONTOUR_VIEWER_SANITIZED 1
#endif
#endif
#if defined(CONTOUR_VIEWER_SANITIZED)
inline constexpr std::optional<rlim_t> kCheckerAddressSpace;
#else
inline constexpr std::optional<rlim_t> kCheckerAddressSpace = rlim_t{2} << 30;
#endif

// The checker: `program view --check-upload UPLOAD DESTINATION` (contour_view
// itself), and its limits.
struct UploadChecker {
    std::filesystem::path program;
    std::optional<rlim_t> addressSpaceBytes = kCheckerAddressSpace;
    rlim_t cpuSeconds = 30;
    // A check that waits on something rather than computing is ended too.
    std::chrono::milliseconds wallTime = std::chrono::seconds(120);
};

// What came of one check: an HTTP status (200, 415 for a refused file, 503
// when the viewer is shutting down, 500 when no check could be made), the
// image's size when accepted, and the message otherwise.
struct UploadVerdict {
    int status = 500;
    int width = 0;
    int height = 0;
    std::string error;
};

// Writes `bytes` to a new private file in `workdir` and runs the checker on
// it there; the checker writes the accepted image to `destination`. Returns
// once it ended, was killed for its wall time, or `stopFd` (a StopSwitch's)
// became readable, which kills it. The upload's file is gone afterwards.
UploadVerdict checkUploadInChild(const UploadChecker& checker, const std::filesystem::path& workdir,
                                 std::string_view bytes, const std::filesystem::path& destination,
                                 int stopFd);

// The checker's side: the one line it prints for a check, which
// checkUploadInChild reads.
std::string verdictLine(bool ok, int width, int height, const std::string& error);

}  // namespace contour::viewer
