// The strict flat-object JSON reader for tests.
#include "json_line.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "command_runner.hpp"

namespace frontendtest {

namespace {

// A recursive-descent reader over one line: object() drives string() and value(), value() hands
// over to string(), array() or number(), and they share pos_, the next unread byte. A refusal
// anywhere returns nullopt and passes straight up without resetting pos_, so a Reader serves for
// one call of object(). No whitespace is skipped between tokens, so "{ }" is refused, and so is an
// object within an object, since its '{' ends up in number().
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    std::optional<JsonObject> object() {
        JsonObject result;
        if (!take('{')) return std::nullopt;
        // The empty object needs its own exit, because the loop below demands a key first; that
        // same demand refuses a trailing comma, as in {"a":1,}.
        if (take('}')) return finished(result);
        do {
            auto key = string();
            if (!key || !take(':')) return std::nullopt;
            auto item = value();
            // A repeated key refuses the whole line; storing it would silently replace the first
            // value.
            if (!item || result.count(*key) > 0) return std::nullopt;
            result[*key] = std::move(*item);
        } while (take(','));
        if (!take('}')) return std::nullopt;
        return finished(result);
    }

private:
    std::optional<JsonObject> finished(JsonObject& result) {
        // Anything left after the closing brace, even a space or a second object, makes the line
        // invalid.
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
        // Compares only the next w.size() bytes, so "trueish" passes here as true; the caller then
        // fails when it looks for a comma or closing bracket. At the end of the text the
        // comparison simply fails, and pos_ moves only on a match.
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

    // Numbers or strings, not both; [] counts as numbers.
    std::optional<JsonValue> array() {
        // value() has already seen this bracket, so the result needs no check.
        take('[');
        if (take(']')) return JsonValue(std::vector<double>{});
        // The first element decides the kind for the whole array: in ["a",1] the second string()
        // finds no quote and refuses, and in [1,"a"] number() does.
        if (pos_ < text_.size() && text_[pos_] == '"') {
            std::vector<std::string> texts;
            do {
                auto s = string();
                if (!s) return std::nullopt;
                texts.push_back(std::move(*s));
            } while (take(','));
            if (!take(']')) return std::nullopt;
            return JsonValue(texts);
        }
        std::vector<double> items;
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
        // Checked before strtod, which by itself would also skip leading spaces and accept "+1",
        // "inf" or "nan". At the end of the text *start is the terminating null, which is refused
        // here too.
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
            // Raw control bytes must come escaped. The cast matters where char is signed: bytes of
            // 0x80 and above, parts of UTF-8 sequences, would otherwise be negative and be refused
            // as well.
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
                    if (!escapedCodePoint(out)) return std::nullopt;
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The text ended before a closing quote.
        return std::nullopt;
    }

    // Four hex digits, as many as JSON allows and no fewer.
    std::optional<unsigned> hexQuad() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[pos_++];
            // Each digit moves the earlier ones up four bits, so "00e9" gives 0x0, 0x0, 0xE, then
            // 0xE9.
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        return value;
    }

    // After "\u": the code point, a surrogate pair joined, appended as UTF-8.
    // Half a pair is refused, as a strict decoder refuses it.
    bool escapedCodePoint(std::string& out) {
        auto code = hexQuad();
        // A low surrogate can only follow a high one, so one standing first is refused.
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!word("\\u")) return false;
            const auto low = hexQuad();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        appendUtf8(out, *code);
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        const auto put = [&out](unsigned byte) { out += static_cast<char>(byte); };
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            // The shift binds tighter than the or: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            put(0xC0 | code >> 6);
            put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | code >> 12);
            put(0x80 | (code >> 6 & 0x3F));
            put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | code >> 18);
            put(0x80 | (code >> 12 & 0x3F));
            put(0x80 | (code >> 6 & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonObject> parseJsonLine(const std::string& line) {
    // Checked before parsing because string() copies bytes of 0x80 and above through unexamined.
    if (!isStrictUtf8(line)) return std::nullopt;
    return Reader(line).object();
}

// Decodes each sequence to its code point and then asks whether that code
// point may be written so: the reverse of how a writer would check.
bool isStrictUtf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned code = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07u;
        } else {
            return false;
        }
        // Keeps the loop below inside the text when a sequence is cut off at the end.
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3Fu);
        }
        // Smallest code point that needs each length, indexed by length. The bytes C0 80 decode to
        // 0, below 0x80 for length 2, so that overlong form is refused; surrogates and values past
        // 0x10FFFF are refused with it.
        static constexpr unsigned kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Turns each group of four characters into 24 bits and then three bytes, less one for each '=' at
// the end. "TWE=" gives 19, 22, 4 and a padded 0, which is 0x4D6100, and with one byte dropped
// "Ma". Empty text gives empty bytes.
std::optional<std::string> decodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Only the last group may be padded, with one or two '='.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        unsigned group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const bool padded = last && k >= 4 - padding;
            const auto at = padded ? 0 : alphabet.find(text[i + k]);
            // An '=' anywhere but in the counted padding is not in the alphabet, so it is refused
            // here.
            if (at == std::string::npos) return std::nullopt;
            group = group << 6 | static_cast<unsigned>(at);
        }
        const char all[] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8 & 0xFF),
                            static_cast<char>(group & 0xFF)};
        bytes.append(all, last ? 3 - padding : 3);
    }
    return bytes;
}

// A missing key or a value of another kind gives a placeholder naming the key, so a failed
// comparison in a test shows what was absent.
std::string jsonText(const JsonObject& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || !std::holds_alternative<std::string>(found->second))
        return "<no text under " + key + ">";
    return std::get<std::string>(found->second);
}

double jsonNumber(const JsonObject& object, const std::string& key) {
    const auto found = object.find(key);
    // Stands for a missing or non-numeric value, far outside what a test would expect, so the
    // comparison fails rather than the lookup throwing.
    if (found == object.end() || !std::holds_alternative<double>(found->second)) return -1e300;
    return std::get<double>(found->second);
}

// An empty array is held as numbers, so [] under the key gives nullopt here, not an empty list.
std::optional<std::vector<std::string>> jsonTexts(const JsonObject& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || !std::holds_alternative<std::vector<std::string>>(found->second))
        return std::nullopt;
    return std::get<std::vector<std::string>>(found->second);
}

std::vector<JsonObject> jsonLines(const std::string& out) {
    std::vector<JsonObject> objects;
    for (const auto& line : linesOf(out)) {
        auto object = parseJsonLine(line);
        // Records a failure without stopping, so later lines are still read; the bad line is left
        // out, and the result can be shorter than the output.
        EXPECT_TRUE(object) << "not a JSON object in strict UTF-8: " << line;
        if (object) objects.push_back(std::move(*object));
    }
    return objects;
}

// Keeps the order of the lines. A line without a text "event" compares by jsonText's placeholder
// and so drops out.
std::vector<JsonObject> eventsOf(const std::vector<JsonObject>& lines, const std::string& event) {
    std::vector<JsonObject> found;
    for (const auto& line : lines)
        if (jsonText(line, "event") == event) found.push_back(line);
    return found;
}

}  // namespace frontendtest
