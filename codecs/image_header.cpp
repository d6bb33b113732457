// Header parsing for the formats the viewer accepts. Each reader checks every
// offset against the data's length, as the bytes may come from an upload.
#include "image_header.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file_descriptor.hpp"

namespace contour::imagefile {
namespace {

class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= data_.size() && count <= data_.size() - offset;
    }
    bool startsWith(std::size_t offset, std::string_view text) const {
        return has(offset, text.size()) && data_.substr(offset, text.size()) == text;
    }
    std::uint32_t at(std::size_t offset) const { return static_cast<unsigned char>(data_[offset]); }
    std::uint32_t big16(std::size_t o) const { return at(o) << 8 | at(o + 1); }
    std::uint32_t big32(std::size_t o) const { return big16(o) << 16 | big16(o + 2); }
    std::uint32_t little16(std::size_t o) const { return at(o) | at(o + 1) << 8; }
    std::uint32_t little24(std::size_t o) const { return little16(o) | at(o + 2) << 16; }
    std::uint32_t little32(std::size_t o) const { return little16(o) | little16(o + 2) << 16; }
    std::size_t size() const { return data_.size(); }

private:
    std::string_view data_;
};

std::optional<ImageSize> pngSize(const Bytes& b) {
    if (!b.has(16, 8) || !b.startsWith(12, "IHDR")) return std::nullopt;
    return ImageSize{b.big32(16), b.big32(20)};
}

// Walks the marker segments up to the first start-of-frame, which holds the
// size; DHT, JPG and DAC share the SOF code range but are not frames.
std::optional<ImageSize> jpegSize(const Bytes& b) {
    std::size_t offset = 2;
    while (b.has(offset, 2)) {
        if (b.at(offset) != 0xFF) return std::nullopt;
        const std::uint32_t marker = b.at(offset + 1);
        if (marker == 0xFF) {  // fill byte
            ++offset;
            continue;
        }
        offset += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (!b.has(offset, 2)) return std::nullopt;
        const std::uint32_t length = b.big16(offset);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                           marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!b.has(offset, 7)) return std::nullopt;
            return ImageSize{b.big16(offset + 5), b.big16(offset + 3)};
        }
        if (length < 2) return std::nullopt;
        offset += length;
    }
    return std::nullopt;
}

std::optional<ImageSize> bmpSize(const Bytes& b) {
    if (!b.has(14, 4)) return std::nullopt;
    const std::uint32_t headerSize = b.little32(14);
    if (headerSize == 12) {  // the oldest header: 16-bit sizes
        if (!b.has(18, 4)) return std::nullopt;
        return ImageSize{b.little16(18), b.little16(20)};
    }
    if (!b.has(18, 8)) return std::nullopt;
    const auto height = static_cast<std::int32_t>(b.little32(22));  // negative: top-down rows
    return ImageSize{static_cast<std::int32_t>(b.little32(18)), std::llabs(height)};
}

std::optional<ImageSize> webpSize(const Bytes& b) {
    if (b.startsWith(12, "VP8 ") && b.has(26, 4))
        return ImageSize{b.little16(26) & 0x3FFF, b.little16(28) & 0x3FFF};
    if (b.startsWith(12, "VP8L") && b.has(21, 4)) {
        const std::uint32_t bits = b.little32(21);
        return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (b.startsWith(12, "VP8X") && b.has(24, 6))
        return ImageSize{b.little24(24) + 1LL, b.little24(27) + 1LL};
    return std::nullopt;
}

// The first image directory's ImageWidth (256) and ImageLength (257)
// entries. A directory may repeat a tag; libtiff keeps the first entry, so
// this does too: a check that read the last one would pass a file whose
// decoder allocates for the first.
std::optional<ImageSize> tiffSize(const Bytes& b) {
    const bool little = b.startsWith(0, "II");
    const auto u16 = [&](std::size_t o) { return little ? b.little16(o) : b.big16(o); };
    const auto u32 = [&](std::size_t o) { return little ? b.little32(o) : b.big32(o); };
    if (!b.has(4, 4)) return std::nullopt;
    const std::size_t directory = u32(4);
    if (!b.has(directory, 2)) return std::nullopt;
    const std::size_t entries = u16(directory);
    std::optional<long long> width;
    std::optional<long long> height;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (!b.has(entry, 12)) return std::nullopt;
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        const long long value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        if (tag == 256 && !width) width = value;
        if (tag == 257 && !height) height = value;
    }
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return ImageSize{*width, *height};
}

}  // namespace

std::optional<ImageSize> readImageSize(std::string_view data) {
    const Bytes b(data);
    if (b.startsWith(0, "\x89PNG\r\n\x1a\n")) return pngSize(b);
    if (b.startsWith(0, "\xFF\xD8")) return jpegSize(b);
    if (b.startsWith(0, "BM")) return bmpSize(b);
    if (b.startsWith(0, "RIFF") && b.startsWith(8, "WEBP")) return webpSize(b);
    if (b.startsWith(0, std::string_view("II*\0", 4)) || b.startsWith(0, std::string_view("MM\0*", 4)))
        return tiffSize(b);
    return std::nullopt;
}

// Reads more only while the header does not tell: most headers are in the
// first few kilobytes, and a batch reads every image's before it starts.
std::optional<ImageSize> readFileImageSize(const std::string& path) {
    const posix::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto length = static_cast<std::size_t>(info.st_size);
    std::string head;
    // The last is enough for a JPEG's size behind its Exif and colour profile
    // segments; a header further in is not looked for.
    for (const std::size_t wanted : {std::size_t{4096}, std::size_t{64 * 1024}, std::size_t{512 * 1024}}) {
        std::size_t got = head.size();
        head.resize(std::min(wanted, length));
        while (got < head.size()) {
            const ssize_t n =
                ::pread(file.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        head.resize(got);
        if (auto size = readImageSize(head)) return size;
        if (got < wanted) break;  // the whole file (or all it would give) was read
    }
    return std::nullopt;
}

}  // namespace contour::imagefile
