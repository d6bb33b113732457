// Writing a file whole or not at all: the bytes go into a temporary file
// created exclusively beside the destination (so nothing that stands there, a
// link least of all, is written through), and the temporary file is renamed
// over the destination only once every byte is written and the file closed.
// A reader sees the old file or the new one, never a part of one.
#pragma once

#include <filesystem>
#include <span>

namespace contour::launch {

// Returns false, with errno holding the reason, when the file could not be
// written; the destination is then as it was and no temporary file is left.
// The temporary name is "." + the destination's name + ".XXXXXX".
bool writeFileAtomically(const std::filesystem::path& destination,
                         std::span<const unsigned char> bytes);

}  // namespace contour::launch
