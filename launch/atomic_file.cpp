// Whole-or-nothing file writes through a temporary file and a rename.
#include "atomic_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace contour::launch {

AtomicFile::AtomicFile(const std::filesystem::path& destination) : destination_(destination) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    std::string name = ".";
    name += destination.filename().string();
    name += ".XXXXXX";
    temporary_ = (destination.parent_path() / name).string();
    file_ = posix::FileDescriptor(::mkostemp(temporary_.data(), O_CLOEXEC));
    if (!file_.valid()) return;
    // mkstemp makes the file private; a result is as readable as any other.
    if (::fchmod(file_.get(), 0644) != 0) discard();
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (!file_.valid()) return;
    const int reason = errno;
    file_.reset();
    ::unlink(temporary_.c_str());
    errno = reason;
}

bool AtomicFile::write(std::span<const unsigned char> bytes) {
    return file_.valid() && posix::writeAll(file_, bytes.data(), bytes.size());
}

bool AtomicFile::commit() {
    if (!file_.valid()) return false;
    // Ownership of the descriptor ends with the close attempt, whatever it returned.
    bool closed = ::close(file_.release()) == 0;
    if (closed && ::rename(temporary_.c_str(), destination_.c_str()) == 0) return true;
    const int reason = errno;
    ::unlink(temporary_.c_str());
    errno = reason;
    return false;
}

bool writeFileAtomically(const std::filesystem::path& destination,
                         std::span<const unsigned char> bytes) {
    AtomicFile file(destination);
    return file.write(bytes) && file.commit();
}

}  // namespace contour::launch
