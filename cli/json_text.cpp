// JSON strings that every strict reader accepts, and the base64 of names
// that are not UTF-8.
#include "json_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace contour::cli {
namespace {

// The bytes a continuation byte may take after each kind of lead byte. The
// narrowed first ranges are what shut out overlong forms (after E0 and F0),
// surrogates (after ED) and code points above U+10FFFF (after F4).
struct LeadRule {
    // Both ends of each range are inclusive, and `length` counts the lead byte too. Only the
    // second byte has a range of its own; wellFormedLength checks a third or fourth byte with
    // isContinuation.
    unsigned char lowestLead, highestLead;
    std::size_t length;
    unsigned char lowestSecond, highestSecond;
};

// The bytes 80 to C1 and F5 to FF stand in no row and are not kLastLead either, so ruleFor gives
// nullptr for them. C0 and C1 are left out because they could only start overlong two-byte forms.
constexpr std::array<LeadRule, 7> kLeadRules{{
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},
}};
constexpr LeadRule kLastLead{0xF4, 0xF4, 4, 0x80, 0x8F};

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

const LeadRule* ruleFor(unsigned char lead) {
    if (lead == kLastLead.lowestLead) return &kLastLead;
    for (const LeadRule& rule : kLeadRules)
        if (lead >= rule.lowestLead && lead <= rule.highestLead) return &rule;
    return nullptr;
}

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0
// when the byte there starts none.
std::size_t wellFormedLength(std::string_view text, std::size_t i) {
    // The cast is needed where char is signed: a byte such as 0xE2 would be negative there,
    // compare below 0x80 and pass for ASCII.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (byte(i) < 0x80) return 1;
    const LeadRule* rule = ruleFor(byte(i));
    // This bound must be tested before the reads below, which rely on the whole sequence lying
    // inside the text. E2 82 at the very end gives 0 here, since three bytes are needed.
    if (rule == nullptr || i + rule->length > text.size()) return 0;
    if (byte(i + 1) < rule->lowestSecond || byte(i + 1) > rule->highestSecond) return 0;
    for (std::size_t k = 2; k < rule->length; ++k)
        if (!isContinuation(byte(i + k))) return 0;
    return rule->length;
}

// The code point of the well-formed sequence of `length` bytes at text[i].
std::uint32_t codePointAt(std::string_view text, std::size_t i, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The mask keeps the payload bits of the lead byte, and each later byte adds six more. For E2
    // 82 AC the mask is 0x0F, so the value goes from 0x2 to 0x82 to 0x20AC. Nothing is checked
    // here: `length` must come from wellFormedLength.
    std::uint32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    return point;
}

// `unit`: one UTF-16 code unit.
void appendUnicodeEscape(std::string& out, std::uint32_t unit) {
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
    out += escaped;
}

void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
    out += escaped;
}

// JSON itself demands an escape only for the quote, the backslash and bytes below 0x20; DEL (0x7F)
// is added here.
bool needsEscape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c == 0x7F; }

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = wellFormedLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        // Bytes missing from the last group count as zero, so the shifts below are the same for a
        // short group as for a full one.
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) |
                    (k < count ? static_cast<unsigned char>(bytes[i + k]) : std::uint32_t{0});
        // `count` input bytes fill count + 1 characters and '=' fills the rest. The single byte
        // "M" (0x4D) makes the group 0x4D0000, whose first two indices are 19 and 16, which gives
        // "TQ==".
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // This test has to come first: the bytes it catches are also well-formed sequences of
        // length 1, and the next branch would copy them raw.
        if (needsEscape(c)) {
            appendEscaped(out, c);
            ++i;
        } else if (const std::size_t length = wellFormedLength(text, i); length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
    return out;
}

std::string asciiJson(std::string_view json) {
    std::string ascii;
    ascii.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        const std::size_t length = wellFormedLength(json, i);
        // ASCII is copied as it stands, backslashes and quotes included, so escapes already
        // present in the JSON are not escaped a second time.
        if (length == 1) {
            ascii += json[i++];
            continue;
        }
        if (length == 0) {
            appendUnicodeEscape(ascii, 0xFFFD);
            ++i;
            continue;
        }
        const std::uint32_t point = codePointAt(json, i, length);
        if (point < 0x10000) {
            appendUnicodeEscape(ascii, point);
        } else {
            // The offset from 0x10000 has at most 20 bits, ten for each half. U+1F600 has the
            // offset 0xF600, which gives D83D and DE00.
            appendUnicodeEscape(ascii, 0xD800 + ((point - 0x10000) >> 10));
            appendUnicodeEscape(ascii, 0xDC00 + ((point - 0x10000) & 0x3FF));
        }
        i += length;
    }
    return ascii;
}

std::string jsonNameMembers(std::string_view key, std::string_view name) {
    std::string members = jsonString(key);
    members += ':';
    members += jsonString(name);
    if (!isValidUtf8(name)) {
        std::string bytesKey(key);
        bytesKey += "_bytes";
        members += ',';
        members += jsonString(bytesKey);
        members += ':';
        members += jsonString(base64(name));
    }
    return members;
}

}  // namespace contour::cli
