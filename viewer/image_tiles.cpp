// Cutting tiles; see image_tiles.hpp. A BMP's rows lie at fixed offsets, so
// a tile is one positioned read of its columns per row of the image it
// covers, whatever the size of the whole.
#include "image_tiles.hpp"

#include <charconv>
#include <new>
#include <vector>

#include "bmp_rows.hpp"
#include "file_descriptor.hpp"
#include "file_refusal.hpp"
#include "png_encoding.hpp"

namespace contour::viewer {
namespace {

// Cuts one tile out of a stored BMP and encodes it as PNG. tileRequestFrom checks the request's
// three numbers, tileRegion turns them into a rectangle of image pixels clipped to the image, and
// cutBmpTile reads that rectangle row by row into a BlockReducer. bmpTile wraps this so that
// exceptions become 503 answers.
std::optional<std::uint32_t> plainNumber(std::string_view text, std::uint32_t high) {
    if (text.empty() || text.size() > 7) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > high) return std::nullopt;
    return value;
}

Preview cutBmpTile(const PreviewSource& source, const TileRequest& tile) {
    const std::string name = source.file.filename().string();
    const contour::launch::CheckedFile bmp = result_png::openResultBmp(source.file);
    if (!bmp.opened()) return noPreview(refusalStatus(bmp), refusalMessage(name, bmp));
    const contour::launch::BmpLayout& layout = bmp.bmp;
    const auto region = tileRegion({layout.width, layout.height}, tile);
    if (!region) return noPreview(404, "There is no such tile of " + name + ".");
    BlockReducer reducer({region->width, region->height}, region->factor, source.reduction);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(region->width) * 3);
    for (int y = region->top; y < region->top + region->height; ++y) {
        // Rows are wanted from the top down, but a bottom-up file stores the last one first: with
        // a height of 100, row 0 is stored row 99.
        const auto stored = static_cast<std::uint64_t>(layout.bottomUp ? layout.height - 1 - y : y);
        // Widened to 64 bits before multiplying, so a large file's offset does not overflow an
        // int. Each pixel takes 3 bytes, so a tile starting at column 256 begins 768 bytes into
        // its row.
        const std::uint64_t offset = layout.pixelOffset + stored * layout.rowStride() +
                                     static_cast<std::uint64_t>(region->left) * 3;
        if (!posix::readAllAt(bmp.file.get(), row.data(), row.size(), offset))
            return noPreview(409, name + " cannot be read: the BMP file ends before its last row.");
        reducer.addRow(row);
    }
    auto png = encodePng(reducer.finish());
    if (!png) return noPreview(503, "The tile could not be encoded.");
    return {std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)), 200, {},
            {layout.width, layout.height}};
}

}  // namespace

std::optional<TileRequest> tileRequestFrom(std::string_view z, std::string_view x, std::string_view y) {
    // This bound also keeps the shift in tileRegion small; tileRegion does not check the level
    // itself.
    const auto level = plainNumber(z, kMaxTileLevel);
    const auto column = plainNumber(x, 9'999'999);
    const auto row = plainNumber(y, 9'999'999);
    if (!level || !column || !row) return std::nullopt;
    return TileRequest{static_cast<int>(*level), *column, *row};
}

std::optional<TileRegion> tileRegion(analogy::ImageSize size, const TileRequest& tile) {
    // For example, level 2 gives a factor of 4 and a side of 1024 image pixels. In an image 3000
    // wide, column 2 starts at 2048 and is clipped to 952 pixels; column 3 would start at 3072 and
    // gets no region.
    const std::int64_t factor = std::int64_t{1} << tile.level;
    const std::int64_t side = kTileSide * factor;
    const std::int64_t left = side * tile.x;
    const std::int64_t top = side * tile.y;
    // Must come before the clipping below: past this test the tile's corner lies inside the image,
    // so the remaining width and height are at least 1.
    if (size.width <= 0 || size.height <= 0 || left >= size.width || top >= size.height)
        return std::nullopt;
    return TileRegion{static_cast<int>(left), static_cast<int>(top),
                      static_cast<int>(std::min<std::int64_t>(side, size.width - left)),
                      static_cast<int>(std::min<std::int64_t>(side, size.height - top)),
                      static_cast<int>(factor)};
}

Preview bmpTile(const PreviewSource& source, const TileRequest& tile) {
    try {
        return cutBmpTile(source, tile);
    } catch (const std::bad_alloc&) {
        return noPreview(503, "There is not enough memory for this tile now.");
    } catch (const std::exception&) {
        return noPreview(503, "The tile could not be made.");
    }
}

}  // namespace contour::viewer
