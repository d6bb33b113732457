// Owned descriptors and checked file calls.
#include "file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace posix {

// A negative descriptor_ means nothing is owned, the state left by default construction, a move,
// release() or close(), so no descriptor is closed twice. The result of this close is lost, which
// is why a written file goes through close() first.
FileDescriptor::~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        // Leaving -1 in `other` keeps its destructor from closing the descriptor that now belongs
        // here.
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

bool FileDescriptor::close() {
    if (descriptor_ < 0) return true;
    // Never retried: on Linux the descriptor is gone even when close fails.
    return ::close(std::exchange(descriptor_, -1)) == 0;
}

bool writeAll(const FileDescriptor& file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        // A write may take only part of the data: with 10 bytes asked and 4 written, the loop goes
        // on with the remaining 6.
        const ssize_t written = ::write(file.get(), bytes, count);
        if (written < 0 && errno == EINTR) continue;
        // A write returning 0 sets no errno, so one is supplied for callers that report it.
        if (written == 0) errno = ENOSPC;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeAllAt(const FileDescriptor& file, const unsigned char* bytes, std::size_t count,
                std::uint64_t offset) {
    while (count > 0) {
        const ssize_t written = ::pwrite(file.get(), bytes, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = ENOSPC;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
        // pwrite leaves the file position alone, so the offset has to advance together with the
        // pointer.
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool readAllAt(int fd, unsigned char* bytes, std::size_t count, std::uint64_t offset) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 is the end of the file and sets no errno, unlike a failed read.
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

ReadableFile openRegularFile(const std::string& path) {
    ReadableFile result;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        result.error = errno;
        return result;
    }
    // Asking the open descriptor rather than the path judges the same file that will be read, even
    // if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.error = EISDIR;  // what reading it would report
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.notRegular = true;
        return result;
    }
    // Reads of a regular file never wait anyway; cleared so that the
    // descriptor behaves as a plain one wherever it goes.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Only here does the result take the descriptor; on the earlier returns the local object
    // closes it and opened() stays false.
    result.file = std::move(file);
    return result;
}

std::string refusalReason(const ReadableFile& refused) {
    // Tested first because `error` is still 0 for a file refused this way.
    if (refused.notRegular) return "not a regular file";
    return std::strerror(refused.error);
}

}  // namespace posix
