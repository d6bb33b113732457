// Error reporting and result saving shared by both programs.
#include "run_report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <opencv2/core/utils/logger.hpp>

#include "query_handoff.hpp"
#include "temporary_result.hpp"

namespace analogy {

void RunReport::fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), message.c_str());
    std::fflush(stderr);
    // Nothing clears this flag, so one failure keeps the exit status at 1 even if later results
    // are saved.
    failed_ = true;
}

void RunReport::warn(const std::string& message) {
    std::fprintf(stderr, "%s: warning: %s\n", program_.c_str(), message.c_str());
    std::fflush(stderr);
}

void quietOpenCV() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

std::optional<std::string> acceptRequest(RunReport& report, const std::string& resultFolder,
                                         const std::vector<std::string>& resultFiles) {
    HandOff handOff = readQueryPath();
    if (handOff.status == HandOffStatus::Missing) return std::nullopt;
    if (handOff.status == HandOffStatus::Unreadable) {
        report.fail(std::string("cannot read hand-off file '") + kHandOffFile +
                    "': " + handOff.reason);
        return std::nullopt;
    }
    // Cleared so that a failure that sets no errno is reported without a reason, not with one left
    // by an earlier call.
    errno = 0;
    // A failure here does not end the run: the query path is still returned, but the cleanup is
    // skipped.
    if (!makeResultFolder(resultFolder))
        report.fail("cannot create result folder '" + resultFolder + "'" +
                    (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    else
        removeAbandonedTemporaryResults(resultFolder, resultFiles);
    // A member of a local is not moved implicitly on return, so without the move the path would be
    // copied.
    return std::move(handOff.QUERY_IMAGE);
}

void reportSaveThenMark(RunReport& report, bool saved, const std::string& imagePath,
                        const std::string& marker) {
    if (!saved) {
        // Taken before the message is built, since allocating its strings may change errno.
        const int reason = errno;
        report.fail("cannot write result image '" + imagePath + "'" +
                    (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
    }
    // Keeps the reason of a failed save out of the marker's message.
    errno = 0;
    if (!writePassMarker(marker))
        report.fail("cannot create marker '" + marker + "': " + std::strerror(errno));
}

}  // namespace analogy
