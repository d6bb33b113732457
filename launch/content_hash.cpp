// Hashing a file's content with XXH3-64, a block at a time.
#include "content_hash.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "file_descriptor.hpp"

namespace contour::launch {

namespace {

// Feeds a file to an XXH3 state in blocks of 256 KiB, so the memory needed does not grow with the
// file. hashRegularFile opens the path and passes the descriptor to hashOpenFile, which does the
// reading; a failed step gives an empty optional instead of a hash of part of the content.
struct HashStateDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

std::optional<std::uint64_t> hashOpenFile(int fd) {
    const std::unique_ptr<XXH3_state_t, HashStateDeleter> state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return std::nullopt;
    std::vector<unsigned char> block(kBlock);
    off_t offset = 0;
    for (;;) {
        // Positioned reads: the descriptor's own offset is left alone.
        const ssize_t got = ::pread(fd, block.data(), block.size(), offset);
        // An interrupted read is repeated at the same offset, which moves on only by bytes already
        // hashed.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        if (XXH3_64bits_update(state.get(), block.data(), static_cast<std::size_t>(got)) != XXH_OK)
            return std::nullopt;
        offset += got;
    }
    return XXH3_64bits_digest(state.get());
}

std::optional<std::uint64_t> hashRegularFile(const std::filesystem::path& path) {
    const posix::ReadableFile file = posix::openRegularFile(path.string());
    if (!file.opened()) return std::nullopt;
    return hashOpenFile(file.file.get());
}

}  // namespace contour::launch
