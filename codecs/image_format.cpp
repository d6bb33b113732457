// The signatures are the ones OpenCV's PNG and JPEG decoders check; no other
// decoder that OpenCV tries before them accepts either.
#include "image_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace analogy {

namespace {

// Tells PNG and JPEG from everything else by leading bytes: a path is opened and its file type
// checked, up to eight bytes are read through the descriptor, and these are compared with the two
// signatures.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> head, const std::array<std::uint8_t, N>& signature) {
    // The length test must come first, as std::equal would read N bytes from a shorter head.
    return head.size() >= N && std::equal(signature.begin(), signature.end(), head.begin());
}

}  // namespace

ImageFormat formatOfSignature(std::span<const std::uint8_t> head) {
    if (startsWith(head, kPngSignature)) return ImageFormat::Png;
    if (startsWith(head, kJpegSignature)) return ImageFormat::Jpeg;
    return ImageFormat::Other;
}

ImageFormat formatOfOpenFile(int descriptor) {
    std::array<std::uint8_t, kPngSignature.size()> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t count = ::pread(descriptor, head.data() + got, head.size() - got,
                                      static_cast<off_t>(got));
        if (count < 0 && errno == EINTR) continue;
        // End of file or an error stops the loop, but bytes already read still count: a file
        // holding just FF D8 FF gives got = 3 and Jpeg.
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    return formatOfSignature(std::span<const std::uint8_t>(head.data(), got));
}

ImageFormat formatOfFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return ImageFormat::Other;
    struct stat info {};
    // Checking the descriptor, not the path, ensures the file tested is the one read, even if the
    // path is replaced meanwhile.
    const bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    const ImageFormat format = regular ? formatOfOpenFile(descriptor) : ImageFormat::Other;
    ::close(descriptor);
    return format;
}

}  // namespace analogy
