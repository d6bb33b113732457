// Counting the scans of a JPEG file without decoding it, so that a file of
// absurdly many scans can be refused before cv::imread spends hours on it.
#pragma once

#include <optional>
#include <string>

namespace analogy {

// The number of start-of-scan segments in the JPEG file at `path`, counted
// by walking its markers, but never past `limit` + 1: counting stops as soon
// as the file is known to have too many. Nothing when the file cannot be
// opened.
std::optional<int> countJpegScans(const std::string& path, int limit);

// Why the JPEG file at `path` is refused for its number of scans, or nothing
// when it has at most kMaxJpegScans.
std::optional<std::string> jpegScanRefusal(const std::string& path);

// The message for a file found to have more scans than allowed.
std::string tooManyScansMessage();

}  // namespace analogy
