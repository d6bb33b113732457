// The few JSON texts the server sends are built by hand; this quotes a string
// for them (the program's error output can hold any byte).
#pragma once

#include <string>
#include <string_view>

namespace viewer {

// `text` as a JSON string literal, quotes included. Control characters are
// escaped; bytes that are not valid UTF-8 are replaced so the page's
// JSON.parse never fails on them.
std::string jsonString(std::string_view text);

}  // namespace viewer
