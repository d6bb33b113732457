// The provenance that `contour --format png|tiff|webp` writes into each kept
// result, read back by each format's own means: a PNG's chunks walked and
// their CRCs checked here, a TIFF's ImageDescription through libtiff, a
// WebP's XMP chunk through libwebp's demuxer and its dc:description taken
// out of the packet and unescaped here; the text parsed by a strict JSON reader, and every field compared with
// what the test knows on its own (the name it gave the image, the times it
// set, the size it drew, the XXH3 it computed, the version `contour
// --version` prints, the pairs' greys as documented).
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>
#include <webp/demux.h>
#include <xxhash.h>

#include "command_runner.hpp"
#include "image_codecs.hpp"
#include "json_line.hpp"
#include "png_conversion.hpp"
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

// ---- TIFF and WebP ------------------------------------------------------------

// The text as a strict JSON reader takes it: one line, no NUL.
std::optional<JsonObject> parsedDescription(const std::string& text, std::string* rawText) {
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    if (rawText) *rawText = text;
    auto parsed = frontendtest::parseJsonLine(text);
    if (!parsed) ADD_FAILURE() << "not a strict JSON object: " << text;
    return parsed;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The ImageDescription of the TIFF's one image, which must be ASCII as the
// tag's type says.
std::optional<JsonObject> tiffProvenanceOf(const fs::path& file, std::string* rawText) {
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(file.c_str(), "r"));
    if (!tiff) {
        ADD_FAILURE() << "libtiff cannot open " << file;
        return std::nullopt;
    }
    const char* description = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEDESCRIPTION, &description) != 1 || description == nullptr) {
        ADD_FAILURE() << "no ImageDescription";
        return std::nullopt;
    }
    EXPECT_EQ(TIFFNumberOfDirectories(tiff.get()), 1);
    const std::string text(description);
    for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << "not ASCII: " << text;
    return parsedDescription(text, rawText);
}

// XML text back to what it holds: the five named entities and numeric
// references (ASCII ones are all a JSON line needs).
std::string xmlUnescaped(std::string_view text) {
    static const std::vector<std::pair<std::string_view, char>> named = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '&') {
            plain += text[at++];
            continue;
        }
        bool known = false;
        for (const auto& [entity, c] : named)
            if (text.substr(at, entity.size()) == entity) {
                plain += c;
                at += entity.size();
                known = true;
                break;
            }
        if (known) continue;
        const std::size_t end = text.find(';', at);
        if (text.substr(at, 2) != "&#" || end == std::string_view::npos) {
            ADD_FAILURE() << "a bare '&' in XML text";
            return plain;
        }
        const std::string number(text.substr(at + 2, end - at - 2));
        const unsigned long code =
            number[0] == 'x' ? std::stoul(number.substr(1), nullptr, 16) : std::stoul(number, nullptr, 10);
        EXPECT_LT(code, 0x80u) << "only ASCII by reference here";
        plain += static_cast<char>(code);
        at = end + 1;
    }
    return plain;
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The WebP's one XMP chunk: an XMP packet whose dc:description holds the
// text in its x-default entry.
std::optional<JsonObject> webpProvenanceOf(const std::string& bytes, std::string* rawText) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&data));
    if (!demuxer) {
        ADD_FAILURE() << "libwebp cannot demux the file";
        return std::nullopt;
    }
    EXPECT_TRUE(WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & XMP_FLAG) << "VP8X names no XMP";
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demuxer.get(), "XMP ", 1, &chunk)) {
        ADD_FAILURE() << "no XMP chunk";
        return std::nullopt;
    }
    EXPECT_EQ(chunk.num_chunks, 1);
    const std::string packet(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    EXPECT_EQ(packet.rfind("<?xpacket begin=", 0), 0u) << packet;
    EXPECT_NE(packet.find("xmlns:dc=\"http://purl.org/dc/elements/1.1/\""), std::string::npos) << packet;
    const std::string open = "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">";
    const std::size_t begin = packet.find(open);
    const std::size_t end = packet.find("</rdf:li></rdf:Alt></dc:description>");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        ADD_FAILURE() << "no dc:description in " << packet;
        return std::nullopt;
    }
    const std::string_view escaped = std::string_view(packet).substr(begin + open.size(), end - begin - open.size());
    EXPECT_EQ(escaped.find('<'), std::string_view::npos) << "markup inside the text";
    return parsedDescription(xmlUnescaped(escaped), rawText);
}

// The provenance of a kept result of the format its extension names.
std::optional<JsonObject> provenanceOfFile(const fs::path& file, std::string* rawText = nullptr) {
    const std::string extension = file.extension().string();
    if (extension == ".tiff" || extension == ".tif") return tiffProvenanceOf(file, rawText);
    if (extension == ".webp") return webpProvenanceOf(testsupport::readFile(file), rawText);
    return provenanceOf(testsupport::readFile(file), rawText);
}

// The formats that carry it, by their --format names.
const auto kFormats = ::testing::Values(std::string("png"), std::string("tiff"), std::string("webp"));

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

class KeptProvenance : public ::testing::TestWithParam<std::tuple<KeptCase, std::string>> {
protected:
    TempDir root;
};

// A name with quotes, '<', '&' and a byte that is not UTF-8 (a line break
// cannot be handed to the programs at all; provenanceText's own test has it).
const std::string kHostileStem = std::string("se\"a <&> \xff'q");

TEST_P(KeptProvenance, NamesProgramResultAndTheSourceImage) {
    const KeptCase& c = std::get<0>(GetParam());
    const std::string& format = std::get<1>(GetParam());
    const fs::path image = root.path() / (kHostileStem + ".png");
    testsupport::writeImage(root.path() / "plain.png", testsupport::randomImage(24, 32, CV_8UC3, 11));
    fs::rename(root.path() / "plain.png", image);
    setModificationTime(image, kImageTime);
    const std::string imageBytes = testsupport::readFile(image);

    const CommandResult run = frontendtest::runContour(
        {c.command, image.string(), "--workdir", "w", "--format", format, "--only", c.only}, root.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const std::string version = contourVersion();
    for (const auto& kept : c.kept) {
        SCOPED_TRACE(kept.stem);
        const fs::path png = root.path() / "w" / c.folder / (kept.stem + "." + format);
        const auto fields = provenanceOfFile(png);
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
    Programs, KeptProvenance,
    ::testing::Combine(::testing::Values(KeptCase{"levels",
                               "Result Contour detection 4 Levels Without Masque",
                               "1,3",
                               1,
                               {{"ContoursL1", 1}, {"ContoursL3", 3}}},
                      KeptCase{"patterns",
                               "Result Contour detection ALL Levels Without Masque",
                               "1,3,14",
                               2,
                               {{"HRB1", 1, 0, 32}, {"HRB3", 3, 0, 96}, {"HRB14", 14, 208, 240}}}),
                       kFormats),
    [](const ::testing::TestParamInfo<std::tuple<KeptCase, std::string>>& testCase) {
        return std::get<0>(testCase.param).command + "_" + std::get<1>(testCase.param);
    });

// A packaged tool shows the same text: what the README tells users to run.
// The image's name has characters XML escapes and one beyond ASCII, which
// a TIFF holds as a JSON escape (and exiftool shows so).
class KeptProvenanceShown : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptProvenanceShown, ByExiftool) {
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (scripts/install-deps.sh installs it)";
    const std::string& format = GetParam();
    TempDir root;
    const fs::path image = root.path() / "s\xc3\xa9" "a <&> \"x\".png";
    testsupport::writeImage(root.path() / "sea.png", testsupport::randomImage(12, 16, CV_8UC3, 4));
    fs::rename(root.path() / "sea.png", image);
    const CommandResult run = frontendtest::runContour(
        {"levels", image.string(), "--workdir", "w", "--format", format, "--only", "2"}, root.path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const fs::path png =
        root.path() / "w" / "Result Contour detection 4 Levels Without Masque" / ("ContoursL2." + format);
    std::string text;
    const auto fields = provenanceOfFile(png, &text);
    ASSERT_TRUE(fields);
    EXPECT_EQ(jsonText(*fields, "image"), "s\xc3\xa9" "a <&> \"x\".png");

    // exiftool names the TIFF tag by its own name; the PNG's text and the
    // WebP's XMP description are both its "Description".
    const std::string tag = format == "tiff" ? "-ImageDescription" : "-Description";
    const CommandResult shown = frontendtest::runCommand(
        {"/bin/sh", "-c", "exec exiftool -s3 \"$0\" \"$1\"", tag, png.string()}, root.path());
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out, text + "\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, KeptProvenanceShown, kFormats,
                         [](const ::testing::TestParamInfo<std::string>& testCase) { return testCase.param; });

// ---- the text itself, for names no program is handed -------------------------

struct NameCase {
    std::string name;
    std::string file;   // the image's path as given
    std::string shown;  // "image" as a strict JSON reader gives it back
    bool exactBytes;    // whether "image_bytes" must come with it
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ProvenanceOfName : public ::testing::TestWithParam<NameCase> {};

// The fields of pair 7's text for `c`, 5 by 7 pixels; no identity was at
// hand, so none is claimed.
void expectFieldsOfName(const std::optional<JsonObject>& fields, const NameCase& c) {
    ASSERT_TRUE(fields);
    EXPECT_EQ(jsonText(*fields, "image"), c.shown);
    if (c.exactBytes)
        EXPECT_EQ(frontendtest::decodeBase64(jsonText(*fields, "image_bytes")), fs::path(c.file).filename().string());
    else
        EXPECT_EQ(fields->count("image_bytes"), 0u);
    EXPECT_EQ(jsonNumber(*fields, "pair"), 7);
    EXPECT_EQ(jsonNumber(*fields, "dark"), 0);
    EXPECT_EQ(jsonNumber(*fields, "light"), 224);
    EXPECT_EQ(jsonNumber(*fields, "border"), 2);
    EXPECT_EQ(jsonNumber(*fields, "width"), 5);
    EXPECT_EQ(jsonNumber(*fields, "height"), 7);
    EXPECT_EQ(fields->count("modified"), 0u);
    EXPECT_EQ(fields->count("xxh3"), 0u);
}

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
    expectFieldsOfName(provenanceOf(png), c);
}

// The same text in a TIFF (ASCII only, the rest escaped) and a WebP (inside
// XML) reads back as the same JSON.
TEST_P(ProvenanceOfName, ReadsBackTheSameFromTiffAndWebp) {
    const NameCase& c = GetParam();
    const contour::frontend::ResultOrigin origin{&protocol::patternsProgram(), 6, c.file, std::nullopt};
    const std::string text = contour::frontend::provenanceText(origin, 5, 7);
    TempDir dir;
    const fs::path bmp = dir.path() / "HRB7.bmp";
    testsupport::writeImage(bmp, testsupport::randomImage(7, 5, CV_8UC3, 3));
    for (const auto& [name, format] : {std::pair{"HRB7.tiff", result_png::LosslessFormat::Tiff},
                                       std::pair{"HRB7.webp", result_png::LosslessFormat::Webp}}) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_TRUE(result_png::convertToLossless(bmp, dir.path() / name, format, {}, error, text)) << error;
        std::string readBack;
        const auto fields = provenanceOfFile(dir.path() / name, &readBack);
        expectFieldsOfName(fields, c);
        if (fields) {
            EXPECT_EQ(*fields, *frontendtest::parseJsonLine(text));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProvenanceOfName,
    ::testing::Values(
        NameCase{"Plain", "/photos/2024/sea.jpg", "sea.jpg", false},
        NameCase{"LineBreakAndQuotes", "dir/two\nlines \"<x>\".png", "two\nlines \"<x>\".png", false},
        NameCase{"StrayBytes", std::string("a\xff\xc3(b\xe2\x82.png"),
                 std::string("a\xef\xbf\xbd\xef\xbf\xbd(b\xef\xbf\xbd\xef\xbf\xbd.png"), true},
        NameCase{"ControlsAndUtf8", std::string("\x01\x7f\xc3\xa9t\xc3\xa9\t.png"),
                 std::string("\x01\x7f\xc3\xa9t\xc3\xa9\t.png"), false},
        // Beyond U+FFFF: a surrogate pair in a TIFF.
        NameCase{"BeyondTheBasicPlane", std::string("\xf0\x9f\x8c\x8a & \xe6\xb5\xb7.png"),
                 std::string("\xf0\x9f\x8c\x8a & \xe6\xb5\xb7.png"), false}),
    [](const ::testing::TestParamInfo<NameCase>& testCase) { return testCase.param.name; });

}  // namespace
