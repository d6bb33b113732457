// Writing a file whole or not at all: the bytes go into a temporary file
// created exclusively beside the destination (so nothing that stands there, a
// link least of all, is written through), and the temporary file is renamed
// over the destination only once every byte is written and the file closed.
// A reader sees the old file or the new one, never a part of one.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "file_descriptor.hpp"

namespace contour::launch {

// A file written piece by piece (an encoder's output as it comes) and put in
// place by commit(); dropped, with its temporary file removed, when it goes
// uncommitted (a failed write, an exception, an encoder that gave up).
class AtomicFile {
public:
    // Creates the temporary file; valid() is false, with errno holding the
    // reason, when it could not be created.
    explicit AtomicFile(const std::filesystem::path& destination);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool valid() const { return file_.valid(); }
    // Appends; false with errno set on failure.
    bool write(std::span<const unsigned char> bytes);
    // The temporary file's descriptor, for an encoder that must seek back
    // (TIFF patches its header last); -1 when not valid().
    int descriptor() const { return file_.get(); }
    // Closes and renames into place; false with errno set, and the temporary
    // file removed, when either fails.
    bool commit();

private:
    void discard();

    std::filesystem::path destination_;
    std::string temporary_;
    posix::FileDescriptor file_;
};

// Returns false, with errno holding the reason, when the file could not be
// written; the destination is then as it was and no temporary file is left.
// The temporary name is "." + the destination's name + ".XXXXXX".
bool writeFileAtomically(const std::filesystem::path& destination,
                         std::span<const unsigned char> bytes);

}  // namespace contour::launch
