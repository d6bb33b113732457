// Error reporting and result saving shared by both programs.
#include "run_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "query_handoff.hpp"

namespace analogy {

void RunReport::fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), message.c_str());
    std::fflush(stderr);
    failed_ = true;
}

void quietOpenCV() {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

std::optional<std::string> acceptRequest(RunReport& report, const std::string& resultFolder) {
    HandOff handOff = readQueryPath();
    if (handOff.status == HandOffStatus::Missing) return std::nullopt;
    if (handOff.status == HandOffStatus::Unreadable) {
        report.fail(std::string("cannot read hand-off file '") + kHandOffFile +
                    "': " + std::strerror(handOff.error));
        return std::nullopt;
    }
    errno = 0;
    if (!makeResultFolder(resultFolder))
        report.fail("cannot create result folder '" + resultFolder + "'" +
                    (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    return std::move(handOff.QUERY_IMAGE);
}

std::optional<QueryImage> loadQuery(RunReport& report, const std::string& QUERY_IMAGE) {
    auto query = loadLuminance(QUERY_IMAGE);
    if (!query) report.fail("cannot load query image '" + QUERY_IMAGE + "'");
    return query;
}

std::optional<CompactQuery> loadCompactQuery(RunReport& report, const std::string& QUERY_IMAGE) {
    auto query = loadCompactLuminance(QUERY_IMAGE);
    if (!query) report.fail("cannot load query image '" + QUERY_IMAGE + "'");
    return query;
}

namespace {

// Writes `bytes` as the whole content of the file at `path`, created or
// truncated. Every write and the close are checked, so that a disk that fills
// up shows as a failure. On failure errno holds the reason, and `opened` says
// whether the file was opened, and so may now hold part of the bytes.
bool writeWholeFile(const std::string& path, const std::vector<unsigned char>& bytes, bool& opened) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    opened = file >= 0;
    if (!opened) return false;
    const unsigned char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int reason = written == 0 ? ENOSPC : errno;
            ::close(file);
            errno = reason;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return ::close(file) == 0;
}

// An upper bound of the encoded size of an uncompressed BMP, so that the
// buffer is allocated once instead of growing by doubling.
std::size_t bmpSizeBound(const cv::Mat& image) {
    const auto rowBytes = (static_cast<std::size_t>(image.cols) * image.elemSize() + 3) / 4 * 4;
    return 14 + 124 + 1024 + rowBytes * static_cast<std::size_t>(image.rows);
}

}  // namespace

bool saveResultImage(const std::string& path, const cv::Mat& image) {
    // Encoded in memory and written with checked calls: OpenCV's file writer
    // does not check its writes, and on a full disk reports success for a
    // truncated file.
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) {
        errno = 0;
        return false;
    }
    const std::string extension = path.substr(dot);
    std::vector<unsigned char> encoded;
    try {
        if (extension == ".bmp") encoded.reserve(bmpSizeBound(image));
        if (!cv::imencode(extension, image, encoded)) {
            errno = 0;
            return false;
        }
    } catch (const cv::Exception&) {
        errno = 0;
        return false;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    bool opened = false;
    if (writeWholeFile(path, encoded, opened)) return true;
    // A half-written image would pass for a finished one: remove it. A file
    // that could not be opened was not touched and stays.
    const int reason = errno;
    if (opened) ::unlink(path.c_str());
    errno = reason;
    return false;
}

void saveThenMark(RunReport& report, const std::string& imagePath, const cv::Mat& image,
                  const std::string& marker) {
    errno = 0;
    if (!saveResultImage(imagePath, image)) {
        const int reason = errno;
        report.fail("cannot write result image '" + imagePath + "'" +
                    (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
    }
    errno = 0;
    if (!writePassMarker(marker))
        report.fail("cannot create marker '" + marker + "': " + std::strerror(errno));
}

}  // namespace analogy
