// Opening a query image's file and decoding it whole with OpenCV.
#include "opened_image.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"

namespace analogy {

using posix::FileDescriptor;
using posix::openRegularFile;
using posix::ReadableFile;

namespace {

// Sends standard error to /dev/null for its lifetime. The decoders under
// OpenCV (libpng, libjpeg) print their own warnings and errors there, outside
// OpenCV's log, and a program's standard error carries only its own messages.
// Only cv::imread is silenced, and no other thread of a run writes there
// meanwhile (the row decoders print nothing).
class DecoderOutputSilenced {
public:
    DecoderOutputSilenced() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        if (devNull >= 0) ::close(devNull);
    }
    ~DecoderOutputSilenced() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    DecoderOutputSilenced(const DecoderOutputSilenced&) = delete;
    DecoderOutputSilenced& operator=(const DecoderOutputSilenced&) = delete;

private:
    int saved_ = -1;
};

// A name no system call would take as it stands: empty, too long, or with
// a NUL byte inside (which would cut it short to another file's name).
bool namesNoFile(const std::string& path) {
    return path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos;
}

// The name under which the decoder reads the opened file: the descriptor's
// own entry in /proc, so that what is decoded is the regular file that was
// checked, whatever is put under `path` meanwhile; `path` itself where /proc
// does not show that same file.
std::string nameOfOpenedFile(const FileDescriptor& file, const std::string& path) {
    const std::string procName = "/proc/self/fd/" + std::to_string(file.get());
    struct stat opened {}, named {};
    if (::fstat(file.get(), &opened) == 0 && ::stat(procName.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        return procName;
    return path;
}

}  // namespace

std::optional<OpenedImageFile> openImageFile(const std::string& path) {
    if (namesNoFile(path)) return std::nullopt;
    // A FIFO, a device or a socket is refused before a decoder can wait on
    // it or read it for ever.
    ReadableFile file = openRegularFile(path);
    if (!file.opened()) return std::nullopt;
    std::string name = nameOfOpenedFile(file.file, path);
    return OpenedImageFile{std::move(file), std::move(name)};
}

cv::Mat decodeColourImage(const OpenedImageFile& opened) {
    try {
        cv::Mat image;
        {
            const DecoderOutputSilenced quiet;
            image = codecs::readImage(opened.name, cv::IMREAD_COLOR);
        }
        if (image.empty() || image.type() != CV_8UC3) return {};
        return image;
    } catch (const cv::Exception&) {
        // The decoder refuses headers beyond its pixel limit by throwing.
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace analogy
