// Reading "src", creating the result folder and creating marker files.
#include "query_handoff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_descriptor.hpp"

namespace analogy {

using posix::FileDescriptor;
using posix::openRegularFile;
using posix::ReadableFile;
using posix::refusalReason;

namespace {

// Reads from `src` up to its first LF, or until enough bytes are in to know
// that the first line is too long to be a path (kLongestQueryPath + 1: the
// last could be the CR of a CR LF). Only the bytes just read are searched, so
// the time is linear in what is read. Returns 0 or the errno of a failed read.
int readFirstLine(const FileDescriptor& src, std::string& contents) {
    contents.assign(kLongestQueryPath + 1, '\0');
    std::size_t filled = 0;
    int readError = 0;
    while (filled < contents.size()) {
        const ssize_t got = ::read(src.get(), contents.data() + filled, contents.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readError = errno;
        if (got <= 0) break;
        const bool lineFeed =
            std::memchr(contents.data() + filled, '\n', static_cast<std::size_t>(got)) != nullptr;
        filled += static_cast<std::size_t>(got);
        if (lineFeed) break;
    }
    contents.resize(filled);
    return readError;
}

// Clears the way for a marker: removes what holds its name unless that is a
// directory. False, with errno set, when the way stays blocked.
bool removeNonDirectory(const std::string& name) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

// Another process may put a file back between the removal and the creation;
// after this many tries the marker is reported.
constexpr int kMarkerAttempts = 3;

}  // namespace

std::string firstLineOfHandOff(const std::string& contents) {
    const auto lineFeed = contents.find('\n');
    std::size_t end = lineFeed == std::string::npos ? contents.size() : lineFeed;
    if (lineFeed != std::string::npos && end > 0 && contents[end - 1] == '\r') --end;
    return contents.substr(0, std::min(end, kLongestQueryPath));
}

HandOff readQueryPath() {
    // POSIX calls rather than a stream: a "src" that opens but cannot be read
    // (a directory, a failing device) must count as unreadable, not as empty.
    HandOff handOff;
    const ReadableFile chemain = openRegularFile(kHandOffFile);
    if (!chemain.opened()) {
        handOff.status = chemain.error == ENOENT ? HandOffStatus::Missing : HandOffStatus::Unreadable;
        handOff.error = chemain.error;
        handOff.reason = refusalReason(chemain);
        return handOff;
    }

    std::string contents;
    const int readError = readFirstLine(chemain.file, contents);
    if (readError != 0) {
        handOff.status = HandOffStatus::Unreadable;
        handOff.error = readError;
        handOff.reason = std::strerror(readError);
        return handOff;
    }

    handOff.status = HandOffStatus::Read;
    handOff.QUERY_IMAGE = firstLineOfHandOff(contents);
    std::remove(kHandOffFile);  // a "src" that cannot be deleted stays; the run goes on
    return handOff;
}

bool makeResultFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    struct stat info {};
    return errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writePassMarker(const std::string& name) {
    for (int attempt = 0; attempt < kMarkerAttempts; ++attempt) {
        // Exclusive and without following a symlink: the marker is always a
        // new file of its own, created where it is named.
        FileDescriptor sync_o(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (sync_o.valid()) return sync_o.close();
        if (errno != EEXIST || !removeNonDirectory(name)) return false;
    }
    errno = EEXIST;
    return false;
}

std::string resultPath(const std::string& folder, const std::string& file) {
    return folder + '/' + file;
}

}  // namespace analogy
