// Taking a working directory's lock, and naming its holder when refused.
#include "workdir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "display_text.hpp"

namespace contour::launch {

namespace fs = std::filesystem;

namespace {

// "08:01:1234" (major and minor in hex, then the inode) as /proc/locks
// writes the file a lock is on.
bool sameFile(const std::string& field, const struct stat& info) {
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(field.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) return false;
    // st_dev packs both device numbers into one value, so it is split before comparing. The field
    // "fd:10:77" stands for major 253, minor 16, inode 77.
    return major == ::major(info.st_dev) && minor == ::minor(info.st_dev) &&
           inode == static_cast<unsigned long long>(info.st_ino);
}

// Returns the first usable holder of an flock on this file. If the table cannot be opened, the
// loop ends at once and the result is empty.
std::optional<long> flockHolderPid(const struct stat& info) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        // "1: FLOCK ADVISORY WRITE 4242 08:01:1234 0 EOF"; waiters carry a "->".
        if (fields.size() < 6 || fields[1] != "FLOCK") continue;
        if (!sameFile(fields[5], info)) continue;
        // stol throws on text that is no number or is out of range; such a line is passed over, as
        // is a pid of zero or less, and the search goes on.
        try {
            const long pid = std::stol(fields[4]);
            if (pid > 0) return pid;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// The first two words of a process's command line, the first without its
// folder: "contour view".
std::string commandOf(long pid) {
    // The arguments in cmdline are separated by NUL bytes. If the process has ended meanwhile, no
    // word is read and the result is empty.
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; words.size() < 2 && std::getline(file, word, '\0');) words.push_back(word);
    if (words.empty()) return "";
    std::string text = fs::path(words[0]).filename().string();
    // An option is left out: "/usr/bin/contour view" becomes "contour view", while "contour
    // --help" becomes "contour".
    if (words.size() > 1 && !words[1].empty() && words[1][0] != '-') text += " " + words[1];
    return text;
}

}  // namespace

std::optional<std::string> lockHolder(const fs::path& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) return std::nullopt;
    const auto pid = flockHolderPid(info);
    if (!pid) return std::nullopt;
    const std::string command = commandOf(*pid);
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    std::string text = "process";
    // With no command known, the text reads "process (pid 4242)".
    if (!command.empty()) {
        text = "'";
        text += displayPath(command);
        text += "'";
    }
    return text + " (pid " + std::to_string(*pid) + ")";
}

// The flock belongs to the open directory, so the descriptor moves into the returned object and
// the lock lasts as long as that stays open. O_CLOEXEC keeps a program started by exec from
// inheriting it.
std::optional<WorkdirLock> WorkdirLock::take(const fs::path& workdir, std::string& error) {
    posix::FileDescriptor dir(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        error = "cannot use working directory " + quotedPath(workdir) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    int rc = 0;
    while ((rc = ::flock(dir.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return WorkdirLock(std::move(dir), workdir);
    // EWOULDBLOCK alone means that the lock is held elsewhere; other errors are reported as they
    // are.
    if (errno != EWOULDBLOCK) {
        error = "cannot lock working directory " + quotedPath(workdir) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Looked up only after the refusal, so the holder may already be gone; the general wording
    // then stands in.
    const auto holder = lockHolder(workdir);
    error = "refusing to start: working directory " + quotedPath(workdir) + " is in use by " +
            holder.value_or("another contour run or viewer");
    return std::nullopt;
}

}  // namespace contour::launch
