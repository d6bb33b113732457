// A BMP's pixel rows lie at fixed offsets (each padded to four bytes), so a
// row is one positioned read, in whichever order the file stores them.
#include "bmp_rows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "file_descriptor.hpp"

namespace contour::viewer {
namespace {

std::uint32_t little32(const unsigned char* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t little16(const unsigned char* bytes) { return bytes[0] | bytes[1] << 8; }

bool readAt(int fd, unsigned char* into, std::size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

class BmpRows final : public analogy::RowDecoder {
public:
    BmpRows(posix::FileDescriptor file, analogy::ImageSize size, off_t pixels, bool bottomUp)
        : file_(std::move(file)),
          size_(size),
          pixels_(pixels),
          stride_((static_cast<std::size_t>(size.width) * 3 + 3) / 4 * 4),
          bottomUp_(bottomUp) {}

    analogy::ImageSize header() const override { return size_; }

    bool nextRow(std::span<std::uint8_t> bgr) override {
        if (next_ >= size_.height) return false;
        const auto stored = static_cast<off_t>(bottomUp_ ? size_.height - 1 - next_ : next_);
        const std::size_t rowBytes = static_cast<std::size_t>(size_.width) * 3;
        if (!readAt(file_.get(), bgr.data(), rowBytes,
                    pixels_ + stored * static_cast<off_t>(stride_))) {
            error_ = "the BMP file ends before its last row";
            next_ = size_.height;
            return false;
        }
        ++next_;
        return true;
    }

    const std::string& error() const override { return error_; }
    bool refusedByLimit() const override { return false; }

private:
    posix::FileDescriptor file_;
    analogy::ImageSize size_;
    off_t pixels_;
    std::size_t stride_;
    bool bottomUp_;
    int next_ = 0;
    std::string error_;
};

}  // namespace

std::unique_ptr<analogy::RowDecoder> openBmpRows(const std::filesystem::path& path,
                                                 std::string& error) {
    // The name was listed as a regular file, but what stands under it now may
    // be a link or a FIFO put there since: neither may lead elsewhere or hang.
    posix::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    unsigned char header[54];
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !readAt(file.get(), header, sizeof header, 0)) {
        error = "cannot read the BMP header";
        return nullptr;
    }
    const auto width = static_cast<std::int32_t>(little32(header + 18));
    const auto height = static_cast<std::int32_t>(little32(header + 22));
    const bool layoutTaken = std::memcmp(header, "BM", 2) == 0 && little32(header + 14) >= 40 &&
                             little16(header + 26) == 1 && little16(header + 28) == 24 &&
                             little32(header + 30) == 0;
    // INT32_MIN has no positive counterpart; no BMP of that height exists.
    if (!layoutTaken || width <= 0 || height == 0 || height == INT32_MIN) {
        error = "not a 24-bit uncompressed BMP";
        return nullptr;
    }
    const analogy::ImageSize size{width, std::abs(height)};
    return std::make_unique<BmpRows>(std::move(file), size, static_cast<off_t>(little32(header + 10)),
                                     height > 0);
}

}  // namespace contour::viewer
