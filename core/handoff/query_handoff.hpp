// The exchange with the front end: the query path arrives in the one-line file
// "src", results go into a result folder, and an empty marker file announces
// each finished result image.
#pragma once

#include <limits.h>

#include <cstddef>
#include <string>

#include "handoff_protocol.hpp"

namespace analogy {

// The names of the exchange, fixed once for programs and front ends alike.
using protocol::kHandOffFile;
using protocol::kLevelsResultFolder;
using protocol::kPatternsResultFolder;
using protocol::kLevelsBorder;
using protocol::kPatternsBorder;
using protocol::levelMapFile;
using protocol::passMarker;
using protocol::patternImageFile;

// The longest first line that is kept: a line of PATH_MAX bytes is already
// one byte longer than any path the system accepts, so a longer line is held
// cut to this length (and so still names no image) rather than read on.
inline constexpr std::size_t kLongestQueryPath = PATH_MAX;

enum class HandOffStatus {
    Read,        // the query path was read and "src" deleted
    Missing,     // there is no "src": no request was made
    Unreadable,  // "src" exists but cannot be opened or read, or is not a
                 // regular file; it is left in place
};

struct HandOff {
    HandOffStatus status = HandOffStatus::Missing;
    std::string QUERY_IMAGE;  // the query path, when status is Read
    int error = 0;            // errno of the failure, when there is one
    std::string reason;       // why "src" could not be read, when Unreadable
};

// Reads the first line of "src" in the working directory and deletes the file.
// The line ends at the first LF; a CR right before it belongs to the line end.
// Nothing else is trimmed; a line longer than kLongestQueryPath is held cut to
// that length, and nothing after the first line is read.
// A missing "src" means that no request was made, which the programs answer
// silently with status 0; a "src" that is there but cannot be read (a FIFO or
// a device among them, which are never read from) is a failed request that
// they report.
HandOff readQueryPath();

// Parses the contents of a hand-off file into the query path (first line,
// without its LF or CR LF end, cut to kLongestQueryPath bytes).
std::string firstLineOfHandOff(const std::string& contents);

// Creates one folder level in the working directory. A folder that already
// exists is used as it is. Returns false only when, afterwards, no folder of
// that name exists (for instance a file holds the name).
bool makeResultFolder(const std::string& folder);

// Creates the empty marker file `name` where it is named: whatever is in the
// way and is not a directory (a stale marker, a symlink) is removed first,
// never written through, so that a front end watching the working directory
// sees the marker created. Returns false, with errno set, when the file could
// not be created or closed (EISDIR for a directory in the way).
bool writePassMarker(const std::string& name);

// Joins the result folder and a file name with the host's separator.
std::string resultPath(const std::string& folder, const std::string& file);

}  // namespace analogy
