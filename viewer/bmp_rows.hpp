// The rows of a result BMP, read straight from the file from the top down,
// without decoding the whole image: a preview of a 24-megapixel result needs
// one row at a time, not 72 MB at once. Only the layout the programs write
// is taken (24 bits per pixel, uncompressed, rows bottom-up or top-down), as
// the launch layer's check of a result takes it; anything else is declined,
// and the page falls back to the BMP itself.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "result_check.hpp"
#include "row_decoder.hpp"

namespace contour::viewer {

// The result BMP at `path`, opened and checked by contour::launch::openWholeBmp and
// within the decoder's limits on columns, rows and pixels (the programs read
// no larger image, so they write none). Every BMP the viewer serves, lists or
// previews is opened here.
contour::launch::CheckedFile openResultBmp(const std::filesystem::path& path);

// A row decoder over a BMP that openResultBmp opened, reading from its
// descriptor.
std::unique_ptr<analogy::RowDecoder> bmpRows(contour::launch::CheckedFile bmp);

// openResultBmp and bmpRows; nothing, with `error` set, when the file is
// refused.
std::unique_ptr<analogy::RowDecoder> openBmpRows(const std::filesystem::path& path,
                                                 std::string& error);

}  // namespace contour::viewer
