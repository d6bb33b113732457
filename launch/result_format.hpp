// The file formats results can be kept in: their names, extensions and the
// path a BMP result takes in each, and a result's name in a flat batch. The programs always write 24-bit BMP;
// `contour --format` converts them (frontend/result_conversion), and a done
// record says which format its kept files are in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace contour::launch {

enum class ResultFormat { Bmp, Png, Tiff, Webp, Jpg };

// "png" -> Png; nothing for a name that is no format.
std::optional<ResultFormat> parseResultFormat(std::string_view name);
std::string_view formatName(ResultFormat format);
// With its dot: ".png".
std::string_view formatExtension(ResultFormat format);
// False for a format that changes colours (jpg).
bool isLossless(ResultFormat format);
// True for the formats written by OpenCV's codecs (jpg only).
bool needsCodecs(ResultFormat format);
// The most pixels a side of an image may have in `format` (WebP's 16383),
// nothing when the format sets no lower limit than the programs' own.
std::optional<long long> largestSide(ResultFormat format);

// `bmp` with its extension replaced by the format's.
std::filesystem::path convertedPath(const std::filesystem::path& bmp, ResultFormat format);

// The name of a kept result in a flat batch: "<image>-<result><extension>",
// the result being "L1".."L4" for a level map and "pair01".."pair14" for a
// pair image (zero-padded, so that the names sort in their order):
// "sea-L2.png", "sea-pair07.bmp".
std::string flatResultName(const std::string& imageName, const std::string& command, int number,
                           std::string_view extension);

}  // namespace contour::launch
