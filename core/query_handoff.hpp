// The exchange with the front end: the query path arrives in the one-line file
// "src", results go into a result folder, and an empty marker file announces
// each finished result image.
#pragma once

#include <optional>
#include <string>

#include "handoff_protocol.hpp"

namespace analogy {

// The names of the exchange, fixed once for programs and front ends alike.
using protocol::kHandOffFile;
using protocol::kLevelsResultFolder;
using protocol::kPatternsResultFolder;
using protocol::levelMapFile;
using protocol::passMarker;
using protocol::patternImageFile;

enum class HandOffStatus {
    Read,        // the query path was read and "src" deleted
    Missing,     // there is no "src": no request was made
    Unreadable,  // "src" exists but cannot be opened or read; it is left in place
};

struct HandOff {
    HandOffStatus status = HandOffStatus::Missing;
    std::string QUERY_IMAGE;  // the query path, when status is Read
    int error = 0;            // errno of the failure, when status is Unreadable
};

// Reads the first line of "src" in the working directory and deletes the file.
// The line ends at the first LF; a CR right before it belongs to the line end.
// Nothing else is trimmed, and the path is kept whole whatever its length.
// A missing "src" means that no request was made, which the programs answer
// silently with status 0; a "src" that is there but cannot be read is a
// failed request that they report.
HandOff readQueryPath();

// Parses the contents of a hand-off file into the query path (first line,
// without its LF or CR LF end).
std::string firstLineOfHandOff(const std::string& contents);

// Creates one folder level in the working directory. A folder that already
// exists is used as it is. Returns false only when, afterwards, no folder of
// that name exists (for instance a file holds the name).
bool makeResultFolder(const std::string& folder);

// Creates the empty marker file `name` (or empties an existing one).
// Returns false when the file could not be created or closed.
bool writePassMarker(const std::string& name);

// Joins the result folder and a file name with the host's separator.
std::string resultPath(const std::string& folder, const std::string& file);

}  // namespace analogy
