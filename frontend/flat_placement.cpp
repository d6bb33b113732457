// Placing a result in the flat folder; see flat_placement.hpp.
#include "flat_placement.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "display_text.hpp"

namespace contour::frontend {

namespace fs = std::filesystem;

namespace {

// Renames without replacing: the kernel's RENAME_NOREPLACE where the file
// system has it, else a hard link (which never replaces either) and the
// old name removed. Sets errno to EEXIST when something stands at `to`.
bool renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::optional<fs::path> placeFlatResult(const launch::DoneRecord& record, std::size_t index, const fs::path& file,
                                        std::string& error) {
    const std::string name = keptFile(record, index);
    const fs::path target = record.flatDir / name;
    bool placed = renameWithoutReplacing(file, target);
    if (!placed && errno == EEXIST) {
        if (!isPlacedResult(record, name)) {
            error = launch::quotedPath(target) +
                    " is already there and is not this image's own earlier result: not replaced; the "
                    "result stays in " +
                    launch::quotedPath(file);
            return std::nullopt;
        }
        // This image's own result of an earlier run: replaced in one step.
        placed = ::rename(file.c_str(), target.c_str()) == 0;
    }
    if (!placed) {
        error = "cannot move " + launch::quotedPath(file) + " to " + launch::quotedPath(target) + ": " +
                std::strerror(errno);
        return std::nullopt;
    }
    // Without the note the file is still the result; a later run would only
    // refuse to replace it.
    notePlacedResult(record, name);
    return target;
}

}  // namespace contour::frontend
