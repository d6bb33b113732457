// Reading "src", creating the result folder and creating marker files.
#include "query_handoff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace analogy {

std::string firstLineOfHandOff(const std::string& contents) {
    const auto lineFeed = contents.find('\n');
    if (lineFeed == std::string::npos) return contents;
    std::size_t end = lineFeed;
    if (end > 0 && contents[end - 1] == '\r') --end;
    return contents.substr(0, end);
}

HandOff readQueryPath() {
    // POSIX calls rather than a stream: a "src" that opens but cannot be read
    // (a directory, a failing device) must count as unreadable, not as empty.
    HandOff handOff;
    const int chemain = ::open(kHandOffFile, O_RDONLY | O_CLOEXEC);
    if (chemain < 0) {
        handOff.status = errno == ENOENT ? HandOffStatus::Missing : HandOffStatus::Unreadable;
        handOff.error = errno;
        return handOff;
    }

    std::string contents;
    char chunk[4096];
    int readError = 0;
    while (contents.find('\n') == std::string::npos) {
        const ssize_t got = ::read(chemain, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readError = errno;
        if (got <= 0) break;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(chemain);
    if (readError != 0) {
        handOff.status = HandOffStatus::Unreadable;
        handOff.error = readError;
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
    std::ofstream sync_o(name, std::ios::out | std::ios::trunc);
    if (!sync_o.is_open()) return false;
    sync_o.close();
    return !sync_o.fail();
}

std::string resultPath(const std::string& folder, const std::string& file) {
    return folder + '/' + file;
}

}  // namespace analogy
