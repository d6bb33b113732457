// Upload check and storage of the query image, run inside the checker child.
#include "query_image.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "atomic_file.hpp"
#include "image_codecs.hpp"
#include "image_loading.hpp"

namespace contour::viewer {
namespace {

// Takes the figure from the cap itself, so the text follows a change of it: 40,000,000 reads as
// "40 million".
std::string tooManyPixels() {
    return "The image has too many pixels (at most " + std::to_string(kMaxQueryPixels / 1'000'000) +
           " million).";
}

// Gives nothing only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `reason` is a fragment without a full stop, which is added here.
std::string beyondLimit(const std::string& reason) {
    std::string error = "The image cannot be used: ";
    error += reason;
    error += '.';
    return error;
}

// `ok` keeps its default of false, and the sizes stay 0.
QueryCheck refused(std::string error) {
    QueryCheck check;
    check.error = std::move(error);
    return check;
}

// Declared ahead because checkAndStoreQuery calls it before its definition below.
QueryCheck checkAndStoreDecodable(const std::filesystem::path& upload,
                                  const std::filesystem::path& destination);

}  // namespace

// The cap itself is allowed: 8000 x 5000 is exactly 40,000,000 and passes, 8001 x 5000 is refused.
std::optional<std::string> declaredSizeRefusal(ImageSize size) {
    if (size.width <= 0 || size.height <= 0) return "The image declares no pixels.";
    // Each side is checked on its own first, so the product below is of two
    // numbers under the cap and cannot overflow.
    if (size.width > kMaxQueryPixels || size.height > kMaxQueryPixels ||
        size.width * size.height > kMaxQueryPixels)
        return tooManyPixels();
    return std::nullopt;
}

// A file that openPlainFile refuses is returned as it is, with its own problem; the PNG checks
// apply only to an opened one.
contour::launch::CheckedFile openStoredQuery(const std::filesystem::path& path) {
    contour::launch::CheckedFile file = contour::launch::openPlainFile(path);
    if (!file.opened()) return file;
    // The signature and the header chunk, which holds the size.
    std::string header(33, '\0');
    ssize_t got = 0;
    // Only an interrupted read is repeated. Reading at offset 0 with pread leaves the descriptor's
    // position unmoved for whoever uses it next.
    while ((got = ::pread(file.file.get(), header.data(), header.size(), 0)) < 0 && errno == EINTR) {
    }
    // A failed read or an empty file leaves an empty header, which the signature test below
    // refuses.
    header.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto size = readImageSize(header);
    std::optional<std::string> refusal;
    // The signature is tested as well because readImageSize also knows other formats. Testing
    // `size` here keeps the dereferences in the next branch valid.
    if (!header.starts_with("\x89PNG\r\n\x1a\n") || !size)
        refusal = "it is not a PNG file, as the viewer stores the image";
    else if (declaredSizeRefusal(*size))
        refusal = "its header declares " + std::to_string(size->width) + " x " +
                  std::to_string(size->height) + " pixels, more than the viewer stores";
    // The descriptor is released before the refusal is filled in, so the caller gets the reason
    // but no file to read.
    if (refusal) {
        file.file.reset();
        file.problem = contour::launch::FileProblem::NotWhole;
        file.refusal = std::move(*refusal);
    }
    return file;
}

// Turns a missing codec module into an ordinary refusal with its reason; other exceptions pass on
// to the caller.
QueryCheck checkAndStoreQuery(const std::filesystem::path& upload,
                              const std::filesystem::path& destination) {
    try {
        return checkAndStoreDecodable(upload, destination);
    } catch (const codecs::ModuleUnavailable& unavailable) {
        std::string error = "The server cannot read images: ";
        error += unavailable.what();
        return refused(std::move(error));
    }
}

namespace {

// Runs from the cheapest test to the dearest: header, limits, decoding, encoding. The destination
// is written last, so an upload refused on the way leaves it untouched.
QueryCheck checkAndStoreDecodable(const std::filesystem::path& upload,
                                  const std::filesystem::path& destination) {
    const auto bytes = readWholeFile(upload);
    if (!bytes) return refused("The upload could not be read back from the working directory.");
    const auto declared = readImageSize(*bytes);
    if (!declared) return refused("The file is not an image (PNG, JPEG, BMP, WebP or TIFF).");
    // Must stay ahead of loadImage, so that an oversized image is refused before memory is spent
    // on its pixels.
    if (auto refusal = declaredSizeRefusal(*declared)) return refused(std::move(*refusal));

    // The programs' own limits (pixels, JPEG scans, result size), as they
    // would apply them to this file, before and while decoding.
    if (auto refusal = analogy::earlyRefusal(analogy::chooseDecoder(upload.string())))
        return refused(beyondLimit(*refusal));
    const analogy::LoadedImage loaded = analogy::loadImage(upload.string());
    const cv::Mat& image = loaded.bgr;
    // Tested before the empty image, so that a limit is reported with its own reason and not as
    // damage.
    if (loaded.refusedByLimit) return refused(beyondLimit(loaded.error));
    if (image.empty()) return refused("The file is not an image that can be read; it may be damaged.");
    // Checks the decoded size too, as the first check saw only what the header declares. Widening
    // first matters: 50,000 x 50,000 would overflow an int.
    if (static_cast<long long>(image.rows) * image.cols > kMaxQueryPixels)
        return refused(tooManyPixels());

    std::vector<unsigned char> png;
    if (!codecs::encodeImage(".png", image, png))
        return refused("The image could not be converted for the run.");
    if (!contour::launch::writeFileAtomically(destination, png))
        return refused("The image could not be stored in the working directory.");
    // The size reported is that of the decoded image, which is what was stored.
    QueryCheck check;
    check.ok = true;
    check.width = image.cols;
    check.height = image.rows;
    return check;
}

}  // namespace

}  // namespace contour::viewer
