// Fuzz target: arbitrary bytes as an image file, loaded through the row
// decoders' route against cv::imread(IMREAD_COLOR) of the same file. The
// outcomes allowed: the same pixels; no image from either; or no image from
// the route because a limit refused the file (too many JPEG scans, or a
// header beyond the pixel limits, where cv::imread gives nothing either). A row
// decoder that finishes must give cv::imread's pixels without help; one that
// fails may leave the file to cv::imread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "fuzz_support.hpp"
#include "image_codecs.hpp"
#include "image_loading.hpp"
#include "jpeg_scan_count.hpp"

namespace {

using fuzzing::require;

struct ImreadOutcome {
    cv::Mat image;
    bool threw = false;
};

ImreadOutcome imreadOutcome(const std::string& path) {
    ImreadOutcome outcome;
    try {
        // Through the codecs' own guard, as the decoders call it: OpenCV's
        // DICOM reader aborts on some inputs.
        outcome.image = codecs::readImage(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        outcome.threw = true;
    }
    return outcome;
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "cannot create the input file");
    const bool written = std::fwrite(data, 1, size, file) == size;
    require(std::fclose(file) == 0 && written, "cannot write the input file");
}

void checkRowDecoderAlone(analogy::RowDecoder& rows, const ImreadOutcome& expected) {
    const analogy::LoadedImage decoded = analogy::readAllRows(rows);
    if (decoded.bgr.empty()) return;  // loadImage hands the file to cv::imread
    require(!expected.threw && !expected.image.empty(), "row decoder gives an image, imread none");
    require(sameImage(decoded.bgr, expected.image), "row decoder's pixels differ from imread's");
}

void checkLoad(const std::string& path, const ImreadOutcome& expected, bool refused) {
    const analogy::LoadedImage loaded = analogy::loadImage(path);
    if (!loaded.bgr.empty()) {
        require(!expected.threw && !expected.image.empty(),
                "loadImage gives an image, imread none");
        require(sameImage(loaded.bgr, expected.image), "loadImage's pixels differ from imread's");
        return;
    }
    if (expected.threw || expected.image.empty()) return;  // both give nothing
    require(refused || loaded.error == analogy::tooManyScansMessage(),
            "loadImage gives nothing where imread gives an image, without a limit");
}

}  // namespace

namespace {
std::string path;  // the input file, in the target's own scratch directory
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    path = (fuzzing::enterScratchDirectory("fuzz-decode") / "query").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeFile(path, data, size);
    const ImreadOutcome expected = imreadOutcome(path);

    analogy::DecoderChoice choice = analogy::chooseDecoder(path);
    const bool refused = choice.route == analogy::DecodeRoute::Refused;
    if (refused && choice.reason != analogy::tooManyScansMessage())
        // imread throws for the limit, or fails earlier on a broken header.
        require(expected.threw || expected.image.empty(),
                "refused for the pixel limit where imread gives an image");
    if (choice.route == analogy::DecodeRoute::Rows) checkRowDecoderAlone(*choice.rows, expected);
    choice.rows.reset();
    checkLoad(path, expected, refused);
    return 0;
}
