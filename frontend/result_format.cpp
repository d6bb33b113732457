// Result formats and the conversion of a BMP result. PNG has encoders of
// its own (result_png: palette PNG for a level map, a fast deflate for the
// rest, read row by row from the BMP); the other formats go through OpenCV's,
// set for speed where the format allows it: a conversion runs once per result
// and must not cost more than the program that made the result.
#include "result_format.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"

#include "atomic_file.hpp"
#include "bmp_rows.hpp"
#include "display_text.hpp"
#include "png_conversion.hpp"
#include "result_provenance.hpp"

namespace contour::frontend {

namespace {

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
    return kFormats[0];
}

// Fast settings: WebP above quality 100 is its
// lossless mode, the only one that keeps a pattern image's red pixels exact;
// JPEG at a high quality for the photographs' own colours.
std::vector<int> encoderSettings(ResultFormat format) {
    switch (format) {
        case ResultFormat::Webp:
            return {cv::IMWRITE_WEBP_QUALITY, 101};
        case ResultFormat::Jpg:
            return {cv::IMWRITE_JPEG_QUALITY, 95};
        case ResultFormat::Png:
        case ResultFormat::Tiff:
        case ResultFormat::Bmp:
            break;
    }
    return {};
}

// The PNG of a result with its provenance, which names the result's size:
// the BMP is opened (and checked) once, its size read from the header that
// the conversion then reads the rows by.
bool convertToPngWithOrigin(const std::filesystem::path& bmp, const std::filesystem::path& target,
                            std::span<const protocol::BgrColour> colours, const ResultOrigin& origin,
                            std::string& error) {
    const launch::CheckedFile opened = result_png::openResultBmp(bmp);
    if (!opened.opened()) {
        error = "cannot convert " + launch::quotedPath(bmp) + ": " + opened.refusal;
        return false;
    }
    const std::vector<std::uint8_t> text = provenanceChunk(origin, opened.bmp.width, opened.bmp.height);
    return result_png::convertOpenedToPng(opened, bmp, target, colours, error, text);
}

}  // namespace

std::optional<ResultFormat> parseResultFormat(std::string_view name) {
    for (const auto& info : kFormats)
        if (info.name == name) return info.format;
    return std::nullopt;
}

std::string_view formatName(ResultFormat format) { return infoOf(format).name; }
std::string_view formatExtension(ResultFormat format) { return infoOf(format).extension; }
bool isLossless(ResultFormat format) { return infoOf(format).lossless; }
bool needsCodecs(ResultFormat format) { return format != ResultFormat::Bmp && format != ResultFormat::Png; }

std::optional<long long> largestSide(ResultFormat format) {
    // A WebP header stores each side in 14 bits.
    if (format == ResultFormat::Webp) return 16383;
    return std::nullopt;
}

std::filesystem::path convertedPath(const std::filesystem::path& bmp, ResultFormat format) {
    std::filesystem::path converted = bmp;
    converted.replace_extension(formatExtension(format));
    return converted;
}

std::vector<protocol::BgrColour> resultColours(const protocol::ProgramInfo& program, std::size_t index) {
    if (program.command != protocol::levelsProgram().command) return {};
    return protocol::levelMapColours(program.results.at(index).number);
}

std::optional<std::filesystem::path> convertResult(const std::filesystem::path& bmp,
                                                   ResultFormat format, std::string& error,
                                                   std::span<const protocol::BgrColour> colours,
                                                   const ResultOrigin* origin) {
    const std::filesystem::path target = convertedPath(bmp, format);
    if (format == ResultFormat::Png) {
        const bool written = origin != nullptr
                                 ? convertToPngWithOrigin(bmp, target, colours, *origin, error)
                                 : result_png::convertToPng(bmp, target, colours, error);
        if (!written) return std::nullopt;
        return target;
    }
    std::vector<unsigned char> encoded;
    try {
        const cv::Mat image = codecs::readImage(bmp.string(), cv::IMREAD_UNCHANGED);
        if (image.empty()) {
            error = "cannot read " + launch::quotedPath(bmp);
            return std::nullopt;
        }
        if (!codecs::encodeImage(std::string(formatExtension(format)), image, encoded,
                          encoderSettings(format))) {
            error = "cannot encode " + launch::quotedPath(bmp) + " as " + std::string(formatName(format));
            return std::nullopt;
        }
    } catch (const cv::Exception& failure) {
        error = "cannot convert " + launch::quotedPath(bmp) + ": " + failure.err;
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        error = "not enough memory to convert " + launch::quotedPath(bmp);
        return std::nullopt;
    } catch (const codecs::ModuleUnavailable& unavailable) {
        error = "cannot convert " + launch::quotedPath(bmp) + ": " + unavailable.what();
        return std::nullopt;
    }
    if (!launch::writeFileAtomically(target, encoded)) {
        error = "cannot write " + launch::quotedPath(target) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return target;
}

}  // namespace contour::frontend
