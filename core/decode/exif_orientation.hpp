// Whether an EXIF block leaves an image's rows as they are stored. cv::imread
// turns an image upright by the orientation tag of its EXIF data; the row
// decoders deliver rows as stored, so they take only images that OpenCV
// would not turn.
#pragma once

#include <cstdint>
#include <span>

namespace analogy {

// `tiff` is the TIFF structure of an EXIF block (byte order mark first).
// True only when no orientation tag of the first directory can hold a value
// other than 1; a block that cannot be read to its end gives false, so that
// any doubt sends the file to cv::imread, which decides for itself.
bool exifKeepsStoredOrientation(std::span<const std::uint8_t> tiff);

// The same for the payload of a JPEG APP1 segment, where the TIFF structure
// follows a six-byte "Exif\0\0" header. OpenCV skips those six bytes
// without checking them, and so does this.
bool app1KeepsStoredOrientation(std::span<const std::uint8_t> payload);

}  // namespace analogy
