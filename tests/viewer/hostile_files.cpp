// Builders of the upload tests' small hostile files.
#include "image_codecs.hpp"
#include "hostile_files.hpp"

#include <string_view>

#include <opencv2/imgcodecs.hpp>

namespace hostile {
namespace {

// Builds image files as byte strings in memory, with sizes or structure chosen by the caller. TIFF
// files and BMP headers are written field by field in little-endian order. PNG and JPEG files
// start as properly encoded images and are altered afterwards: the PNG gets new size fields and a
// matching checksum, the JPEG extra copies of its last scan. Both JPEG functions rely on the same
// walk over the file's segments.
void putLittle(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string imageFileBytes(const std::string& extension, const cv::Mat& image,
                    const std::vector<int>& parameters = {}) {
    std::vector<uchar> bytes;
    codecs::encodeImage(extension, image, bytes, parameters);
    return std::string(bytes.begin(), bytes.end());
}

// Where each segment of a JPEG starts; a scan's segment runs on over its
// entropy-coded data (where 0xFF is followed by 0x00 or a restart marker).
std::vector<std::size_t> segmentStarts(const std::string& jpeg) {
    std::vector<std::size_t> starts;
    // Skips the two-byte start-of-image marker, which has no length field.
    std::size_t at = 2;
    // A segment needs two marker bytes and two length bytes. An end marker in the file's last two
    // bytes fails this test, so it is not among the starts.
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        starts.push_back(at);
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xD9) break;
        // The length is big-endian and counts its own two bytes but not the marker: 00 11 is 17,
        // so the next segment starts 19 bytes on.
        const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 |
                                   static_cast<unsigned char>(jpeg[at + 3]);
        at += 2 + length;
        if (marker != 0xDA) continue;
        // Entropy-coded data has no length field, so it is searched for the next real marker. `at`
        // stops on that marker's 0xFF, where the outer loop picks it up.
        while (at + 1 < jpeg.size()) {
            const auto next = static_cast<unsigned char>(jpeg[at + 1]);
            if (static_cast<unsigned char>(jpeg[at]) == 0xFF && next != 0x00 &&
                !(next >= 0xD0 && next <= 0xD7))
                break;
            ++at;
        }
    }
    return starts;
}

// Overwrites four bytes in place, highest first; they must already exist in `out`.
void putBig(std::string& out, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The CRC-32 of PNG chunks (the reflected polynomial 0xEDB88320).
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0U - (crc & 1)));
    }
    return ~crc;
}

bool isScan(const std::string& jpeg, std::size_t start) {
    return static_cast<unsigned char>(jpeg[start + 1]) == 0xDA;
}

}  // namespace

std::string tiffFile(const std::vector<TiffEntry>& entries, const std::string& data) {
    std::string out = "II*";
    out += '\0';
    putLittle(out, 8, 4);
    // Header, entry count, 12 bytes per entry and the next-directory field: 11 entries put the
    // data at 146.
    const std::uint32_t dataOffset = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    putLittle(out, static_cast<std::uint32_t>(entries.size()), 2);
    for (const TiffEntry& entry : entries) {
        putLittle(out, entry.tag, 2);
        putLittle(out, entry.type, 2);
        putLittle(out, 1, 4);
        const std::uint32_t value = entry.value == kDataOffset ? dataOffset : entry.value;
        // A SHORT fills the first half of the four-byte value field and is padded with zeros,
        // which keeps each entry at 12 bytes.
        putLittle(out, value, entry.type == 3 ? 2 : 4);
        if (entry.type == 3) putLittle(out, 0, 2);
    }
    putLittle(out, 0, 4);  // no next directory
    return out + data;
}

// The strip's byte count and the data both fit 4 x 4 pixels of 8 bits, 16 bytes; only the first
// pair of size tags says otherwise.
std::string tiffWithRepeatedSizeTags(std::uint32_t width, std::uint32_t height) {
    return tiffFile({{256, 4, width},
                     {257, 4, height},
                     {256, 3, 4},
                     {257, 3, 4},
                     {258, 3, 8},
                     {259, 3, 1},
                     {262, 3, 1},
                     {273, 4, kDataOffset},
                     {277, 3, 1},
                     {278, 3, 4},
                     {279, 4, 16}},
                    std::string(16, '\x80'));
}

// Copies 256 bytes straight from the image's memory, so `grey` must be continuous, not a view into
// a wider image.
std::string tiledTiff(const cv::Mat& grey) {
    return tiffFile({{256, 3, 16},
                     {257, 3, 16},
                     {258, 3, 8},
                     {259, 3, 1},
                     {262, 3, 1},
                     {277, 3, 1},
                     {322, 3, 16},
                     {323, 3, 16},
                     {324, 4, kDataOffset},
                     {325, 4, 256}},
                    std::string(reinterpret_cast<const char*>(grey.data), 256));
}

std::string pngDeclaring(const cv::Mat& image, std::uint32_t width, std::uint32_t height) {
    std::string png = imageFileBytes(".png", image);
    // After the 8-byte signature come the chunk's length and type, so width is at 16 and height at
    // 20. The 13 data bytes end at 28, with the checksum right behind them.
    putBig(png, 16, width);
    putBig(png, 20, height);
    // The header chunk's checksum, over its type and data, so that only
    // the size is wrong.
    putBig(png, 29, crc32(std::string_view(png).substr(12, 17)));
    return png;
}

std::string jpegWithScans(const cv::Mat& image, int scans) {
    const std::string jpeg = imageFileBytes(".jpg", image, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const std::vector<std::size_t> starts = segmentStarts(jpeg);
    std::size_t lastScan = 0;
    for (const std::size_t start : starts)
        if (isScan(jpeg, start)) lastScan = start;
    // Relies on the encoder's output ending exactly with that marker.
    const std::size_t end = jpeg.size() - 2;  // the end-of-image marker
    std::string out = jpeg.substr(0, end);
    const std::string scan = jpeg.substr(lastScan, end - lastScan);
    // Copies go in before the end marker. With 10 scans present and 12 wanted, two are added; if
    // there are already enough, the file stays as encoded.
    for (int have = countScans(jpeg); have < scans; ++have) out += scan;
    return out + jpeg.substr(end);
}

std::string bmpHeaderDeclaring(std::int32_t width, std::int32_t height, std::uint32_t declaredBytes) {
    std::string out = "BM";
    putLittle(out, declaredBytes, 4);
    putLittle(out, 0, 4);   // reserved
    putLittle(out, 54, 4);  // where the pixels begin
    putLittle(out, 40, 4);  // BITMAPINFOHEADER
    putLittle(out, static_cast<std::uint32_t>(width), 4);
    // The cast keeps the two's complement bits, so a height of -4 is stored as FC FF FF FF.
    putLittle(out, static_cast<std::uint32_t>(height), 4);
    putLittle(out, 1, 2);   // planes
    putLittle(out, 24, 2);  // bits per pixel
    // Six fields of four bytes bring the 30 bytes so far to 54.
    for (int field = 0; field < 6; ++field) putLittle(out, 0, 4);  // no compression, sizes, palette
    return out;
}

int countScans(const std::string& jpeg) {
    int scans = 0;
    // Counting by segment avoids false hits on the bytes FF DA inside another segment's contents.
    for (const std::size_t start : segmentStarts(jpeg)) scans += isScan(jpeg, start) ? 1 : 0;
    return scans;
}

}  // namespace hostile
