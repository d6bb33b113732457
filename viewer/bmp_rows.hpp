// The rows of a result BMP, read straight from the file from the top down,
// without decoding the whole image: a preview of a 24-megapixel result needs
// one row at a time, not 72 MB at once. Only the layout the programs write
// is taken (24 bits per pixel, uncompressed, rows bottom-up or top-down);
// anything else is declined, and the page falls back to the BMP itself.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "row_decoder.hpp"

namespace contour::viewer {

// A row decoder over the BMP at `path`, or nothing with `error` set.
std::unique_ptr<analogy::RowDecoder> openBmpRows(const std::filesystem::path& path,
                                                 std::string& error);

}  // namespace contour::viewer
