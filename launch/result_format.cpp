// The table of result formats: name, extension and whether it keeps colours.
#include "result_format.hpp"

#include <array>
#include <cstdio>

#include "handoff_protocol.hpp"

namespace contour::launch {

namespace {

// Each format is one row of a constant table, and the name, extension and lossless queries are
// linear lookups in it, so a new format needs a row here as well as its enumerator. The codec and
// side-limit queries compare the enumerator directly instead. The path and name builders only
// assemble text and touch no files.
struct FormatInfo {
    ResultFormat format;
    std::string_view name;
    std::string_view extension;
    bool lossless;
};

constexpr std::array<FormatInfo, 5> kFormats{{
    {ResultFormat::Bmp, "bmp", ".bmp", true},
    {ResultFormat::Png, "png", ".png", true},
    {ResultFormat::Tiff, "tiff", ".tiff", true},
    {ResultFormat::Webp, "webp", ".webp", true},
    {ResultFormat::Jpg, "jpg", ".jpg", false},
}};

const FormatInfo& infoOf(ResultFormat format) {
    for (const auto& info : kFormats)
        if (info.format == format) return info;
    // Reached only for a value without a row, which is then described as BMP.
    return kFormats[0];
}

}  // namespace

std::optional<ResultFormat> parseResultFormat(std::string_view name) {
    // The match is exact and case-sensitive: "PNG" and ".png" both yield nothing.
    for (const auto& info : kFormats)
        if (info.name == name) return info.format;
    return std::nullopt;
}

std::string_view formatName(ResultFormat format) { return infoOf(format).name; }
std::string_view formatExtension(ResultFormat format) { return infoOf(format).extension; }
bool isLossless(ResultFormat format) { return infoOf(format).lossless; }
bool needsCodecs(ResultFormat format) { return format == ResultFormat::Jpg; }

std::optional<long long> largestSide(ResultFormat format) {
    // A WebP header stores each side in 14 bits.
    if (format == ResultFormat::Webp) return 16383;
    return std::nullopt;
}

std::filesystem::path convertedPath(const std::filesystem::path& bmp, ResultFormat format) {
    std::filesystem::path converted = bmp;
    // Only the last extension is replaced: "x.y.bmp" becomes "x.y.png" for Png.
    converted.replace_extension(formatExtension(format));
    return converted;
}

std::string flatResultName(const std::string& imageName, const std::string& command, int number,
                           std::string_view extension) {
    // "pair", the longest 32-bit int (11 characters) and the terminator take exactly 16 bytes.
    char result[16];
    if (command == protocol::levelsProgram().command)
        std::snprintf(result, sizeof result, "L%d", number);
    else
        std::snprintf(result, sizeof result, "pair%02d", number);
    std::string name = imageName;
    name += '-';
    name += result;
    name += extension;
    return name;
}

}  // namespace contour::launch
