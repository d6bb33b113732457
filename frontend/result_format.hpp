// The file formats `contour --format` can leave the results in, and the
// conversion of one finished BMP result into one of them. The programs always
// write 24-bit BMP; a photograph's results take about 1.3 GB that way, and a
// level map, mostly white, compresses to a few megabytes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handoff_protocol.hpp"

namespace contour::frontend {

struct ResultOrigin;

enum class ResultFormat { Bmp, Png, Tiff, Webp, Jpg };

// "png" -> Png; nothing for a name that is no format.
std::optional<ResultFormat> parseResultFormat(std::string_view name);
std::string_view formatName(ResultFormat format);
// With its dot: ".png".
std::string_view formatExtension(ResultFormat format);
// False for a format that changes colours (jpg).
bool isLossless(ResultFormat format);
// True for the formats written by OpenCV's codecs (all but bmp and png).
bool needsCodecs(ResultFormat format);

// The most pixels a side of an image may have in `format` (WebP's 16383),
// nothing when the format sets no lower limit than the programs' own.
std::optional<long long> largestSide(ResultFormat format);

// `bmp` with its extension replaced by the format's.
std::filesystem::path convertedPath(const std::filesystem::path& bmp, ResultFormat format);

// Converts the whole BMP `bmp` into `format` beside it (written whole or not at
// all) and returns the new file's path; on failure returns nothing and sets
// `error` to the reason. The BMP itself is left for the caller to remove.
// `colours`: the colours the result may hold when they are known (a level
// map's), which lets PNG store it as a palette image; empty otherwise.
// `origin`: where the result comes from, written into a PNG as its
// provenance (result_provenance.hpp); none for a PNG without it.
std::optional<std::filesystem::path> convertResult(const std::filesystem::path& bmp,
                                                   ResultFormat format, std::string& error,
                                                   std::span<const protocol::BgrColour> colours = {},
                                                   const ResultOrigin* origin = nullptr);

// The colours result `index` of `program` may hold: a level map's, or none
// for a pair image, whose colours are the photograph's.
std::vector<protocol::BgrColour> resultColours(const protocol::ProgramInfo& program, std::size_t index);

}  // namespace contour::frontend
