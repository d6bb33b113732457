// Paths as they appear in messages and result lines. Every message and every
// result line is one line, so a path holding a line break or another control
// character is shown with that character escaped (\n, \r, \t, \xNN).
#pragma once

#include <filesystem>
#include <string>

namespace contour::launch {

std::string displayPath(const std::filesystem::path& path);

// The path between single quotes, escaped as above.
std::string quotedPath(const std::filesystem::path& path);

}  // namespace contour::launch
