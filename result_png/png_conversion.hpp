// A result BMP converted to PNG, TIFF or lossless WebP, exactly: the file
// decodes to the BMP's pixels byte for byte. A result whose colours are known
// (a level map) becomes a 1-bit or 2-bit palette PNG or a bilevel or palette
// TIFF, read and written row by row; should a pixel of another colour turn
// up, the file is dropped and the BMP written as RGB instead, never as a
// wrong image. The file goes into a temporary file renamed into place when
// complete; a BMP that is cut or changed while it is read leaves no file
// behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "handoff_protocol.hpp"
#include "result_check.hpp"

namespace result_png {

// The formats written here, all lossless.
enum class LosslessFormat { Png, Tiff, Webp };

// `palette`: the colours the result may hold, or none to write RGB. `text`:
// framed text chunks (itxtChunk) the PNG carries before its image data.
// False, with `error` naming the file and the reason, when nothing was
// written.
bool convertToPng(const std::filesystem::path& bmp, const std::filesystem::path& target,
                  std::span<const protocol::BgrColour> palette, std::string& error,
                  std::span<const std::uint8_t> text = {});

// The same from a BMP that openResultBmp opened (`bmp` names it in messages).
bool convertOpenedToPng(const contour::launch::CheckedFile& opened, const std::filesystem::path& bmp,
                        const std::filesystem::path& target,
                        std::span<const protocol::BgrColour> palette, std::string& error,
                        std::span<const std::uint8_t> text = {});

// The same for any of the lossless formats; `text` is written into a PNG
// only.
bool convertOpened(const contour::launch::CheckedFile& opened, const std::filesystem::path& bmp,
                   const std::filesystem::path& target, LosslessFormat format,
                   std::span<const protocol::BgrColour> palette, std::string& error,
                   std::span<const std::uint8_t> text = {});

// openResultBmp and convertOpened.
bool convertToLossless(const std::filesystem::path& bmp, const std::filesystem::path& target,
                       LosslessFormat format, std::span<const protocol::BgrColour> palette,
                       std::string& error);

}  // namespace result_png
