// The choice is made from the file's first bytes only: a PNG or JPEG
// signature tries the matching row decoder, everything else (BMP, TIFF,
// WebP, the PNM family, unknown bytes) goes to cv::imread.
#include "image_loading.hpp"

#include <new>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"

#include "image_format.hpp"
#include "jpeg_row_decoder.hpp"
#include "jpeg_scan_count.hpp"
#include "png_row_decoder.hpp"

namespace analogy {

namespace {

// Other leaves the switch and comes back as a declined opening, with neither a decoder nor a
// refusal, which chooseDecoder reads as a file for cv::imread.
RowDecoderOpening openRows(ImageFormat format, const std::string& path) {
    switch (format) {
    case ImageFormat::Png: return openPngRows(path);
    case ImageFormat::Jpeg: return openJpegRows(path);
    case ImageFormat::Other: break;
    }
    return declinedOpening("neither PNG nor JPEG");
}

}  // namespace

// The route starts as OpenCv and changes only for a refusal or an opened decoder, so a declined
// PNG needs no branch of its own. The header is kept even then, because earlyRefusal judges the
// result's size from it.
DecoderChoice chooseDecoder(const std::string& path) {
    const ImageFormat format = formatOfFile(path);
    RowDecoderOpening opening = openRows(format, path);
    DecoderChoice choice;
    choice.header = opening.header;
    choice.reason = std::move(opening.reason);
    if (opening.refused) {
        choice.route = DecodeRoute::Refused;
    } else if (opening.decoder) {
        choice.route = DecodeRoute::Rows;
        choice.rows = std::move(opening.decoder);
    } else if (format == ImageFormat::Jpeg) {
        // The row decoder counts scans as it reads; cv::imread does not.
        if (auto refusal = jpegScanRefusal(path)) {
            choice.route = DecodeRoute::Refused;
            choice.reason = std::move(*refusal);
        }
    }
    return choice;
}

// For example, 30000 x 30000 is 900,000,000 pixels, within the default 2^30, but its BMP needs
// 2,700,000,054 bytes, above 2,147,483,647, so it is refused here.
std::optional<std::string> earlyRefusal(const DecoderChoice& choice) {
    if (choice.route == DecodeRoute::Refused) return choice.reason;
    if (choice.header) return resultSizeRefusal(*choice.header);
    return std::nullopt;
}

// All or nothing: when a row fails, the rows already read are dropped and an empty image carries
// the decoder's error.
LoadedImage readAllRows(RowDecoder& decoder) {
    const ImageSize size = decoder.header();
    LoadedImage loaded;
    try {
        loaded.bgr.create(size.height, size.width, CV_8UC3);
    } catch (const cv::Exception&) {
        return {cv::Mat(), "not enough memory for the image"};
    } catch (const std::bad_alloc&) {
        return {cv::Mat(), "not enough memory for the image"};
    }
    // Three bytes a pixel, so 1000 columns give 3000 bytes; widened before multiplying so that the
    // product is not formed in int.
    const auto rowBytes = static_cast<std::size_t>(size.width) * 3;
    for (int i = 0; i < size.height; ++i) {
        if (!decoder.nextRow({loaded.bgr.ptr<std::uint8_t>(i), rowBytes}))
            return {cv::Mat(), decoder.error()};
    }
    return loaded;
}

LoadedImage loadWithOpenCv(const std::string& path) {
    try {
        cv::Mat image = codecs::readImage(path, cv::IMREAD_COLOR);
        // cv::imread can fail without throwing, by returning an empty image.
        if (image.empty()) return {cv::Mat(), "OpenCV cannot decode the file"};
        return {std::move(image), ""};
    } catch (const cv::Exception& exception) {
        return {cv::Mat(), exception.what()};
    } catch (const codecs::ModuleUnavailable& unavailable) {
        return {cv::Mat(), unavailable.what()};
    } catch (const std::bad_alloc&) {
        return {cv::Mat(), "not enough memory for the image"};
    }
}

LoadedImage loadImage(const std::string& path) {
    DecoderChoice choice = chooseDecoder(path);
    switch (choice.route) {
    case DecodeRoute::Refused: return {cv::Mat(), choice.reason, true};
    case DecodeRoute::OpenCv: return loadWithOpenCv(path);
    case DecodeRoute::Rows: break;
    }
    LoadedImage loaded = readAllRows(*choice.rows);
    // The scan limit can be hit while rows are being read. Such a file must not fall through to
    // cv::imread, which does not count scans; any other failure, even lack of memory, gets that
    // second try.
    loaded.refusedByLimit = loaded.bgr.empty() && choice.rows->refusedByLimit();
    if (!loaded.bgr.empty() || loaded.refusedByLimit) return loaded;
    choice.rows.reset();  // close the file before it is opened again
    return loadWithOpenCv(path);
}

}  // namespace analogy
