// Opening a query image's file and decoding it whole with OpenCV.
#include "opened_image.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"
#include "image_format.hpp"

namespace analogy {

using posix::FileDescriptor;
using posix::openRegularFile;
using posix::ReadableFile;

namespace {

// Sends standard error to a file in memory for its lifetime. The decoders
// under OpenCV (libpng, libjpeg) print their own warnings and errors there,
// outside OpenCV's log, and a program's standard error carries only its own
// messages; what they printed is read back afterwards. Only cv::imread is
// redirected, and no other thread of a run writes there meanwhile (the row
// decoders print nothing). Where no such file can be made, the output goes
// to /dev/null.
class DecoderOutputCaptured {
public:
    DecoderOutputCaptured() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        capture_ = FileDescriptor(::memfd_create("decoder-output", MFD_CLOEXEC));
        if (!capture_.valid()) capture_ = FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (saved_ >= 0 && capture_.valid()) ::dup2(capture_.get(), STDERR_FILENO);
    }
    ~DecoderOutputCaptured() { restore(); }
    DecoderOutputCaptured(const DecoderOutputCaptured&) = delete;
    DecoderOutputCaptured& operator=(const DecoderOutputCaptured&) = delete;

    // Gives standard error back and returns the first line written to it
    // meanwhile (at most kLineBytes of it), without its line end.
    std::string firstLine() {
        restore();
        std::string line(kLineBytes, '\0');
        const ssize_t got = ::pread(capture_.get(), line.data(), line.size(), 0);
        line.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        line.resize(std::min(line.find('\n'), line.size()));
        return line;
    }

private:
    static constexpr std::size_t kLineBytes = 512;

    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    int saved_ = -1;
    FileDescriptor capture_;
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

cv::Mat decodeColourImage(const OpenedImageFile& opened, std::string* warning) {
    try {
        cv::Mat image;
        std::string printed;
        {
            DecoderOutputCaptured output;
            image = codecs::readImage(opened.name, cv::IMREAD_COLOR);
            printed = output.firstLine();
        }
        if (image.empty() || image.type() != CV_8UC3) return {};
        // Only libjpeg's lines are known to be warnings about the image.
        if (warning != nullptr && formatOfOpenFile(opened.file.file.get()) == ImageFormat::Jpeg)
            *warning = std::move(printed);
        return image;
    } catch (const cv::Exception&) {
        // The decoder refuses headers beyond its pixel limit by throwing.
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace analogy
