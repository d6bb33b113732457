// Writing a result under a temporary name, and clearing the ones that a
// killed run left.
#include "temporary_result.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>

namespace analogy {

using posix::FileDescriptor;
using posix::writeAll;

namespace {

constexpr std::string_view kTemporarySuffix = ".part";

// Tries before giving up on finding a free name: only files of a dead
// process that had this process's id can be in the way.
constexpr int kNameAttempts = 100;

std::atomic<unsigned> nextSerial{0};

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fileOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Consumes a decimal number, as std::to_string writes it (no sign, no
// leading zero), from the front of `text`.
std::optional<long long> takeNumber(std::string_view& text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const auto digits = static_cast<std::size_t>(end - text.data());
    if (error != std::errc() || digits == 0 || text.front() == '-' ||
        (text.front() == '0' && digits > 1))
        return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

bool writerStillRuns(pid_t writer) {
    if (writer == ::getpid()) return true;  // an earlier run in this very process
    return ::kill(writer, 0) == 0 || errno == EPERM;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `path` when it is a regular file that no one holds locked and whose
// writer has ended. The lock is taken first: a live writer holds it from just
// after creating the file until the file is complete, and the writer's
// process id covers the moments around that.
void removeIfAbandoned(const std::string& path, pid_t writer) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
    if (writerStillRuns(writer)) return;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !sameFile(named, opened)) return;
    ::unlink(path.c_str());
}

}  // namespace

std::string temporaryResultName(const std::string& file, pid_t writer, unsigned serial) {
    return "." + file + "." + std::to_string(writer) + "-" + std::to_string(serial) +
           std::string(kTemporarySuffix);
}

std::optional<pid_t> writerOfTemporaryResult(std::string_view name, const std::string& file) {
    if (name.size() < file.size() + 2 || name[0] != '.' ||
        name.substr(1, file.size()) != file || name[file.size() + 1] != '.')
        return std::nullopt;
    name.remove_prefix(file.size() + 2);
    const auto writer = takeNumber(name);
    if (!writer || *writer <= 0 || *writer > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    if (name.empty() || name.front() != '-') return std::nullopt;
    name.remove_prefix(1);
    if (!takeNumber(name) || name != kTemporarySuffix) return std::nullopt;
    return static_cast<pid_t>(*writer);
}

TemporaryResult::TemporaryResult(std::string finalPath) : finalPath_(std::move(finalPath)) {
    const std::string folder = folderOf(finalPath_), file = fileOf(finalPath_);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate =
            folder + temporaryResultName(file, ::getpid(), nextSerial.fetch_add(1));
        if (createUnder(candidate)) return;
        if (errno != EEXIST) return;
    }
}

bool TemporaryResult::createUnder(const std::string& temporaryPath) {
    // Registered first: a signal between the creation and the registration
    // would otherwise leave the file behind.
    registration_.emplace(temporaryPath);
    if (!registration_->registered()) {
        registration_.reset();
        return false;
    }
    FileDescriptor file(::open(temporaryPath.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) {
        const int reason = errno;
        registration_.reset();
        errno = reason;
        return false;
    }
    if (!registration_->stillOwned()) {
        // A termination signal came while the file was created, and its
        // handler may have looked before the file was there.
        ::unlink(temporaryPath.c_str());
        errno = EINTR;
        return false;
    }
    // Without a lock (a file system that has none) the process id in the
    // name still keeps other runs from removing the file.
    ::flock(file.get(), LOCK_EX | LOCK_NB);
    path_ = temporaryPath;
    file_ = std::move(file);
    return true;
}

TemporaryResult::~TemporaryResult() { discard(); }

bool TemporaryResult::write(const unsigned char* bytes, std::size_t count) {
    return writeAll(file_, bytes, count);
}

bool TemporaryResult::writeAt(const unsigned char* bytes, std::size_t count,
                              std::uint64_t offset) {
    return writeAllAt(file_, bytes, count, offset);
}

bool TemporaryResult::commit() {
    if (file_.close() && ::rename(path_.c_str(), finalPath_.c_str()) == 0) {
        path_.clear();
        registration_.reset();
        return true;
    }
    discard();
    return false;
}

void TemporaryResult::discard() {
    const int reason = errno;
    file_.close();
    // Removed before it is forgotten: a signal in between finds it registered.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    registration_.reset();
    errno = reason;
}

void removeAbandonedTemporaryResults(const std::string& folder,
                                     const std::vector<std::string>& files) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        for (const std::string& file : files)
            if (const auto writer = writerOfTemporaryResult(name, file))
                removeIfAbandoned(folder + "/" + name, *writer);
    }
}

}  // namespace analogy
