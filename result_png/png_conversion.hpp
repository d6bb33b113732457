// A result BMP converted to PNG, TIFF or lossless WebP, exactly: the file
// decodes to the BMP's pixels byte for byte. A result whose colours are known
// (a level map) becomes a 1-bit or 2-bit palette PNG, a bilevel or palette
// TIFF or a palette WebP, read and written row by row (the WebP's rows read
// twice); should a pixel of another colour turn
// up, the file is dropped and the BMP written as RGB instead, never as a
// wrong image. The file goes into a temporary file renamed into place when
// complete; a BMP that is cut or changed while it is read leaves no file
// behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "handoff_protocol.hpp"
#include "result_check.hpp"

namespace result_png {

// The formats written here, all lossless.
enum class LosslessFormat { Png, Tiff, Webp };

// The keyword of a PNG's description, the text chunk `description` becomes.
inline constexpr std::string_view kDescriptionKeyword = "Description";

// `palette`: the colours the result may hold, or none to write RGB.
// `description`: one line of UTF-8 text without NUL or other control
// characters but tab (XML holds none; a JSON line never has them) that the
// file carries, or nothing: a PNG's iTXt chunk "Description" before the image data, a TIFF's
// ImageDescription tag (non-ASCII as JSON \u escapes: see tiff_encoder.hpp),
// a WebP's XMP packet as dc:description (webp_encoder.hpp); `exiftool
// -Description` shows it in all three. False, with `error` naming the file
// and the reason, when nothing was written.
bool convertToPng(const std::filesystem::path& bmp, const std::filesystem::path& target,
                  std::span<const protocol::BgrColour> palette, std::string& error,
                  std::string_view description = {});

// The same for any of the lossless formats, from a BMP that openResultBmp
// opened (`bmp` names it in messages).
bool convertOpened(const contour::launch::CheckedFile& opened, const std::filesystem::path& bmp,
                   const std::filesystem::path& target, LosslessFormat format,
                   std::span<const protocol::BgrColour> palette, std::string& error,
                   std::string_view description = {});

// openResultBmp and convertOpened.
bool convertToLossless(const std::filesystem::path& bmp, const std::filesystem::path& target,
                       LosslessFormat format, std::span<const protocol::BgrColour> palette,
                       std::string& error, std::string_view description = {});

}  // namespace result_png
