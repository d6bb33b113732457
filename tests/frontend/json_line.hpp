// A strict reader of the flat JSON objects that `contour --json` prints, one
// per line: string keys; values that are strings, numbers, true, false, null,
// or arrays of numbers or of strings. Anything else, or any malformed text
// (bytes that are not strict UTF-8 among it, or an escape that stands for
// half a surrogate pair), is refused, so a test that parses every line also
// checks that every line is valid JSON of that shape that any strict
// decoder reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace frontendtest {

using JsonValue = std::variant<std::nullptr_t, bool, double, std::string, std::vector<double>,
                               std::vector<std::string>>;
using JsonObject = std::map<std::string, JsonValue>;

std::optional<JsonObject> parseJsonLine(const std::string& line);

// Whether `bytes` is UTF-8 that a strict decoder accepts: every sequence as
// short as its code point allows, no surrogate, nothing above U+10FFFF.
bool isStrictUtf8(const std::string& bytes);

// The bytes that standard base64 text (with its padding) stands for, or
// nothing when the text is not that.
std::optional<std::string> decodeBase64(const std::string& text);

// Convenience for tests: the string or number under `key`, or a value that
// fails the comparison it is used in.
std::string jsonText(const JsonObject& object, const std::string& key);
double jsonNumber(const JsonObject& object, const std::string& key);
// The strings of the array under `key`; nothing when there is no such array.
std::optional<std::vector<std::string>> jsonTexts(const JsonObject& object, const std::string& key);

// Every line of `out` parsed; a line that is not a JSON object of that shape
// fails the current test.
std::vector<JsonObject> jsonLines(const std::string& out);

// The objects whose "event" is `event`, in order.
std::vector<JsonObject> eventsOf(const std::vector<JsonObject>& lines, const std::string& event);

}  // namespace frontendtest
