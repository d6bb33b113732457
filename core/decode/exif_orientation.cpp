// Reads the first image directory as OpenCV's EXIF reader does: little
// endian only for "II", big endian for anything else; a directory that does
// not start with the TIFF mark 42 holds nothing; the orientation is the
// 16-bit value at the start of the entry's value field, whatever its type.
#include "exif_orientation.hpp"

#include <cstddef>
#include <optional>

namespace analogy {

namespace {

constexpr std::uint16_t kTiffMark = 42;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::size_t kEntryBytes = 12;
constexpr std::size_t kApp1HeaderBytes = 6;

class TiffBytes {
public:
    explicit TiffBytes(std::span<const std::uint8_t> bytes)
        : bytes_(bytes), littleEndian_(bytes.size() >= 2 && bytes[0] == 'I' && bytes[1] == 'I') {}

    std::optional<std::uint16_t> u16(std::size_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < 2) return std::nullopt;
        const unsigned first = bytes_[offset], second = bytes_[offset + 1];
        return static_cast<std::uint16_t>(littleEndian_ ? first | second << 8
                                                        : first << 8 | second);
    }

    std::optional<std::uint32_t> u32(std::size_t offset) const {
        const auto low = u16(littleEndian_ ? offset : offset + 2);
        const auto high = u16(littleEndian_ ? offset + 2 : offset);
        if (!low || !high) return std::nullopt;
        return static_cast<std::uint32_t>(*high) << 16 | *low;
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool littleEndian_;
};

}  // namespace

bool exifKeepsStoredOrientation(std::span<const std::uint8_t> tiff) {
    const TiffBytes bytes(tiff);
    const auto mark = bytes.u16(2);
    if (!mark) return false;
    if (*mark != kTiffMark) return true;  // OpenCV reads no tag at all then
    const auto directory = bytes.u32(4);
    if (!directory) return false;
    const auto entries = bytes.u16(*directory);
    if (!entries) return false;
    for (std::size_t entry = 0; entry < *entries; ++entry) {
        const std::size_t offset = std::size_t{*directory} + 2 + entry * kEntryBytes;
        const auto tag = bytes.u16(offset);
        if (!tag) return false;
        if (*tag != kOrientationTag) continue;
        const auto orientation = bytes.u16(offset + 8);
        if (!orientation || *orientation != 1) return false;
    }
    return true;
}

bool app1KeepsStoredOrientation(std::span<const std::uint8_t> payload) {
    // OpenCV leaves segments of six bytes or fewer unread.
    if (payload.size() <= kApp1HeaderBytes) return true;
    return exifKeepsStoredOrientation(payload.subspan(kApp1HeaderBytes));
}

}  // namespace analogy
