// The JSON text of `contour --json` and the viewer for hostile names: every
// class of bytes that is not UTF-8, and valid text that JSON must escape.
// Each name is written as a member, read back by the tests' own strict
// reader, and its exact bytes recovered from the base64 member when the
// readable text could not keep them.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "json_line.hpp"
#include "json_text.hpp"

namespace {

using contour::cli::jsonNameMembers;
using frontendtest::decodeBase64;
using frontendtest::isStrictUtf8;
using frontendtest::jsonText;
using frontendtest::parseJsonLine;

// U+FFFD as UTF-8: what a reader gets for each byte that was not UTF-8.
const std::string kR = "\xEF\xBF\xBD";

struct JsonNameCase {
    std::string name;
    std::string bytes;     // the name as the file system holds it
    std::string readable;  // what a JSON reader gets as the text
    bool valid;            // no bytes lost: no base64 member expected
};

void PrintTo(const JsonNameCase& c, std::ostream* os) { *os << c.name; }

class HostileName : public ::testing::TestWithParam<JsonNameCase> {};

TEST_P(HostileName, IsStrictJsonAndKeepsItsExactBytes) {
    const JsonNameCase& c = GetParam();
    const std::string line = "{" + jsonNameMembers("image", c.bytes) + "}";

    EXPECT_TRUE(isStrictUtf8(line)) << line;
    const auto object = parseJsonLine(line);
    ASSERT_TRUE(object) << line;
    EXPECT_EQ(jsonText(*object, "image"), c.readable) << line;
    // The same line in ASCII alone reads back to the same text.
    const std::string ascii = contour::cli::asciiJson(line);
    EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
        << ascii;
    const auto asciiObject = parseJsonLine(ascii);
    ASSERT_TRUE(asciiObject) << ascii;
    EXPECT_EQ(jsonText(*asciiObject, "image"), c.readable) << ascii;
    if (c.valid) {
        EXPECT_EQ(object->size(), 1u) << "no base64 for a name whose text keeps it: " << line;
        return;
    }
    ASSERT_EQ(object->size(), 2u) << line;
    EXPECT_EQ(decodeBase64(jsonText(*object, "image_bytes")), c.bytes) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileName,
    ::testing::Values(
        JsonNameCase{"Ascii", "photos/a.png", "photos/a.png", true},
        JsonNameCase{"TwoByteLetter", "caf\xC3\xA9.png", "caf\xC3\xA9.png", true},
        JsonNameCase{"FourByteEmoji", "\xF0\x9F\x98\x80.jpg", "\xF0\x9F\x98\x80.jpg", true},
        JsonNameCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},
        JsonNameCase{"ReplacementCharacterItself", "\xEF\xBF\xBD", kR, true},
        JsonNameCase{"QuotesAndBackslashes", "say \"hi\"\\to.png", "say \"hi\"\\to.png", true},
        JsonNameCase{"ControlCharacters", "a\tb\nc\rd\x01\x1F\x7F", "a\tb\nc\rd\x01\x1F\x7F", true},
        JsonNameCase{"LoneFF", "\xFF.png", kR + ".png", false},
        JsonNameCase{"LoneFE", "a\xFE", "a" + kR, false},
        JsonNameCase{"LoneContinuation", "\x80", kR, false},
        JsonNameCase{"OverlongTwoByteSlash", "\xC0\xAF", kR + kR, false},
        JsonNameCase{"OverlongTwoByteC1", "\xC1\xBF", kR + kR, false},
        JsonNameCase{"OverlongThreeByteLowest", "\xE0\x80\x80", kR + kR + kR, false},
        JsonNameCase{"OverlongThreeByteHighest", "\xE0\x9F\xBF", kR + kR + kR, false},
        JsonNameCase{"OverlongFourByteLowest", "\xF0\x80\x80\x80", kR + kR + kR + kR, false},
        JsonNameCase{"OverlongFourByteHighest", "\xF0\x8F\xBF\xBF", kR + kR + kR + kR, false},
        JsonNameCase{"FirstSurrogate", "\xED\xA0\x80", kR + kR + kR, false},
        JsonNameCase{"LastSurrogate", "\xED\xBF\xBF", kR + kR + kR, false},
        JsonNameCase{"SurrogatePairAsTwoSequences", "\xED\xA0\xBD\xED\xB8\x80",
                 kR + kR + kR + kR + kR + kR, false},
        JsonNameCase{"AboveHighestCodePoint", "\xF4\x90\x80\x80", kR + kR + kR + kR, false},
        JsonNameCase{"LeadF5", "\xF5\x80\x80\x80", kR + kR + kR + kR, false},
        JsonNameCase{"FiveByteForm", "\xF8\x88\x80\x80\x80", kR + kR + kR + kR + kR, false},
        JsonNameCase{"CutAtTheEnd", "a\xE2\x82", "a" + kR + kR, false},
        JsonNameCase{"CutInTheMiddle", "\xF0\x9F\x98.png", kR + kR + kR + ".png", false},
        JsonNameCase{"ValidAroundInvalid", "\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9" + kR + "\xC3\xA9", false},
        JsonNameCase{"InvalidWithQuote", "\xFF\"", kR + "\"", false}),
    [](const ::testing::TestParamInfo<JsonNameCase>& testCase) { return testCase.param.name; });

// A lone 0xFF and a real U+FFFD read the same; what tells them apart is the
// base64 member. Over the whole table, no two names give the same members.
TEST(HostileNames, NeverShareTheirMembers) {
    std::set<std::string> seen;
    std::size_t names = 0;
    for (const std::string& bytes :
         {std::string("\xFF"), std::string("\xFE"), kR, std::string("\x80"),
          std::string("\xED\xA0\x80"), std::string("\xED\xBF\xBF"), std::string("\xC0\xAF"),
          std::string("\xC1\xAF"), kR + kR + kR, std::string("\xF4\x90\x80\x80"),
          std::string("\xF5\x80\x80\x80")}) {
        ++names;
        seen.insert(jsonNameMembers("path", bytes));
    }
    EXPECT_EQ(seen.size(), names);
}

struct Base64Case {
    std::string name;
    std::string bytes;
    std::string text;
};

void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name << " '" << c.text << "'"; }

class Base64 : public ::testing::TestWithParam<Base64Case> {};

// RFC 4648's own examples (every length of the last group), and bytes that
// reach the two symbols in which the standard alphabet differs from the
// file-name one.
TEST_P(Base64, UsesTheStandardAlphabetWithPadding) {
    EXPECT_EQ(contour::cli::base64(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Base64,
    ::testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"OneByte", "f", "Zg=="},
                      Base64Case{"TwoBytes", "fo", "Zm8="}, Base64Case{"ThreeBytes", "foo", "Zm9v"},
                      Base64Case{"FourBytes", "foob", "Zm9vYg=="},
                      Base64Case{"FiveBytes", "fooba", "Zm9vYmE="},
                      Base64Case{"SixBytes", "foobar", "Zm9vYmFy"},
                      Base64Case{"PlusAndSlash", "\xFB\xFF", "+/8="},
                      Base64Case{"ZeroAndHighByte", std::string("\0\xFF", 2), "AP8="}),
    [](const ::testing::TestParamInfo<Base64Case>& testCase) { return testCase.param.name; });

// The check that the writer relies on, across the boundaries of each range.
// The ASCII form of any bytes: each character beyond ASCII as a JSON
// escape, each byte that is not UTF-8 as U+FFFD, ASCII (control characters
// included: the text is JSON already) as it stands.
struct AsciiCase {
    std::string name;
    std::string text;
    std::string ascii;
};

void PrintTo(const AsciiCase& c, std::ostream* os) { *os << c.name; }

class AsciiJson : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(AsciiJson, EscapesAllBeyondAscii) { EXPECT_EQ(contour::cli::asciiJson(GetParam().text), GetParam().ascii); }

INSTANTIATE_TEST_SUITE_P(
    Texts, AsciiJson,
    ::testing::Values(AsciiCase{"Ascii", "{\"a\":\"x\\\"y\\u0001\"}\x7f", "{\"a\":\"x\\\"y\\u0001\"}\x7f"},
                      AsciiCase{"TwoBytes", "\xc3\xa9t\xc3\xa9", "\\u00e9t\\u00e9"},
                      AsciiCase{"ThreeBytes", "\xe6\xb5\xb7\xef\xbf\xbd", "\\u6d77\\ufffd"},
                      // U+1F30A as a UTF-16 surrogate pair, as JSON has it.
                      AsciiCase{"BeyondTheBasicPlane", "\xf0\x9f\x8c\x8a", "\\ud83c\\udf0a"},
                      AsciiCase{"HighestCodePoint", "\xf4\x8f\xbf\xbf", "\\udbff\\udfff"},
                      AsciiCase{"StrayByte", "a\xff" "b", "a\\ufffdb"},
                      AsciiCase{"CutSequence", "a\xe2\x82", "a\\ufffd\\ufffd"},
                      AsciiCase{"Overlong", "\xc0\xaf", "\\ufffd\\ufffd"},
                      AsciiCase{"EncodedSurrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
                      AsciiCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"}),
    [](const ::testing::TestParamInfo<AsciiCase>& row) { return row.param.name; });

TEST(Utf8Check, AgreesWithAStrictDecoderOnEveryTwoAndThreeByteSequence) {
    std::size_t disagreements = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
        for (unsigned second = 0; second <= 0xFF; ++second)
            for (const unsigned third : {0x00u, 0x7Fu, 0x80u, 0x9Fu, 0xA0u, 0xBFu, 0xC0u}) {
                const std::string text{static_cast<char>(lead), static_cast<char>(second),
                                       static_cast<char>(third)};
                if (contour::cli::isValidUtf8(text) != isStrictUtf8(text)) ++disagreements;
                const std::string pair = text.substr(0, 2);
                if (contour::cli::isValidUtf8(pair) != isStrictUtf8(pair)) ++disagreements;
            }
    EXPECT_EQ(disagreements, 0u);
}

}  // namespace
