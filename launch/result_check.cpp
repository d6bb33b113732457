// Recording the files under the result names, and checking a result.
#include "result_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "file_descriptor.hpp"

namespace contour::launch {

namespace fs = std::filesystem;

namespace {

fs::path resultPath(const fs::path& workdir, const protocol::ProgramInfo& program,
                    std::size_t index) {
    return workdir / program.resultFolder / program.results[index].image;
}

std::optional<FileIdentity> identityOf(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

bool readAll(int fd, unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, bytes, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool isWholeBmp(const fs::path& file, FileIdentity* identity) {
    // Non-blocking and without following a link: whatever stands under the
    // name, looking at it can neither hang nor lead elsewhere.
    const posix::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (identity != nullptr) *identity = FileIdentity{info.st_dev, info.st_ino};
    std::array<unsigned char, 6> header{};
    if (!readAll(fd.get(), header.data(), header.size())) return false;
    if (header[0] != 'B' || header[1] != 'M') return false;
    const std::uint32_t declared = header[2] | header[3] << 8 | header[4] << 16 |
                                   static_cast<std::uint32_t>(header[5]) << 24;
    return static_cast<std::uint64_t>(info.st_size) == declared;
}

ResultBaseline ResultBaseline::record(const fs::path& workdir, const protocol::ProgramInfo& program) {
    ResultBaseline baseline;
    for (std::size_t k = 0; k < program.results.size(); ++k)
        baseline.before_.push_back(identityOf(resultPath(workdir, program, k)));
    return baseline;
}

bool ResultBaseline::counts(const fs::path& workdir, const protocol::ProgramInfo& program,
                            std::size_t index) const {
    FileIdentity now;
    if (!isWholeBmp(resultPath(workdir, program, index), &now)) return false;
    return index >= before_.size() || !before_[index] || *before_[index] != now;
}

}  // namespace contour::launch
