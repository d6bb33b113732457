// Checked writing of result images; see result_writer.hpp for why the
// programs do not leave this to cv::imwrite.
#include "result_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"

#include "decode_limits.hpp"
#include "temporary_result.hpp"

namespace analogy {

namespace {

void putLittleEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

// BITMAPFILEHEADER and BITMAPINFOHEADER as OpenCV's BMP encoder writes them
// for 24-bit pixels: no compression, no image size, no resolution, no palette.
void putBmpHeader(std::vector<unsigned char>& out, int width, int height, std::size_t fileBytes,
                  std::size_t headerBytes) {
    out.push_back('B');
    out.push_back('M');
    putLittleEndian(out, static_cast<std::uint32_t>(fileBytes), 4);
    putLittleEndian(out, 0, 4);  // reserved
    putLittleEndian(out, static_cast<std::uint32_t>(headerBytes), 4);  // offset of the pixels
    putLittleEndian(out, 40, 4);  // size of BITMAPINFOHEADER
    putLittleEndian(out, static_cast<std::uint32_t>(width), 4);
    putLittleEndian(out, static_cast<std::uint32_t>(height), 4);
    putLittleEndian(out, 1, 2);   // planes
    putLittleEndian(out, 24, 2);  // bits per pixel
    for (int field = 0; field < 6; ++field) putLittleEndian(out, 0, 4);
}

}  // namespace

std::size_t bmpRowStride(int width) { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }

std::vector<unsigned char> bmpHeader(int width, int height) {
    const std::size_t fileBytes = kBmpHeaderBytes + bmpRowStride(width) * static_cast<std::size_t>(height);
    std::vector<unsigned char> header;
    putBmpHeader(header, width, height, fileBytes, kBmpHeaderBytes);
    return header;
}

namespace {

// Rows bottom-up, each padded to four bytes, sent to the file in blocks of
// about a megabyte.
bool streamBmp(TemporaryResult& file, int width, int height, const RowSource& rows) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t stride = bmpRowStride(width);
    const std::size_t fileBytes = kBmpHeaderBytes + stride * static_cast<std::size_t>(height);
    if (!bmpCanHold({width, height})) {  // beyond the format's size field
        errno = EFBIG;
        return false;
    }
    const std::vector<unsigned char> header = bmpHeader(width, height);

    const std::size_t blockBytes =
        std::max(header.size() + stride, std::min<std::size_t>(fileBytes, 1 << 20));
    std::vector<unsigned char> block(blockBytes);
    std::copy(header.begin(), header.end(), block.begin());
    std::size_t filled = header.size();
    for (int row = height - 1; row >= 0; --row) {
        if (filled + stride > blockBytes) {
            if (!file.write(block.data(), filled)) return false;
            filled = 0;
        }
        unsigned char* out = block.data() + filled;
        rows(row, out);
        std::fill(out + rowBytes, out + stride, 0);
        filled += stride;
    }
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

std::string extensionOf(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

}  // namespace

bool writeBmpRows(const std::string& path, int width, int height, const RowSource& rows) {
    TemporaryResult file(path);
    if (!file.opened()) return false;  // nothing was touched
    bool written = false;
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

    std::vector<unsigned char> encoded;
    try {
        if (extension.empty() || !codecs::encodeImage(extension, image, encoded)) {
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
