// The name an upload had on the user's machine, kept beside the stored query
// so that the page can say which photograph the results are of, also after a
// restart. The name is words to show, never a path: it is cut to its last
// component, stripped of control characters and bounded in length, and it is
// only ever written into the one fixed file below and into JSON.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace contour::viewer {

// File, in the working directory, that holds the stored query's own name.
inline constexpr const char* kQueryNameFileName = "contour-view-query.name";

// Longest name kept, in bytes; a longer one is cut at a character boundary.
inline constexpr std::size_t kMaxUploadNameBytes = 200;

// `raw` as it may be shown: the part after the last '/' or '\', without
// control characters, at most kMaxUploadNameBytes bytes of whole UTF-8
// sequences (bytes that are no valid UTF-8 are dropped).
std::string uploadDisplayName(std::string_view raw);

// Writes `name` to `workdir`/kQueryNameFileName, whole or not at all; false
// when it cannot, and then the name stored before is removed too, since it
// was another image's.
bool storeUploadName(const std::filesystem::path& workdir, const std::string& name);

// The name stored in `workdir`, read through the viewer's open-and-check
// (a regular file only, no link) and sanitised again; empty when there is
// none or it is refused.
std::string storedUploadName(const std::filesystem::path& workdir);

}  // namespace contour::viewer
