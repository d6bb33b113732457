// Telling a file's format by its first bytes, as OpenCV chooses a decoder:
// never by the file's name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace analogy {

enum class ImageFormat { Png, Jpeg, Other };

// The format that the signature at the start of `head` announces.
ImageFormat formatOfSignature(std::span<const std::uint8_t> head);

// The format of the file at `path` by its signature; Other when it cannot
// be read or is no regular file. The open does not wait, and a FIFO, a
// device or a socket is never read.
ImageFormat formatOfFile(const std::string& path);

// The format of the open file `descriptor` by its signature, read at its
// start (pread: the file position stays); Other when it cannot be read.
ImageFormat formatOfOpenFile(int descriptor);

}  // namespace analogy
