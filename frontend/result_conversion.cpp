// The conversion of a BMP result into another format. PNG, TIFF and WebP have
// encoders of their own (result_png: a level map at its true depth, the rest
// as RGB set for speed, read row by row from the BMP); JPEG goes through
// OpenCV's codec module. A conversion runs once per result and must not cost
// more than the program that made the result.
#include "result_conversion.hpp"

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

// JPEG at a high quality for the photographs' own colours.
std::vector<int> jpegSettings() { return {cv::IMWRITE_JPEG_QUALITY, 95}; }

// The project's own encoder of a lossless format; none for bmp and jpg.
std::optional<result_png::LosslessFormat> ownEncoder(launch::ResultFormat format) {
    switch (format) {
        case launch::ResultFormat::Png: return result_png::LosslessFormat::Png;
        case launch::ResultFormat::Tiff: return result_png::LosslessFormat::Tiff;
        case launch::ResultFormat::Webp: return result_png::LosslessFormat::Webp;
        case launch::ResultFormat::Bmp:
        case launch::ResultFormat::Jpg: break;
    }
    return std::nullopt;
}

// A PNG, TIFF or WebP of a result with its provenance as the file's
// description, which names the result's size: the BMP is opened (and
// checked) once, its size read from the header that the conversion then
// reads the rows by.
bool convertWithOrigin(const std::filesystem::path& bmp, const std::filesystem::path& target,
                       result_png::LosslessFormat format, std::span<const protocol::BgrColour> colours,
                       const ResultOrigin& origin, std::string& error) {
    const launch::CheckedFile opened = result_png::openResultBmp(bmp);
    if (!opened.opened()) {
        error = "cannot convert " + launch::quotedPath(bmp) + ": " + opened.refusal;
        return false;
    }
    const std::string text = provenanceText(origin, opened.bmp.width, opened.bmp.height);
    return result_png::convertOpened(opened, bmp, target, format, colours, error, text);
}

}  // namespace

std::vector<protocol::BgrColour> resultColours(const protocol::ProgramInfo& program, std::size_t index) {
    if (program.command != protocol::levelsProgram().command) return {};
    return protocol::levelMapColours(program.results.at(index).number);
}

std::optional<std::filesystem::path> convertResult(const std::filesystem::path& bmp,
                                                   launch::ResultFormat format, std::string& error,
                                                   std::span<const protocol::BgrColour> colours,
                                                   const ResultOrigin* origin) {
    const std::filesystem::path target = convertedPath(bmp, format);
    if (const auto own = ownEncoder(format)) {
        const bool written = origin != nullptr
                                 ? convertWithOrigin(bmp, target, *own, colours, *origin, error)
                                 : result_png::convertToLossless(bmp, target, *own, colours, error);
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
        if (!codecs::encodeImage(std::string(formatExtension(format)), image, encoded, jpegSettings())) {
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
