// When a result counts as this run's, and the one way a result (or any file
// the front ends hand on) is opened. A marker alone proves nothing: an
// earlier run's image may still stand under the result's name, a save may have
// failed, or something else may hold the name. So before a run the front end
// records which file stands under each result name, and a result counts only
// when its marker has appeared and its name holds a regular file that was not
// there before the run (the programs rename each finished image into place)
// and that is whole (as long as its header says, and laid out as the
// programs write it).
//
// Whatever stands under a name may have been put there by someone else: a
// link to a file elsewhere, a FIFO that blocks whoever opens it, a small file
// whose header claims a huge image. So a name is opened once, without
// following a link and without waiting, checked through the descriptor, and
// then read only through that descriptor.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "file_descriptor.hpp"
#include "handoff_protocol.hpp"

namespace contour::launch {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Why a name was not opened: nothing stands under it; something that is not
// a regular file does (a link, a FIFO, a directory, a device); or a regular
// file that is not what it claims to be.
enum class FileProblem { None, Missing, NotRegular, NotWhole };

// Where the pixels of a result BMP are: 24 bits per pixel, uncompressed, each
// row padded to four bytes, stored from the bottom row up or (a negative
// height) from the top down.
struct BmpLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows, positive
    bool bottomUp = true;
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowStride() const;
};

// A file opened by name for reading: its descriptor and what fstat said of
// it when it was opened, or, when `problem` is set, why it was not.
struct CheckedFile {
    posix::FileDescriptor file;
    struct stat status {};
    BmpLayout bmp;  // set by openWholeBmp
    FileProblem problem = FileProblem::None;
    std::string refusal;  // the reason in words, e.g. "it is a symbolic link"

    bool opened() const { return problem == FileProblem::None && file.valid(); }
    std::uint64_t bytes() const { return static_cast<std::uint64_t>(status.st_size); }
    FileIdentity identity() const { return {status.st_dev, status.st_ino}; }
};

// Opens `file` for reading without following a link and without waiting
// (O_NOFOLLOW, O_NONBLOCK), and keeps it only when fstat says it is a
// regular file.
CheckedFile openPlainFile(const std::filesystem::path& file);

// No pixel limit beyond what the file's length allows.
inline constexpr std::uint64_t kAnyPixelCount = std::numeric_limits<std::uint64_t>::max();

// openPlainFile, then the BMP header read through the descriptor: the
// layout the programs write (see BmpLayout), a declared file size equal to
// the file's length, pixel rows that lie within that length, and at most
// `maxPixels` pixels. All of it in 64-bit arithmetic, so that no header value
// can overflow it.
CheckedFile openWholeBmp(const std::filesystem::path& file, std::uint64_t maxPixels);

// The files standing under a program's result names before a run.
class ResultBaseline {
public:
    ResultBaseline() = default;
    static ResultBaseline record(const std::filesystem::path& workdir,
                                 const protocol::ProgramInfo& program);

    // True when result `index` of the program is a file written since the
    // baseline was recorded, and whole.
    bool counts(const std::filesystem::path& workdir, const protocol::ProgramInfo& program,
                std::size_t index) const;

private:
    std::vector<std::optional<FileIdentity>> before_;
};

// True when openWholeBmp takes the file (with no pixel limit).
bool isWholeBmp(const std::filesystem::path& file, FileIdentity* identity = nullptr);

}  // namespace contour::launch
