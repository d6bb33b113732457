// Where a kept result comes from, written into the result itself: each PNG,
// TIFF and WebP that `contour --format png|tiff|webp` keeps carries as its
// description (result_png's convertOpened: a PNG's uncompressed iTXt chunk
// "Description" before the image data, a TIFF's ImageDescription, a WebP's
// XMP dc:description) one line of JSON naming the tool and its version, the program, the level
// (or the pair with its dark and light greys), the border the matcher left
// unjudged, and the source image: its file name, its size in pixels, its
// modification time and the XXH3-64 hash of its content, the very identity
// the done record keeps (taken once, when the image's program started).
// `exiftool -Description FILE` shows it in all three. It is for
// people and tools; --skip-done trusts the done record alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "done_manifest.hpp"
#include "handoff_protocol.hpp"

namespace contour::frontend {

struct ResultOrigin {
    const protocol::ProgramInfo* program = nullptr;
    std::size_t index = 0;                // the result among the program's results
    std::filesystem::path image;          // the source image as given
    std::optional<launch::ImageIdentity> source;  // nothing when it could not be read whole
};

// The text: one JSON object on one line, e.g.
//   {"tool":"contour","version":"1.4.0","program":"levels","level":2,
//    "border":1,"image":"sea.jpg","width":6000,"height":4000,
//    "modified":"2026-06-01T09:30:00.000000000Z","xxh3":"0123456789abcdef"}
// and for a pair image "pair":3,"dark":0,"light":96 instead of "level".
// `width` and `height` are the result's, which are the image's as the
// program read it. The file name is only the last part of the path (the
// folders it came from stay private); a name that is not UTF-8 is written
// with U+FFFD for each stray byte and comes with its exact bytes in base64
// as "image_bytes". "modified" and "xxh3" are left out when the image could
// not be identified.
std::string provenanceText(const ResultOrigin& origin, int width, int height);

// The whole framed iTXt chunk of provenanceText, as a PNG carries it.
std::vector<std::uint8_t> provenanceChunk(const ResultOrigin& origin, int width, int height);

}  // namespace contour::frontend
