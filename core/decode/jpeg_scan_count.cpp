// A walk over JPEG markers: segments are skipped by their length, and the
// entropy-coded data after a start of scan is skipped up to the next marker
// (0xFF followed by a byte that is neither a stuffed zero, a restart marker
// nor more 0xFF fill). Whatever the file holds, the walk reads every byte at
// most once and keeps nothing but a read buffer.
#include "jpeg_scan_count.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "decode_limits.hpp"
#include "file_handle.hpp"

namespace analogy {

namespace {

constexpr int kStartOfScan = 0xDA;
constexpr int kEndOfImage = 0xD9;

// Bytes of a file one at a time through a buffer; -1 at the end.
class ByteReader {
public:
    explicit ByteReader(std::FILE* file) : file_(file) {}

    int next() {
        if (at_ == filled_) {
            filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
            at_ = 0;
            if (filled_ == 0) return -1;
        }
        return buffer_[at_++];
    }

    // Skips `count` bytes; false when the file ends first.
    bool skip(long count) {
        for (; count > 0; --count)
            if (next() < 0) return false;
        return true;
    }

private:
    std::FILE* file_;
    std::array<std::uint8_t, 1 << 16> buffer_{};
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
};

// The code of the next marker: 0xFF fill is skipped, and so is anything
// that is not a marker (libjpeg skips such bytes too, with a warning).
// -1 at the end of the file.
int nextMarker(ByteReader& bytes) {
    int byte = bytes.next();
    while (byte >= 0) {
        if (byte != 0xFF) {
            byte = bytes.next();
            continue;
        }
        do byte = bytes.next();
        while (byte == 0xFF);
        if (byte > 0) return byte;  // 0xFF 0x00 is a stuffed byte, not a marker
    }
    return -1;
}

bool isStandalone(int marker) { return (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01; }

// After a start of scan: the next marker that is not a restart marker.
int markerAfterScanData(ByteReader& bytes) {
    int marker = nextMarker(bytes);
    while (marker >= 0xD0 && marker <= 0xD7) marker = nextMarker(bytes);
    return marker;
}

}  // namespace

std::optional<int> countJpegScans(const std::string& path, int limit) {
    const FileHandle file = openForReading(path);
    if (!file) return std::nullopt;
    ByteReader bytes(file.get());
    int scans = 0;
    int marker = nextMarker(bytes);
    while (marker >= 0 && marker != kEndOfImage && scans <= limit) {
        if (isStandalone(marker)) {
            marker = nextMarker(bytes);
            continue;
        }
        const int high = bytes.next(), low = bytes.next();
        if (high < 0 || low < 0) break;
        if (!bytes.skip((high << 8 | low) - 2)) break;
        if (marker == kStartOfScan) {
            ++scans;
            marker = markerAfterScanData(bytes);
        } else {
            marker = nextMarker(bytes);
        }
    }
    return scans;
}

std::string tooManyScansMessage() {
    return "the JPEG file has more than " + std::to_string(kMaxJpegScans) +
           " scans; decoding it would take a very long time";
}

std::optional<std::string> jpegScanRefusal(const std::string& path) {
    const std::optional<int> scans = countJpegScans(path, kMaxJpegScans);
    if (scans && *scans > kMaxJpegScans) return tooManyScansMessage();
    return std::nullopt;
}

}  // namespace analogy
