// Error reporting and result saving shared by both programs.
#include "run_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// A file created (or truncated) for writing, whose every write and whose
// close are checked, so that a disk that fills up shows as a failure. On
// failure errno holds the reason.
class CheckedFile {
public:
    explicit CheckedFile(const std::string& path)
        : descriptor_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~CheckedFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    bool opened() const { return descriptor_ >= 0; }

    bool write(const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            const ssize_t written = ::write(descriptor_, bytes, count);
            if (written < 0 && errno == EINTR) continue;
            if (written == 0) errno = ENOSPC;
            if (written <= 0) return false;
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // Closes once; true when the close reported no error.
    bool close() {
        if (descriptor_ < 0) return true;
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return ::close(descriptor) == 0;
    }

private:
    int descriptor_;
};

void putLittleEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

// The 24-bit BMP of an 8-bit three-channel image, byte for byte as OpenCV's
// BMP encoder lays it out (BITMAPINFOHEADER, rows bottom-up, each padded to
// four bytes), streamed a block of rows at a time: a result image never
// needs a second, encoded copy in memory.
bool writeBmp24(CheckedFile& file, const cv::Mat& image) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * 3;
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    constexpr std::size_t headerBytes = 14 + 40;
    const std::size_t fileBytes = headerBytes + stride * static_cast<std::size_t>(image.rows);
    if (fileBytes > static_cast<std::size_t>(INT32_MAX)) {  // beyond the format's field
        errno = EFBIG;
        return false;
    }
    std::vector<unsigned char> block;
    block.reserve(std::max<std::size_t>(headerBytes, std::min<std::size_t>(fileBytes, 1 << 20)));
    block.push_back('B');
    block.push_back('M');
    putLittleEndian(block, static_cast<std::uint32_t>(fileBytes), 4);
    putLittleEndian(block, 0, 4);            // reserved
    putLittleEndian(block, headerBytes, 4);  // offset of the pixels
    putLittleEndian(block, 40, 4);           // size of BITMAPINFOHEADER
    putLittleEndian(block, static_cast<std::uint32_t>(image.cols), 4);
    putLittleEndian(block, static_cast<std::uint32_t>(image.rows), 4);
    putLittleEndian(block, 1, 2);   // planes
    putLittleEndian(block, 24, 2);  // bits per pixel
    // No compression, no image size, no resolution, no palette counts.
    for (int field = 0; field < 6; ++field) putLittleEndian(block, 0, 4);
    for (int row = image.rows - 1; row >= 0; --row) {
        if (block.size() + stride > block.capacity()) {
            if (!file.write(block.data(), block.size())) return false;
            block.clear();
        }
        const unsigned char* pixels = image.ptr<unsigned char>(row);
        block.insert(block.end(), pixels, pixels + rowBytes);
        block.insert(block.end(), stride - rowBytes, 0);
    }
    return file.write(block.data(), block.size());
}

// Any other format: encoded in memory by OpenCV, then written.
bool writeEncoded(CheckedFile& file, const std::vector<unsigned char>& encoded) {
    return file.write(encoded.data(), encoded.size());
}

}  // namespace

bool saveResultImage(const std::string& path, const cv::Mat& image) {
    // Written with checked calls rather than cv::imwrite: OpenCV's file
    // writer does not check its writes, and on a full disk reports success
    // for a truncated file.
    const auto dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    const bool plainBmp = extension == ".bmp" && image.type() == CV_8UC3 && !image.empty();
    std::vector<unsigned char> encoded;
    if (!plainBmp) {
        try {
            if (extension.empty() || !cv::imencode(extension, image, encoded)) {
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
    }

    CheckedFile file(path);
    if (!file.opened()) return false;  // nothing was touched
    bool written = false;
    try {
        written = plainBmp ? writeBmp24(file, image) : writeEncoded(file, encoded);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    if (written && file.close()) return true;
    // A half-written image would pass for a finished one: remove it.
    const int reason = errno;
    file.close();
    ::unlink(path.c_str());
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
