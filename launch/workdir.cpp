// Working-directory preparation for a run.
#include "workdir.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "display_text.hpp"
#include "done_record.hpp"
#include "file_descriptor.hpp"

namespace contour::launch {

namespace fs = std::filesystem;

namespace {

// Callers whose cleanup could change errno save the code first and pass in the copy.
std::string reason(int error) { return std::strerror(error); }

// The longest path the system takes, without its terminating NUL.
constexpr std::size_t kPathLimit = PATH_MAX - 1;

// The programs take the first line of "src" and treat a CR before the line
// feed as part of the line end, so such paths would arrive changed.
bool fitsOneLine(const std::string& path) {
    // Only a trailing CR matters, because the hand-off puts a line feed straight after the path. A
    // CR further in is carried unchanged, and an empty path passes.
    return path.find('\n') == std::string::npos && (path.empty() || path.back() != '\r');
}

// Counts bytes below the working directory: the folder, one slash, the image name. A 7-byte folder
// and a 10-byte image name give 18. Without results it is 0.
std::size_t longestResultPath(const protocol::ProgramInfo& program) {
    std::size_t longest = 0;
    for (const auto& result : program.results)
        longest = std::max(longest, program.resultFolder.size() + 1 + result.image.size());
    return longest;
}

// Markers are empty files. A file of a marker's name that holds data is
// someone's file (it may even be the query image), so the run is refused
// before anything is deleted.
bool checkOldMarkers(const fs::path& workdir, const protocol::ProgramInfo& program,
                     std::string& error) {
    // Goes through every marker before removeOldMarkers unlinks the first, so a refusal over the
    // last one leaves the others in place.
    for (const auto& result : program.results) {
        const fs::path marker = workdir / result.marker;
        struct stat info {};
        // lstat looks at a link itself, not at its target. A name that cannot be looked up is
        // passed over as absent.
        if (::lstat(marker.c_str(), &info) != 0) continue;
        // unlink does not remove a directory, so it is refused here with advice instead of failing
        // halfway through the removal.
        if (S_ISDIR(info.st_mode)) {
            error = "refusing to start: " + quotedPath(marker) + " is a directory, where " +
                    program.executable + " creates a marker; move it away";
            return false;
        }
        if (!S_ISREG(info.st_mode) || info.st_size == 0) continue;
        error = "refusing to start: " + quotedPath(marker) +
                " holds data, so it is no marker of an earlier run; move it away";
        return false;
    }
    return true;
}

// Only what is there is removed: a read-only directory without old markers
// is no reason to refuse.
bool removeOldMarkers(const fs::path& workdir, const protocol::ProgramInfo& program,
                      std::string& error) {
    if (!checkOldMarkers(workdir, program, error)) return false;
    for (const auto& result : program.results) {
        const fs::path marker = workdir / result.marker;
        struct stat info {};
        if (::lstat(marker.c_str(), &info) != 0) continue;
        // ENOENT means the marker vanished after the lstat, which is the state wanted, so it
        // counts as removed.
        if (::unlink(marker.c_str()) == 0 || errno == ENOENT) continue;
        error =
            "cannot remove marker " + quotedPath(marker) + " of an earlier run: " + reason(errno);
        return false;
    }
    return true;
}

std::string refusalForExistingHandOff(const fs::path& handOff) {
    return "refusing to start: " + quotedPath(handOff) +
           " already exists (another run may be under way in this directory; remove the file "
           "if it is stale)";
}

// True for a regular file (not a link, never waited on) whose bytes are
// `expected`.
bool holdsExactly(const fs::path& file, const std::string& expected) {
    const posix::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // Comparing sizes first settles most mismatches without reading and bounds the buffer by the
    // expected text, however large the file is.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != expected.size())
        return false;
    std::string contents(expected.size(), '\0');
    std::size_t got = 0;
    while (got < contents.size()) {
        const ssize_t n = ::read(fd.get(), contents.data() + got, contents.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size fstat reported, so it shrank meanwhile and
        // cannot be a match.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return contents == expected;
}

// Creates the file, writes the path and a line feed, and closes it. Once the file has been
// created, each failure unlinks it again, so no partial request stays behind to be read or to
// block the next run.
std::optional<HandOffFile> writeHandOff(const fs::path& workdir, const fs::path& imageAbsolute,
                                        std::string& error) {
    HandOffFile handOff;
    handOff.path = workdir / protocol::kHandOffFile;
    handOff.contents = imageAbsolute.string() + "\n";
    // O_EXCL: never over an existing file, nor through a link.
    posix::FileDescriptor file(::open(handOff.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.valid()) {
        error = errno == EEXIST ? refusalForExistingHandOff(handOff.path)
                                : "cannot write " + quotedPath(handOff.path) + ": " + reason(errno);
        return std::nullopt;
    }
    struct stat info {};
    // fstat goes through the open descriptor, so the identity belongs to the file just created,
    // even if the name is given to another file later.
    if (::fstat(file.get(), &info) != 0 || !posix::writeAll(file, reinterpret_cast<const unsigned char*>(handOff.contents.data()),
                        handOff.contents.size())) {
        // Saved before the unlink, which may overwrite errno and so hide the real cause.
        const int writeError = errno;
        ::unlink(handOff.path.c_str());
        error = "cannot write " + quotedPath(handOff.path) + ": " + reason(writeError);
        return std::nullopt;
    }
    handOff.identity = {info.st_dev, info.st_ino};
    // Ownership of the descriptor ends with the close attempt, whatever it returned.
    if (::close(file.release()) != 0) {
        const int closeError = errno;
        ::unlink(handOff.path.c_str());
        error = "cannot write " + quotedPath(handOff.path) + ": " + reason(closeError);
        return std::nullopt;
    }
    return handOff;
}

}  // namespace

// Opening the image proves that it can be read, and fstat on that same descriptor proves that it
// is a regular file. Only then is its path worked out and checked.
std::optional<fs::path> checkQueryImage(const fs::path& image, std::string& error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const posix::FileDescriptor file(::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        error = "cannot read image " + quotedPath(image) + ": " + reason(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read image " + quotedPath(image) + ": not a regular file";
        return std::nullopt;
    }
    std::error_code ec;
    fs::path absolute = fs::canonical(image, ec);
    // canonical resolves links but can fail; absolute is the fallback and sets ec anew, so the
    // test below sees only the outcome of the last attempt.
    if (ec) absolute = fs::absolute(image, ec);
    if (ec) {
        error = "cannot hand over image " + quotedPath(image) + ": " + ec.message();
        return std::nullopt;
    }
    // Where PATH_MAX is 4096, a path of 4095 bytes passes and one of 4096 is refused.
    if (absolute.string().size() > kPathLimit) {
        error = "cannot hand over image " + quotedPath(image) + ": its absolute path is " +
                std::to_string(absolute.string().size()) +
                " bytes long, more than the system's limit of " + std::to_string(kPathLimit);
        return std::nullopt;
    }
    // Tests the absolute path, since a folder above the image may hold the line break even when
    // the name given does not.
    if (!fitsOneLine(absolute.string())) {
        error = "cannot hand over image " + quotedPath(image) +
                ": its path holds a line break, which the hand-off file cannot carry";
        return std::nullopt;
    }
    return absolute;
}

std::optional<fs::path> ensureWorkdir(const fs::path& workdir, const protocol::ProgramInfo& program,
                                      std::string& error) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(workdir, ec).lexically_normal();
    if (ec) {
        error = "cannot use working directory " + quotedPath(workdir) + ": " + ec.message();
        return std::nullopt;
    }
    // A 20-byte directory with a longest result path of 18 needs 20 + 1 + 18 = 39 bytes. This is
    // checked before anything is created, so a refusal leaves no new folders.
    const std::size_t needed = absolute.string().size() + 1 + longestResultPath(program);
    if (needed > kPathLimit) {
        error = "cannot use working directory " + quotedPath(workdir) +
                ": its results would need paths of " + std::to_string(needed) +
                " bytes, more than the system's limit of " + std::to_string(kPathLimit);
        return std::nullopt;
    }
    fs::create_directories(absolute, ec);
    // What counts is that a directory is there now, whether it was just made or existed before.
    if (fs::is_directory(absolute, ec)) return absolute;
    // Looking up an existing file of another type succeeds and leaves ec clear, so the reason is
    // supplied here.
    if (!ec && fs::exists(absolute)) ec = std::make_error_code(std::errc::not_a_directory);
    error = "cannot use working directory " + quotedPath(workdir) + ": " +
            (ec ? ec.message() : std::string("not a directory"));
    return std::nullopt;
}

// The order matters: an existing hand-off is settled first, then old markers go, the baseline is
// recorded, the done record is withdrawn, and the new hand-off is written last. A reader that
// finds the new file therefore finds no earlier markers beside it.
std::optional<PreparedRun> prepareRun(const WorkdirLock& lock, const protocol::ProgramInfo& program,
                                      const fs::path& imageAbsolute, std::string& error) {
    const fs::path& workdir = lock.directory();
    const fs::path handOffPath = workdir / protocol::kHandOffFile;
    bool tookOver = false;
    struct stat info {};
    // With lstat even a dangling link counts as present; holdsExactly then rejects it, and the run
    // is refused.
    if (::lstat(handOffPath.c_str(), &info) == 0) {
        if (!holdsExactly(handOffPath, imageAbsolute.string() + "\n") ||
            ::unlink(handOffPath.c_str()) != 0) {
            error = refusalForExistingHandOff(handOffPath);
            return std::nullopt;
        }
        tookOver = true;
    }
    if (!removeOldMarkers(workdir, program, error)) return std::nullopt;
    ResultBaseline baseline = ResultBaseline::record(workdir, program);
    // The results are about to change: a record that they are done goes
    // first, whatever becomes of the run.
    if (!withdrawDoneRecord(workdir, program, error)) return std::nullopt;
    auto handOff = writeHandOff(workdir, imageAbsolute, error);
    if (!handOff) return std::nullopt;
    return PreparedRun{std::move(*handOff), std::move(baseline), tookOver};
}

bool withdrawHandOff(const HandOffFile& handOff) {
    struct stat info {};
    if (::lstat(handOff.path.c_str(), &info) != 0) return false;
    // Device and inode must both match, so a file that someone else has since put under the same
    // name is left alone.
    if (FileIdentity{info.st_dev, info.st_ino} != handOff.identity) return false;
    return ::unlink(handOff.path.c_str()) == 0;
}

}  // namespace contour::launch
