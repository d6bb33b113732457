// Whole-or-nothing file writes through a temporary file and a rename.
#include "atomic_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_descriptor.hpp"

namespace contour::launch {

bool writeFileAtomically(const std::filesystem::path& destination,
                         std::span<const unsigned char> bytes) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    std::string name = ".";
    name += destination.filename().string();
    name += ".XXXXXX";
    std::string temporary = (destination.parent_path() / name).string();
    posix::FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) return false;
    // mkstemp makes the file private; a result is as readable as any other.
    bool written = ::fchmod(file.get(), 0644) == 0 && posix::writeAll(file, bytes.data(), bytes.size());
    // Ownership of the descriptor ends with the close attempt, whatever it returned.
    written = ::close(file.release()) == 0 && written;
    if (written && ::rename(temporary.c_str(), destination.c_str()) == 0) return true;
    const int reason = errno;
    ::unlink(temporary.c_str());
    errno = reason;
    return false;
}

}  // namespace contour::launch
