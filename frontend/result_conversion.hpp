// The conversion of one finished BMP result into a format `contour --format`
// can leave the results in (launch/result_format names them). The programs
// always write 24-bit BMP; a photograph's results take about 1.3 GB that way,
// and a level map, mostly white, compresses to a few megabytes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handoff_protocol.hpp"
#include "result_format.hpp"

namespace contour::frontend {

struct ResultOrigin;

// Converts the whole BMP `bmp` into `format` beside it (written whole or not at
// all) and returns the new file's path; on failure returns nothing and sets
// `error` to the reason. The BMP itself is left for the caller to remove.
// `colours`: the colours the result may hold when they are known (a level
// map's), which lets PNG and TIFF store it at its true depth; empty
// otherwise. `origin`: where the result comes from, written into a PNG as its
// provenance (result_provenance.hpp); none for a PNG without it (TIFF and
// WebP carry none).
std::optional<std::filesystem::path> convertResult(const std::filesystem::path& bmp,
                                                   launch::ResultFormat format, std::string& error,
                                                   std::span<const protocol::BgrColour> colours = {},
                                                   const ResultOrigin* origin = nullptr);

// The colours result `index` of `program` may hold: a level map's, or none
// for a pair image, whose colours are the photograph's.
std::vector<protocol::BgrColour> resultColours(const protocol::ProgramInfo& program, std::size_t index);

}  // namespace contour::frontend
