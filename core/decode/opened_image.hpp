// A query image's file opened once and decoded whole by cv::imread: the
// route of the files that no row decoder takes. The file is checked to be a
// regular file and held open, and the decoder reads that very file through
// its /proc entry, whatever is put under the name meanwhile.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "file_descriptor.hpp"

namespace analogy {

// A query image's file, opened: the regular file at `path`, held open, and
// the name under which a decoder reads that very file (its /proc entry),
// whatever is put under `path` meanwhile.
struct OpenedImageFile {
    posix::ReadableFile file;
    std::string name;
};

// Nothing when `path` names no regular file that can be opened, or cannot
// name a file at all (empty, PATH_MAX bytes or more, a NUL byte inside).
std::optional<OpenedImageFile> openImageFile(const std::string& path);

// cv::imread(IMREAD_COLOR) of the opened file, the decoders' own messages on
// standard error kept quiet; empty on any failure of the file. Throws
// codecs::ModuleUnavailable when OpenCV's codecs cannot be loaded at all.
// For a JPEG file that decodes, `warning` (when given) receives the first
// line libjpeg printed, its first warning (e.g. "Premature end of JPEG
// file"), or nothing.
cv::Mat decodeColourImage(const OpenedImageFile& opened, std::string* warning = nullptr);

}  // namespace analogy
