// Writing and checking the done manifest.
#include "done_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "atomic_file.hpp"
#include "file_descriptor.hpp"
#include "result_check.hpp"

namespace contour::frontend {

namespace fs = std::filesystem;

namespace {

// Records a finished image as a text manifest and later decides from it whether the image can be
// skipped. Writing and checking both build the text with manifestText, so a change to its layout
// makes existing manifests mismatch and their images count as not done. A record's `program` must
// be set, since it is used without a null check.
constexpr std::size_t kLargestManifest = 64 * 1024;

bool isKept(const DoneRecord& record, const protocol::ResultFile& result) {
    return record.only.empty() || record.only.count(result.number) > 0;
}

// The manifest this run would write, or nothing when the image cannot be
// looked at.
std::optional<std::string> manifestText(const DoneRecord& record) {
    std::error_code error;
    // The canonical path makes the same image reached through a link or a relative path give the
    // same text.
    const fs::path image = fs::canonical(record.image, error);
    struct stat info {};
    if (error || ::stat(image.c_str(), &info) != 0) return std::nullopt;
    char modified[64];
    // Nanoseconds are padded to nine digits, so 5 ns after second 12 reads "12.000000005" and
    // cannot be confused with 12.5.
    std::snprintf(modified, sizeof modified, "%lld.%09ld", static_cast<long long>(info.st_mtim.tv_sec),
                  static_cast<long>(info.st_mtim.tv_nsec));
    std::string text = "contour done 1\n";
    text += "program " + record.program->command + "\n";
    text += "image " + image.string() + "\n";
    text += "size " + std::to_string(info.st_size) + "\n";
    text += "modified " + std::string(modified) + "\n";
    text += "format " + std::string(formatName(record.format)) + "\n";
    std::string only;
    // The set iterates in ascending order, so results asked for as 3,1 or 1,3 both give "1,3".
    for (const int number : record.only) {
        if (!only.empty()) only += ',';
        only += std::to_string(number);
    }
    text += "only " + (only.empty() ? std::string("all") : only) + "\n";
    for (const auto& file : keptFiles(record)) text += "file " + file + "\n";
    return text;
}

std::optional<std::string> readSmallRegularFile(const fs::path& file) {
    // O_NONBLOCK keeps a FIFO of this name from hanging the open, and O_NOFOLLOW refuses a
    // symbolic link. Type and size are then taken from the open descriptor, so they describe the
    // very file that is read.
    const posix::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kLargestManifest)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the file became shorter after fstat; it then counts as unreadable.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return text;
}

// A BMP is checked for being whole; for other formats a non-empty regular file is enough. lstat
// makes a symbolic link in a result's place count as missing.
bool isKeptFileThere(const DoneRecord& record, const std::string& file) {
    const fs::path path = record.workdir / file;
    if (record.format == ResultFormat::Bmp) return launch::isWholeBmp(path);
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

std::string doneManifestName(const protocol::ProgramInfo& program) {
    return "contour-" + program.command + ".done";
}

// The order follows the program's result list, which keeps the manifest text the same from run to
// run. Names carry the extension of the final format, not of the BMP first written.
std::vector<std::string> keptFiles(const DoneRecord& record) {
    std::vector<std::string> files;
    for (const auto& result : record.program->results) {
        if (!isKept(record, result)) continue;
        fs::path file = fs::path(record.program->resultFolder) / result.image;
        files.push_back(convertedPath(file, record.format).string());
    }
    return files;
}

bool writeDoneManifest(const DoneRecord& record) {
    const auto text = manifestText(record);
    if (!text) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text->data());
    return launch::writeFileAtomically(record.workdir / doneManifestName(*record.program),
                               {bytes, text->size()});
}

// Comparing the whole text catches a changed image, format or selection at once. The kept files
// are looked at only after that, since a matching manifest does not show that they still exist.
bool isAlreadyDone(const DoneRecord& record) {
    const auto expected = manifestText(record);
    const auto stored = readSmallRegularFile(record.workdir / doneManifestName(*record.program));
    if (!expected || !stored || *expected != *stored) return false;
    for (const auto& file : keptFiles(record))
        if (!isKeptFileThere(record, file)) return false;
    return true;
}

}  // namespace contour::frontend
