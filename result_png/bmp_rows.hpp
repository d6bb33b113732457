// The rows of a result BMP, read straight from the file, without decoding the
// whole image: a preview or a conversion of a 24-megapixel result needs one
// row at a time, not 72 MB at once. Only the layout the programs write is
// taken (24 bits per pixel, uncompressed, rows bottom-up or top-down), as the
// launch layer's check of a result takes it; anything else is declined (the
// viewer then serves the BMP itself).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "result_check.hpp"
#include "row_decoder.hpp"

namespace result_png {

// The result BMP at `path`, opened and checked by contour::launch::openWholeBmp
// and within the decoder's limits on columns, rows and pixels (the programs
// read no larger image, so they write none). Every BMP the viewer serves,
// lists or previews, and every one `contour --format` converts, is opened here.
contour::launch::CheckedFile openResultBmp(const std::filesystem::path& path);

// Any row of a BMP that openResultBmp opened, by its number (0 = top), in
// blue, green, red order, read through the descriptor with one positioned
// read. A file cut since it was checked fails the read.
class BmpRowReader {
public:
    explicit BmpRowReader(const contour::launch::CheckedFile& bmp)
        : fd_(bmp.file.get()), layout_(bmp.bmp) {}
    int width() const { return layout_.width; }
    int height() const { return layout_.height; }
    // `bgr` holds at least width() * 3 bytes; false when the file ends first.
    bool readRow(int row, std::span<std::uint8_t> bgr) const;

private:
    int fd_;
    contour::launch::BmpLayout layout_;
};

// A row decoder over a BMP that openResultBmp opened, reading from its
// descriptor from the top down.
std::unique_ptr<analogy::RowDecoder> bmpRows(contour::launch::CheckedFile bmp);

// openResultBmp and bmpRows; nothing, with `error` set, when the file is
// refused.
std::unique_ptr<analogy::RowDecoder> openBmpRows(const std::filesystem::path& path,
                                                 std::string& error);

}  // namespace result_png
