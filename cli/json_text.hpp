// The one place where JSON text is made: `contour --json` prints its lines
// and the viewer sends its answers and events with these. The texts are
// built by hand, and what goes into them (a path, a program's message) can
// hold any byte, so every string written is strict UTF-8 whatever it holds,
// and a name keeps its exact bytes beside its readable text.
#pragma once

#include <string>
#include <string_view>

namespace contour::cli {

// Whether `text` is well-formed UTF-8 as RFC 3629 has it: no overlong form,
// no surrogate (U+D800..U+DFFF), nothing above U+10FFFF, no sequence cut
// short, no byte that cannot start a sequence.
bool isValidUtf8(std::string_view text);

// `bytes` in base64 with the standard alphabet and padding (RFC 4648).
std::string base64(std::string_view bytes);

// `text` as a JSON string literal, quotes included. Quotes, backslashes and
// control characters are escaped; each byte that is not part of a
// well-formed UTF-8 sequence becomes U+FFFD, one for each such byte.
std::string jsonString(std::string_view text);

// `json`, a JSON text, in ASCII alone: each character beyond ASCII becomes a
// \uXXXX escape (a surrogate pair beyond U+FFFF) and each byte that is not
// part of well-formed UTF-8 becomes \ufffd, as jsonString has it; ASCII
// passes unchanged. The JSON stays the same, since such characters only
// ever stand inside its strings. For places that hold ASCII only (a TIFF's
// ImageDescription).
std::string asciiJson(std::string_view json);

// A name (a path) as the member "key":"text" and, when the name is not
// valid UTF-8 (so that its text lost bytes to U+FFFD), a second member
// "key_bytes":"<base64 of the exact bytes>". Two different names never
// give the same pair of members.
std::string jsonNameMembers(std::string_view key, std::string_view name);

}  // namespace contour::cli
