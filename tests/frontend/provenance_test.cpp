// The provenance that `contour --format png` writes into each kept PNG, read
// back as any PNG reader would: the chunks walked and their CRCs checked here,
// the text parsed by a strict JSON reader, and every field compared with
// what the test knows on its own (the name it gave the image, the times it
// set, the size it drew, the XXH3 it computed, the version `contour
// --version` prints, the pairs' greys as documented).
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <xxhash.h>

#include "command_runner.hpp"
#include "image_codecs.hpp"
#include "json_line.hpp"
#include "result_provenance.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using frontendtest::JsonObject;
using frontendtest::jsonNumber;
using frontendtest::jsonText;
using testsupport::TempDir;
namespace fs = std::filesystem;

// ---- a PNG chunk walker of the test's own ----------------------------------

// CRC-32 of PNG (ISO 3309), bit by bit.
std::uint32_t crc32Of(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

struct Chunk {
    std::string type;
    std::string data;
    bool crcMatches = false;
};

// Every chunk of a PNG file in order; fails the test on a file that is cut
// or does not begin with the signature.
std::vector<Chunk> chunksOf(const std::string& png) {
    std::vector<Chunk> chunks;
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (png.compare(0, 8, signature) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    for (std::size_t at = 8; at < png.size();) {
        if (png.size() - at < 12) {
            ADD_FAILURE() << "chunk cut at byte " << at;
            return chunks;
        }
        const std::uint32_t length = bigEndian(png, at);
        if (png.size() - at - 12 < length) {
            ADD_FAILURE() << "chunk longer than the file at byte " << at;
            return chunks;
        }
        Chunk chunk{png.substr(at + 4, 4), png.substr(at + 8, length), false};
        chunk.crcMatches = crc32Of(std::string_view(png).substr(at + 4, 4 + length)) == bigEndian(png, at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

// An iTXt chunk's fields.
struct InternationalText {
    std::string keyword;
    int compressed = -1;
    int method = -1;
    std::string language, translatedKeyword, text;
};

std::optional<InternationalText> parseItxt(const std::string& data) {
    InternationalText parsed;
    const std::size_t keywordEnd = data.find('\0');
    if (keywordEnd == std::string::npos || data.size() < keywordEnd + 3) return std::nullopt;
    parsed.keyword = data.substr(0, keywordEnd);
    parsed.compressed = static_cast<unsigned char>(data[keywordEnd + 1]);
    parsed.method = static_cast<unsigned char>(data[keywordEnd + 2]);
    const std::size_t languageEnd = data.find('\0', keywordEnd + 3);
    if (languageEnd == std::string::npos) return std::nullopt;
    parsed.language = data.substr(keywordEnd + 3, languageEnd - keywordEnd - 3);
    const std::size_t translatedEnd = data.find('\0', languageEnd + 1);
    if (translatedEnd == std::string::npos) return std::nullopt;
    parsed.translatedKeyword = data.substr(languageEnd + 1, translatedEnd - languageEnd - 1);
    parsed.text = data.substr(translatedEnd + 1);
    return parsed;
}

// The one iTXt chunk of a kept PNG, checked as a PNG reader needs it: every
// CRC right, the text after IHDR (and PLTE) and before the first IDAT,
// uncompressed, with no NUL in it; its text parsed as one JSON object.
std::optional<JsonObject> provenanceOf(const std::string& png, std::string* rawText = nullptr) {
    const std::vector<Chunk> chunks = chunksOf(png);
    std::optional<InternationalText> found;
    bool imageDataSeen = false;
    for (const Chunk& chunk : chunks) {
        EXPECT_TRUE(chunk.crcMatches) << chunk.type << " has a wrong CRC";
        if (chunk.type == "IDAT") imageDataSeen = true;
        if (chunk.type != "iTXt") continue;
        EXPECT_FALSE(imageDataSeen) << "the text comes after the image data";
        EXPECT_FALSE(found) << "more than one iTXt chunk";
        found = parseItxt(chunk.data);
        if (!found) {
            ADD_FAILURE() << "malformed iTXt chunk";
            return std::nullopt;
        }
    }
    if (chunks.empty() || chunks.front().type != "IHDR" || chunks.back().type != "IEND") {
        ADD_FAILURE() << "not framed by IHDR and IEND";
        return std::nullopt;
    }
    if (!found) {
        ADD_FAILURE() << "no iTXt chunk";
        return std::nullopt;
    }
    EXPECT_EQ(found->keyword, "Description");
    EXPECT_EQ(found->compressed, 0);
    EXPECT_EQ(found->method, 0);
    EXPECT_EQ(found->language, "");
    EXPECT_EQ(found->translatedKeyword, "");
    EXPECT_EQ(found->text.find('\0'), std::string::npos);
    EXPECT_EQ(found->text.find('\n'), std::string::npos) << "one line";
    if (rawText) *rawText = found->text;
    auto parsed = frontendtest::parseJsonLine(found->text);
    if (!parsed) ADD_FAILURE() << "not a strict JSON object: " << found->text;
    return parsed;
}

// ---- what the test knows by itself -------------------------------------------

std::string contourVersion() {
    const CommandResult run = frontendtest::runCommand({CONTOUR_BIN, "--version"}, fs::current_path());
    const std::string prefix = "contour ";
    if (run.exitStatus != 0 || run.out.rfind(prefix, 0) != 0 || run.out.back() != '\n') return "?";
    return run.out.substr(prefix.size(), run.out.size() - prefix.size() - 1);
}

std::string xxh3Hex(const std::string& bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
    return text;
}

// 1700000000 s after the epoch is 2023-11-14 22:13:20 UTC.
constexpr timespec kImageTime{1700000000, 123456789};
constexpr const char* kImageTimeText = "2023-11-14T22:13:20.123456789Z";

void setModificationTime(const fs::path& file, const timespec& time) {
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// ---- the kept PNGs of real runs ---------------------------------------------

struct KeptCase {
    std::string command;
    std::string folder;
    std::string only;
    int border;
    // Each result kept: its file stem, its level or pair number, and for a
    // pair its dark and light greys.
    struct Kept {
        std::string stem;
        int number;
        int dark = -1, light = -1;
    };
    std::vector<Kept> kept;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.command; }

class KeptPngProvenance : public ::testing::TestWithParam<KeptCase> {
protected:
    TempDir root;
};

// A name with quotes, '<', '&' and a byte that is not UTF-8 (a line break
// cannot be handed to the programs at all; provenanceText's own test has it).
const std::string kHostileStem = std::string("se\"a <&> \xff'q");

TEST_P(KeptPngProvenance, NamesProgramResultAndTheSourceImage) {
    const KeptCase& c = GetParam();
    const fs::path image = root.path() / (kHostileStem + ".png");
    testsupport::writeImage(root.path() / "plain.png", testsupport::randomImage(24, 32, CV_8UC3, 11));
    fs::rename(root.path() / "plain.png", image);
    setModificationTime(image, kImageTime);
    const std::string imageBytes = testsupport::readFile(image);

    const CommandResult run = frontendtest::runContour(
        {c.command, image.string(), "--workdir", "w", "--format", "png", "--only", c.only}, root.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const std::string version = contourVersion();
    for (const auto& kept : c.kept) {
        SCOPED_TRACE(kept.stem);
        const fs::path png = root.path() / "w" / c.folder / (kept.stem + ".png");
        const auto fields = provenanceOf(testsupport::readFile(png));
        ASSERT_TRUE(fields);
        EXPECT_EQ(jsonText(*fields, "tool"), "contour");
        EXPECT_EQ(jsonText(*fields, "version"), version);
        EXPECT_EQ(jsonText(*fields, "program"), c.command);
        if (kept.dark < 0) {
            EXPECT_EQ(jsonNumber(*fields, "level"), kept.number);
            EXPECT_EQ(fields->count("pair"), 0u);
        } else {
            EXPECT_EQ(jsonNumber(*fields, "pair"), kept.number);
            EXPECT_EQ(jsonNumber(*fields, "dark"), kept.dark);
            EXPECT_EQ(jsonNumber(*fields, "light"), kept.light);
            EXPECT_EQ(fields->count("level"), 0u);
        }
        EXPECT_EQ(jsonNumber(*fields, "border"), c.border);
        // Strict UTF-8 text with U+FFFD for the stray byte; the exact bytes beside it.
        EXPECT_EQ(jsonText(*fields, "image"), "se\"a <&> \xef\xbf\xbd'q.png");
        EXPECT_EQ(frontendtest::decodeBase64(jsonText(*fields, "image_bytes")), kHostileStem + ".png");
        EXPECT_EQ(jsonNumber(*fields, "width"), 32);
        EXPECT_EQ(jsonNumber(*fields, "height"), 24);
        EXPECT_EQ(jsonText(*fields, "modified"), kImageTimeText);
        EXPECT_EQ(jsonText(*fields, "xxh3"), xxh3Hex(imageBytes));
        // The text changes nothing of the pixels.
        const cv::Mat decoded = codecs::readImage(png.string(), cv::IMREAD_COLOR);
        EXPECT_EQ(decoded.size(), cv::Size(32, 24));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, KeptPngProvenance,
    ::testing::Values(KeptCase{"levels",
                               "Result Contour detection 4 Levels Without Masque",
                               "1,3",
                               1,
                               {{"ContoursL1", 1}, {"ContoursL3", 3}}},
                      KeptCase{"patterns",
                               "Result Contour detection ALL Levels Without Masque",
                               "1,3,14",
                               2,
                               {{"HRB1", 1, 0, 32}, {"HRB3", 3, 0, 96}, {"HRB14", 14, 208, 240}}}),
    [](const ::testing::TestParamInfo<KeptCase>& testCase) { return testCase.param.command; });

// A packaged tool shows the same text: what the README tells users to run.
TEST(KeptPngProvenanceShown, ByExiftool) {
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (scripts/install-deps.sh installs it)";
    TempDir root;
    const fs::path image = root.path() / "sea.png";
    testsupport::writeImage(image, testsupport::randomImage(12, 16, CV_8UC3, 4));
    const CommandResult run = frontendtest::runContour(
        {"levels", image.string(), "--workdir", "w", "--format", "png", "--only", "2"}, root.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const fs::path png = root.path() / "w" / "Result Contour detection 4 Levels Without Masque" / "ContoursL2.png";
    std::string text;
    ASSERT_TRUE(provenanceOf(testsupport::readFile(png), &text));

    const CommandResult shown =
        frontendtest::runCommand({"/bin/sh", "-c", "exec exiftool -s3 -Description \"$0\"", png.string()}, root.path());
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out, text + "\n");
}

// ---- the text itself, for names no program is handed -------------------------

struct NameCase {
    std::string name;
    std::string file;   // the image's path as given
    std::string shown;  // "image" as a strict JSON reader gives it back
    bool exactBytes;    // whether "image_bytes" must come with it
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ProvenanceOfName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProvenanceOfName, KeepsTheChunkWholeAndTheNameRecoverable) {
    const NameCase& c = GetParam();
    contour::frontend::ResultOrigin origin{&protocol::patternsProgram(), 6, c.file, std::nullopt};
    const std::vector<std::uint8_t> chunk = contour::frontend::provenanceChunk(origin, 5, 7);
    // A whole PNG around the chunk, so that the walker checks it in place.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                            std::string("\0\0\0\x0dIHDR\0\0\0\x05\0\0\0\x07\x08\x02\0\0\0", 21) +
                            [] {
                                const std::string body("IHDR\0\0\0\x05\0\0\0\x07\x08\x02\0\0\0", 17);
                                const std::uint32_t crc = crc32Of(body);
                                return std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                                   static_cast<char>(crc >> 8), static_cast<char>(crc)};
                            }() +
                            std::string(chunk.begin(), chunk.end()) +
                            std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    const auto fields = provenanceOf(png);
    ASSERT_TRUE(fields);
    EXPECT_EQ(jsonText(*fields, "image"), c.shown);
    if (c.exactBytes)
        EXPECT_EQ(frontendtest::decodeBase64(jsonText(*fields, "image_bytes")), fs::path(c.file).filename().string());
    else
        EXPECT_EQ(fields->count("image_bytes"), 0u);
    // Pair 7 and its greys; no identity was at hand, so none is claimed.
    EXPECT_EQ(jsonNumber(*fields, "pair"), 7);
    EXPECT_EQ(jsonNumber(*fields, "dark"), 0);
    EXPECT_EQ(jsonNumber(*fields, "light"), 224);
    EXPECT_EQ(jsonNumber(*fields, "border"), 2);
    EXPECT_EQ(jsonNumber(*fields, "width"), 5);
    EXPECT_EQ(jsonNumber(*fields, "height"), 7);
    EXPECT_EQ(fields->count("modified"), 0u);
    EXPECT_EQ(fields->count("xxh3"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProvenanceOfName,
    ::testing::Values(
        NameCase{"Plain", "/photos/2024/sea.jpg", "sea.jpg", false},
        NameCase{"LineBreakAndQuotes", "dir/two\nlines \"<x>\".png", "two\nlines \"<x>\".png", false},
        NameCase{"StrayBytes", std::string("a\xff\xc3(b\xe2\x82.png"),
                 std::string("a\xef\xbf\xbd\xef\xbf\xbd(b\xef\xbf\xbd\xef\xbf\xbd.png"), true},
        NameCase{"ControlsAndUtf8", std::string("\x01\x7f\xc3\xa9t\xc3\xa9\t.png"),
                 std::string("\x01\x7f\xc3\xa9t\xc3\xa9\t.png"), false}),
    [](const ::testing::TestParamInfo<NameCase>& testCase) { return testCase.param.name; });

}  // namespace
