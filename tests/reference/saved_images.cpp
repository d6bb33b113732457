// Checked writing of whole result images; see saved_images.hpp.
#include "saved_images.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"

#include "bmp_file.hpp"
#include "decode_limits.hpp"
#include "temporary_result.hpp"

namespace analogy {

namespace {

// Rows bottom-up, each padded to four bytes, sent to the file in blocks of
// about a megabyte.
bool streamBmp(TemporaryResult& file, int width, int height, const RowSource& rows) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t stride = bmpRowStride(width);
    const std::size_t fileBytes = kBmpHeaderBytes + stride * static_cast<std::size_t>(height);
    // Checked before the header is built and before the first write, so an oversized image fails
    // with no bytes sent to the file.
    if (!bmpCanHold({width, height})) {  // beyond the format's size field
        errno = EFBIG;
        return false;
    }
    const std::vector<unsigned char> header = bmpHeader(width, height);

    // The lower bound makes room for the header and one full row even when a row is longer than a
    // megabyte. A small image gets a block of exactly its file size and goes out in a single
    // write.
    const std::size_t blockBytes =
        std::max(header.size() + stride, std::min<std::size_t>(fileBytes, 1 << 20));
    std::vector<unsigned char> block(blockBytes);
    std::copy(header.begin(), header.end(), block.begin());
    std::size_t filled = header.size();
    // The row source is asked for rows from height - 1 down to 0, so it must be able to serve them
    // in that order.
    for (int row = height - 1; row >= 0; --row) {
        // The block is flushed before a row that would not fit, so rows are not split between
        // writes; once emptied, it has room for at least one row.
        if (filled + stride > blockBytes) {
            if (!file.write(block.data(), filled)) return false;
            filled = 0;
        }
        unsigned char* out = block.data() + filled;
        rows(row, out);
        // The block is reused after a flush, so without this the padding would carry bytes of
        // earlier rows. A row 5 pixels wide has 15 colour bytes and one zero.
        std::fill(out + rowBytes, out + stride, 0);
        filled += stride;
    }
    // The loop flushes only to make room, so the last rows are still in the block here.
    return file.write(block.data(), filled);
}

// Finishes a written file: renamed to its result name when everything went
// well, else removed, since a half-written image would pass for a finished
// one.
bool commitOrRemove(TemporaryResult& file, bool written) {
    if (written) return file.commit();
    file.discard();
    return false;
}

// The dot is kept and the letter case unchanged: "a.b.bmp" gives ".bmp". A path without a dot
// gives an empty string, which saveResultImage refuses.
std::string extensionOf(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

}  // namespace

bool writeBmpRows(const std::string& path, int width, int height, const RowSource& rows) {
    TemporaryResult file(path);
    if (!file.opened()) return false;  // nothing was touched
    bool written = false;
    // Caught here rather than in the caller so that a failed allocation still reaches
    // commitOrRemove, which discards the temporary file.
    try {
        written = streamBmp(file, width, height, rows);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    return commitOrRemove(file, written);
}

bool saveResultImage(const std::string& path, const cv::Mat& image) {
    const std::string extension = extensionOf(path);
    if (extension == ".bmp" && image.type() == CV_8UC3 && !image.empty()) {
        const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * 3;
        return writeBmpRows(path, image.cols, image.rows, [&image, rowBytes](int i, unsigned char* bgr) {
            std::memcpy(bgr, image.ptr<unsigned char>(i), rowBytes);
        });
    }

    // Encoding finishes in memory before the temporary file is created, so an encoder failure
    // leaves nothing on disk to remove.
    std::vector<unsigned char> encoded;
    try {
        if (extension.empty() || !codecs::encodeImage(extension, image, encoded)) {
            // The encoder gives no system reason, and an errno left from an earlier call would be
            // taken for one.
            errno = 0;
            return false;
        }
    } catch (const cv::Exception&) {
        errno = 0;
        return false;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    TemporaryResult file(path);
    if (!file.opened()) return false;
    return commitOrRemove(file, file.write(encoded.data(), encoded.size()));
}

}  // namespace analogy
