// Working-directory preparation for a run.
#include "handoff.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "display_text.hpp"
#include "fd.hpp"

namespace contour {

namespace fs = std::filesystem;

namespace {

// Checks a query image and prepares a working directory in which a program can be started on it.
// checkQueryImage supplies the absolute path that prepareWorkdir writes into the hand-off file,
// and withdrawHandOff later removes that file if it is still the same one. Failures are told
// through `error`. The directory lock passes to the caller with the prepared result.
std::string reason(int error) { return std::strerror(error); }

// The programs take the first line of "src" and treat a CR before the line
// feed as part of the line end, so such paths would arrive changed.
bool fitsOneLine(const std::string& path) {
    return path.find('\n') == std::string::npos && (path.empty() || path.back() != '\r');
}

// A write may take only part of the data, so the loop goes on from where it stopped and repeats
// calls interrupted by a signal.
bool writeAll(int fd, const std::string& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool ensureDirectory(const fs::path& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The directory test decides, not the result of create_directories, which is also false when
    // the directory already existed.
    if (fs::is_directory(dir)) return true;
    error = "cannot use working directory " + quotedPath(dir) + ": " +
            (ec ? ec.message() : std::string("not a directory"));
    return false;
}

// Markers are empty files. A file of a marker's name that holds data is
// someone's file (it may even be the query image), so the run is refused
// before anything is deleted.
bool checkOldMarkers(const fs::path& workdir, const ProgramInfo& program, std::string& error) {
    for (const auto& result : program.results) {
        const fs::path marker = workdir / result.marker;
        struct stat info {};
        // lstat looks at the name itself, so a symbolic link is not judged by the data of its
        // target. Missing and empty markers pass.
        if (::lstat(marker.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
            continue;
        error = "refusing to start: " + quotedPath(marker) +
                " holds data, so it is no marker of an earlier run; move it away";
        return false;
    }
    return true;
}

bool removeOldMarkers(const fs::path& workdir, const ProgramInfo& program, std::string& error) {
    // All markers are checked before the first is deleted, so a refusal leaves every one in place.
    if (!checkOldMarkers(workdir, program, error)) return false;
    for (const auto& result : program.results) {
        const fs::path marker = workdir / result.marker;
        // A marker that does not exist is as good as removed.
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

// The lock lasts as long as the returned descriptor stays open. LOCK_NB makes a second run fail at
// once instead of waiting, and O_CLOEXEC keeps programs started by exec from inheriting the
// descriptor and holding the lock on. An invalid Fd means failure, with `error` set.
Fd lockWorkdir(const fs::path& workdir, std::string& error) {
    Fd dir(::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        error = "cannot use working directory " + quotedPath(workdir) + ": " + reason(errno);
        return Fd();
    }
    int rc = 0;
    while ((rc = ::flock(dir.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return dir;
    error = errno == EWOULDBLOCK
                ? "refusing to start: another contour run is under way in " + quotedPath(workdir)
                : "cannot lock working directory " + quotedPath(workdir) + ": " + reason(errno);
    return Fd();
}

}  // namespace

std::optional<fs::path> checkQueryImage(const fs::path& image, std::string& error) {
    // Opening the file proves that it can be read, which its mode bits alone would not; the
    // descriptor is closed on return.
    const Fd file(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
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
    // If links cannot be resolved, the path is still made absolute, without resolving them.
    if (ec) absolute = fs::absolute(image);
    if (!fitsOneLine(absolute.string())) {
        error = "cannot hand over image " + quotedPath(image) +
                ": its path holds a line break, which the hand-off file cannot carry";
        return std::nullopt;
    }
    return absolute;
}

// The order matters: the lock comes first, then the look for an existing hand-off file, and only
// then are old markers deleted. Deleting earlier could take markers from a run still under way in
// this directory. Any failure returns nothing.
std::optional<PreparedWorkdir> prepareWorkdir(const fs::path& workdir, const ProgramInfo& program,
                                              const fs::path& imageAbsolute, std::string& error) {
    if (!ensureDirectory(workdir, error)) return std::nullopt;
    Fd lock = lockWorkdir(workdir, error);
    if (!lock.valid()) return std::nullopt;
    HandOffFile handOff;
    handOff.path = workdir / kHandOffName;
    // The line feed ends the first line, which is the part the programs read.
    handOff.contents = imageAbsolute.string() + "\n";

    struct stat info {};
    // lstat also finds a dangling symbolic link under this name, which counts as an existing
    // hand-off.
    if (::lstat(handOff.path.c_str(), &info) == 0) {
        error = refusalForExistingHandOff(handOff.path);
        return std::nullopt;
    }
    if (!removeOldMarkers(workdir, program, error)) return std::nullopt;

    // O_EXCL: a "src" that appeared since the check above is someone else's.
    Fd file(::open(handOff.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.valid()) {
        error = errno == EEXIST ? refusalForExistingHandOff(handOff.path)
                                : "cannot write " + quotedPath(handOff.path) + ": " + reason(errno);
        return std::nullopt;
    }
    if (::fstat(file.get(), &info) != 0 || !writeAll(file.get(), handOff.contents)) {
        // Saved first because unlink may overwrite errno, and the message must give the reason of
        // the failed write.
        const int writeError = errno;
        ::unlink(handOff.path.c_str());
        error = "cannot write " + quotedPath(handOff.path) + ": " + reason(writeError);
        return std::nullopt;
    }
    // Device and inode identify the file created here, so that withdrawHandOff can tell it from a
    // later one of the same name.
    handOff.device = info.st_dev;
    handOff.inode = info.st_ino;
    // Closing by hand shows write errors that some file systems report only at close.
    if (::close(file.get()) != 0) {
        // Ownership of the descriptor ends with the close attempt, whatever it returned.
        (void)file.release();
        ::unlink(handOff.path.c_str());
        error = "cannot write " + quotedPath(handOff.path) + ": " + reason(errno);
        return std::nullopt;
    }
    (void)file.release();
    return PreparedWorkdir{std::move(handOff), std::move(lock)};
}

// Returns true only when this call removed the file. If the name is gone, or now belongs to
// another file or a link, nothing is deleted and the result is false.
bool withdrawHandOff(const HandOffFile& handOff) {
    struct stat info {};
    if (::lstat(handOff.path.c_str(), &info) != 0) return false;
    if (info.st_dev != handOff.device || info.st_ino != handOff.inode) return false;
    return ::unlink(handOff.path.c_str()) == 0;
}

}  // namespace contour
