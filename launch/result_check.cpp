// Recording the files under the result names, opening a name as it stands,
// and checking a result BMP through its descriptor.
#include "result_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace contour::launch {

namespace fs = std::filesystem;

namespace {

// BITMAPFILEHEADER (14 bytes) and BITMAPINFOHEADER (40 bytes).
constexpr std::size_t kBmpHeaderBytes = 54;

// `index` is not checked here; it must be below program.results.size().
fs::path resultPath(const fs::path& workdir, const protocol::ProgramInfo& program,
                    std::size_t index) {
    return workdir / program.resultFolder / program.results[index].image;
}

std::optional<FileIdentity> identityOf(const fs::path& file) {
    struct stat info {};
    // lstat describes the name itself, so a link standing there is recorded as the link and not as
    // its target.
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::uint32_t little32(const unsigned char* bytes) {
    // The top byte is widened to unsigned before the shift, as a value of 128 or more would
    // otherwise reach the sign bit of int. Bytes 46 00 01 00 (hex) give 65536 + 70 = 65606.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t little16(const unsigned char* bytes) { return bytes[0] | bytes[1] << 8; }

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

CheckedFile refused(CheckedFile file, FileProblem problem, std::string reason) {
    // Dropping the descriptor together with setting `problem` means a refused file can't be read
    // by mistake; `status` keeps what fstat said, if it ran.
    file.file.reset();
    file.problem = problem;
    file.refusal = std::move(reason);
    return file;
}

CheckedFile refusedOpen(int error) {
    CheckedFile file;
    // ENOTDIR means that a parent in the path is not a directory, so nothing can stand under the
    // name.
    if (error == ENOENT || error == ENOTDIR) return refused(std::move(file), FileProblem::Missing, "it is not there");
    // O_NOFOLLOW reports a link as ELOOP; nothing else does for the last
    // component of a name.
    if (error == ELOOP) return refused(std::move(file), FileProblem::NotRegular, "it is a symbolic link");
    // Other failures, such as a lack of permission, are also reported as NotRegular; only the text
    // tells them apart.
    return refused(std::move(file), FileProblem::NotRegular, std::strerror(error));
}

// Why the header of a result BMP cannot be taken, or nothing; fills `layout`.
std::optional<std::string> bmpHeaderRefusal(const unsigned char* header, std::uint64_t fileBytes,
                                            std::uint64_t maxPixels, BmpLayout& layout) {
    if (header[0] != 'B' || header[1] != 'M') return "it is not a BMP file";
    const std::uint64_t declared = little32(header + 2);
    // The header field has 32 bits, so a file of 4 GiB or more never matches and is refused.
    if (declared != fileBytes)
        return "its header declares " + std::to_string(declared) + " bytes, but it holds " +
               std::to_string(fileBytes);
    // These are the info header's size, the plane count, the bits per pixel and the compression,
    // at their fixed offsets in the file.
    if (little32(header + 14) < 40 || little16(header + 26) != 1 || little16(header + 28) != 24 ||
        little32(header + 30) != 0)
        return "it is not a 24-bit uncompressed BMP, as the programs write";
    const auto width = static_cast<std::int32_t>(little32(header + 18));
    // Read as signed because a negative height marks rows stored from the top down.
    const auto height = static_cast<std::int32_t>(little32(header + 22));
    // INT32_MIN has no positive counterpart; no BMP of that height exists.
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
        return "its header declares no pixels";
    layout.width = width;
    // The negation cannot overflow, as INT32_MIN was refused above.
    layout.height = height < 0 ? -height : height;
    layout.bottomUp = height > 0;
    // For a 2 x 2 image with offset 54, the stride is 8, so the pixels end at 54 + 8 * 2 = 70; a
    // file of 70 bytes passes the test below and one of 69 does not.
    layout.pixelOffset = little32(header + 10);
    const std::uint64_t pixels = static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
    const std::string size = std::to_string(layout.width) + " x " + std::to_string(layout.height);
    // Both factors are below 2^31 and the stride below 2^33: no product here
    // reaches 2^64.
    if (layout.pixelOffset < kBmpHeaderBytes ||
        layout.pixelOffset + layout.rowStride() * static_cast<std::uint64_t>(layout.height) > fileBytes)
        return "its header declares " + size + " pixels, more than its " + std::to_string(fileBytes) +
               " bytes hold";
    // Tested separately from the length, so a file that really holds its pixels can still be too
    // large for the caller. kAnyPixelCount never triggers it.
    if (pixels > maxPixels)
        return "its header declares " + size + " pixels, more than the limit of " +
               std::to_string(maxPixels);
    return std::nullopt;
}

}  // namespace

std::uint64_t BmpLayout::rowStride() const {
    // Rounds the row's bytes up to a multiple of four: width 5 gives 15, then 18 / 4 = 4, so 16;
    // width 4 gives 12, which stays 12.
    return (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
}

CheckedFile openPlainFile(const fs::path& path) {
    // Non-blocking and without following a link: whatever stands under the
    // name, opening it can neither hang nor lead elsewhere.
    posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return refusedOpen(errno);
    CheckedFile file;
    file.file = std::move(fd);
    // Asking the descriptor and not the name ensures that the file examined is the one later read,
    // even if the name is replaced meanwhile.
    if (::fstat(file.file.get(), &file.status) != 0)
        return refused(std::move(file), FileProblem::NotRegular, std::strerror(errno));
    if (!S_ISREG(file.status.st_mode))
        return refused(std::move(file), FileProblem::NotRegular, "it is " + kindOf(file.status.st_mode));
    return file;
}

CheckedFile openWholeBmp(const fs::path& path, std::uint64_t maxPixels) {
    CheckedFile file = openPlainFile(path);
    if (!file.opened()) return file;
    std::array<unsigned char, kBmpHeaderBytes> header{};
    // The length is tested first, so a file under 54 bytes is refused without a read, and
    // bmpHeaderRefusal can index the whole header freely.
    if (file.bytes() < header.size() || !posix::readAllAt(file.file.get(), header.data(), header.size(), 0))
        return refused(std::move(file), FileProblem::NotWhole, "it is too short for a BMP header");
    // file.bmp is filled before the last checks, so a refused file may carry a layout; it is
    // meaningful only when opened() is true.
    if (auto refusal = bmpHeaderRefusal(header.data(), file.bytes(), maxPixels, file.bmp))
        return refused(std::move(file), FileProblem::NotWhole, std::move(*refusal));
    return file;
}

bool isWholeBmp(const fs::path& file, FileIdentity* identity) {
    const CheckedFile checked = openWholeBmp(file, kAnyPixelCount);
    if (!checked.opened()) return false;
    // The identity comes from the descriptor that was checked, so it belongs to the very file
    // found whole. It is left untouched on failure.
    if (identity != nullptr) *identity = checked.identity();
    return true;
}

ResultBaseline ResultBaseline::record(const fs::path& workdir, const protocol::ProgramInfo& program) {
    ResultBaseline baseline;
    // An entry is stored for each result, empty when nothing stood there, so that positions in
    // before_ match result indexes.
    for (std::size_t k = 0; k < program.results.size(); ++k)
        baseline.before_.push_back(identityOf(resultPath(workdir, program, k)));
    return baseline;
}

bool ResultBaseline::counts(const fs::path& workdir, const protocol::ProgramInfo& program,
                            std::size_t index) const {
    FileIdentity now;
    if (!isWholeBmp(resultPath(workdir, program, index), &now)) return false;
    // A whole file counts if its name was empty before or held another inode: 100 before and 200
    // now counts, 100 both times does not, even if the file was rewritten in place. With a
    // default-constructed baseline, any whole file counts.
    return index >= before_.size() || !before_[index] || *before_[index] != now;
}

}  // namespace contour::launch
