// A strict reader of the flat JSON objects that `contour --json` prints, one
// per line: string keys; values that are strings, numbers, true, false, null,
// or arrays of numbers. Anything else, or any malformed text, is refused, so
// a test that parses every line also checks that every line is valid JSON of
// that shape.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace frontendtest {

using JsonValue = std::variant<std::nullptr_t, bool, double, std::string, std::vector<double>>;
using JsonObject = std::map<std::string, JsonValue>;

std::optional<JsonObject> parseJsonLine(const std::string& line);

// Convenience for tests: the string or number under `key`, or a value that
// fails the comparison it is used in.
std::string jsonText(const JsonObject& object, const std::string& key);
double jsonNumber(const JsonObject& object, const std::string& key);

// Every line of `out` parsed; a line that is not a JSON object of that shape
// fails the current test.
std::vector<JsonObject> jsonLines(const std::string& out);

// The objects whose "event" is `event`, in order.
std::vector<JsonObject> eventsOf(const std::vector<JsonObject>& lines, const std::string& event);

}  // namespace frontendtest
