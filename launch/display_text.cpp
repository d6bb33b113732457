// Escaping of paths for one-line output.
#include "display_text.hpp"

#include <cstdio>

namespace contour::launch {

// Builds a one-line form of a path byte by byte; quotedPath puts single quotes around it.
std::string displayPath(const std::filesystem::path& path) {
    std::string shown;
    for (const char c : path.string()) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string quotedPath(const std::filesystem::path& path) {
    std::string text(1, '\'');
    text += displayPath(path);
    text += '\'';
    return text;
}

}  // namespace contour::launch
