// Test files made with the formats' own encoders (libspng, libjpeg), which
// write variants that OpenCV's encoders cannot: every PNG colour type and
// bit depth, tRNS, interlacing, EXIF data, CMYK and YCCK JPEGs, chosen chroma
// subsampling, restart markers and more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace decodetest {

using Bytes = std::vector<std::uint8_t>;

enum class PngColour { Grey, GreyAlpha, Rgb, Rgba, Palette };

struct PngSpec {
    int width = 13;
    int height = 7;
    PngColour colour = PngColour::Rgb;
    int bitDepth = 8;
    bool transparency = false;  // a tRNS chunk
    bool interlaced = false;
    std::optional<int> exifOrientation;  // an eXIf chunk holding this orientation
    unsigned seed = 1;
};

// A PNG with pseudo-random samples (and palette) of the given PngSpec.
Bytes encodePng(const PngSpec& spec);

enum class JpegColour { Grey, YCbCr, Rgb, Cmyk, Ycck };

struct JpegSpec {
    int width = 37;
    int height = 23;
    JpegColour colour = JpegColour::YCbCr;
    int lumaH = 2, lumaV = 2;  // sampling of the first component: 2x2 is 4:2:0
    bool progressive = false;
    bool arithmetic = false;
    int restartRows = 0;  // a restart marker every this many MCU rows
    int quality = 90;
    unsigned seed = 1;
};

// A JPEG of smooth gradients with noise, of the given JpegSpec.
Bytes encodeJpeg(const JpegSpec& spec);

enum class ByteOrder { Little, Big };

// The JPEG with an APP1 EXIF segment holding this orientation put right
// after its start-of-image marker.
Bytes withExifOrientation(const Bytes& jpeg, int orientation, ByteOrder order);

// The JPEG with its last scan repeated until it has `scans` scans.
Bytes withRepeatedLastScan(const Bytes& jpeg, int scans);

// The first `length` bytes.
Bytes cut(const Bytes& file, std::size_t length);

// Offsets in a file: where the first segment or chunk of a kind starts.
std::size_t offsetOfJpegMarker(const Bytes& jpeg, std::uint8_t marker);
std::size_t offsetOfPngChunk(const Bytes& png, const char* type);

// A TIFF structure with one directory holding only an orientation tag.
Bytes exifTiff(int orientation, ByteOrder order);

void writeBytes(const std::string& path, const Bytes& bytes);

}  // namespace decodetest

namespace decodetest {

// The PNG with the width and height of its IHDR chunk replaced (and the
// chunk's CRC made right again): a header that lies about the data.
Bytes withPngSize(const Bytes& png, std::uint32_t width, std::uint32_t height);

// The PNG with a chunk of the given type and data (and a right CRC) put in
// at byte `at`, which must be the start of a chunk.
Bytes withPngChunk(const Bytes& png, std::size_t at, const char* type, const Bytes& data);

// The JPEG with the width and height of its frame header replaced.
Bytes withJpegSize(const Bytes& jpeg, std::uint16_t width, std::uint16_t height);

// How many scans libjpeg itself reads in the file, up to its end marker.
int scansReadByLibjpeg(const Bytes& jpeg);

}  // namespace decodetest
