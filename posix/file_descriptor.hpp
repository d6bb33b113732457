// Owned POSIX file descriptors and the checked calls around them, shared by
// the programs and the front ends: whole writes that report a full disk, a
// close whose result is checked, and opening for reading without waiting on a
// FIFO or a device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace posix {

// A descriptor closed when the object goes; close() closes it earlier and
// reports the close's own result, which a written file needs checked (a
// network file system reports late write errors there).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    // Gives up ownership without closing.
    int release() { return std::exchange(descriptor_, -1); }
    // Closes now, ignoring the result (for a descriptor only read from).
    void reset() { close(); }

    // Closes once; true when the close reported no error (errno says why
    // otherwise). Closing an invalid descriptor succeeds.
    bool close();

private:
    int descriptor_ = -1;
};

// Writes all `count` bytes, retrying after signals. On failure returns false
// with errno set (ENOSPC for a write that wrote nothing).
bool writeAll(const FileDescriptor& file, const unsigned char* bytes, std::size_t count);

// The same at a file offset (pwrite), leaving the file position alone.
bool writeAllAt(const FileDescriptor& file, const unsigned char* bytes, std::size_t count,
                std::uint64_t offset);

// Reads exactly `count` bytes at a file offset (pread), retrying after
// signals and short reads; false when the file ends first or a read fails.
bool readAllAt(int fd, unsigned char* bytes, std::size_t count, std::uint64_t offset);

// A file opened for reading, or why it was not.
struct ReadableFile {
    FileDescriptor file;
    int error = 0;            // errno of a failed open; EISDIR for a directory
    bool notRegular = false;  // opened, but a FIFO, device or socket: refused
    bool opened() const { return file.valid(); }
};

// Opens `path` for reading and keeps it only if it is a regular file. The
// open does not wait (a FIFO without a writer would hold a plain open for
// ever), and a FIFO, device or socket is refused before a byte is read, so
// that neither a hang nor an endless stream can come of it.
ReadableFile openRegularFile(const std::string& path);

// The words for a refused ReadableFile: the errno's text, or "not a regular
// file".
std::string refusalReason(const ReadableFile& refused);

}  // namespace posix
