// The few JSON texts that `contour --json` prints and the viewer sends are
// built by hand; this quotes a string for them (a path or a program's error
// output can hold any byte).
#pragma once

#include <string>
#include <string_view>

namespace contour::cli {

// `text` as a JSON string literal, quotes included. Control characters are
// escaped; bytes that are not valid UTF-8 are replaced so that a reader's
// JSON parser never fails on them.
std::string jsonString(std::string_view text);

}  // namespace contour::cli
