// The strict flat-object JSON reader for tests.
#include "json_line.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "command_runner.hpp"

namespace frontendtest {

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    std::optional<JsonObject> object() {
        JsonObject result;
        if (!take('{')) return std::nullopt;
        if (take('}')) return finished(result);
        do {
            auto key = string();
            if (!key || !take(':')) return std::nullopt;
            auto item = value();
            if (!item || result.count(*key) > 0) return std::nullopt;
            result[*key] = std::move(*item);
        } while (take(','));
        if (!take('}')) return std::nullopt;
        return finished(result);
    }

private:
    std::optional<JsonObject> finished(JsonObject& result) {
        if (pos_ != text_.size()) return std::nullopt;
        return std::move(result);
    }

    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool word(const std::string& w) {
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    std::optional<JsonValue> value() {
        if (pos_ >= text_.size()) return std::nullopt;
        const char c = text_[pos_];
        if (c == '"') {
            auto s = string();
            if (!s) return std::nullopt;
            return JsonValue(std::move(*s));
        }
        if (c == '[') return array();
        if (word("true")) return JsonValue(true);
        if (word("false")) return JsonValue(false);
        if (word("null")) return JsonValue(nullptr);
        auto n = number();
        if (!n) return std::nullopt;
        return JsonValue(*n);
    }

    std::optional<JsonValue> array() {
        std::vector<double> items;
        take('[');
        if (take(']')) return JsonValue(items);
        do {
            auto n = number();
            if (!n) return std::nullopt;
            items.push_back(*n);
        } while (take(','));
        if (!take(']')) return std::nullopt;
        return JsonValue(items);
    }

    std::optional<double> number() {
        const char* start = text_.c_str() + pos_;
        if (*start != '-' && (*start < '0' || *start > '9')) return std::nullopt;
        char* end = nullptr;
        const double n = std::strtod(start, &end);
        pos_ += static_cast<std::size_t>(end - start);
        return n;
    }

    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            const char e = text_[pos_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) return std::nullopt;
                    const long code = std::strtol(text_.substr(pos_, 4).c_str(), nullptr, 16);
                    pos_ += 4;
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else {
                        out += '?';  // enough for tests: the text is not compared there
                    }
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonObject> parseJsonLine(const std::string& line) { return Reader(line).object(); }

std::string jsonText(const JsonObject& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || !std::holds_alternative<std::string>(found->second))
        return "<no text under " + key + ">";
    return std::get<std::string>(found->second);
}

double jsonNumber(const JsonObject& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || !std::holds_alternative<double>(found->second)) return -1e300;
    return std::get<double>(found->second);
}

std::vector<JsonObject> jsonLines(const std::string& out) {
    std::vector<JsonObject> objects;
    for (const auto& line : linesOf(out)) {
        auto object = parseJsonLine(line);
        EXPECT_TRUE(object) << "not a JSON object: " << line;
        if (object) objects.push_back(std::move(*object));
    }
    return objects;
}

std::vector<JsonObject> eventsOf(const std::vector<JsonObject>& lines, const std::string& event) {
    std::vector<JsonObject> found;
    for (const auto& line : lines)
        if (jsonText(line, "event") == event) found.push_back(line);
    return found;
}

}  // namespace frontendtest
