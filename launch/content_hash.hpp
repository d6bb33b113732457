// The content hash of a file (XXH3, 64 bits): what proves that an image is
// the one whose results a working directory holds, even when its times have
// changed (a copy, a restore, `touch`). Read through an open descriptor, so
// that the bytes hashed are those of one file whatever its name comes to
// name meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace contour::launch {

// The hash of the file behind `fd` from its start to its end; nothing when
// a read fails.
std::optional<std::uint64_t> hashOpenFile(int fd);

// The hash of the regular file at `path` (links followed); nothing when it
// is no regular file or cannot be read. Never waits on a FIFO or a device.
std::optional<std::uint64_t> hashRegularFile(const std::filesystem::path& path);

}  // namespace contour::launch
