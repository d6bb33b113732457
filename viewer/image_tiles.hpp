// Tiles of an image at a zoom level, as a map viewer shows it: the enlarged
// view asks only for the part of an image it shows, at the detail it shows
// it, instead of the whole image at full size (tens of megabytes at 24
// megapixels). Level z shrinks the image by 2^z with the previews' block
// reductions; tile (x, y) of a level covers kTileSide x kTileSide pixels of
// the shrunk image, so kTileSide * 2^z pixels of the image each way (the
// last tiles of a row or column are smaller).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "preview_store.hpp"

namespace contour::viewer {

inline constexpr int kTileSide = 256;
// 2^12 shrinks the largest image the viewer takes to a few tiles.
inline constexpr int kMaxTileLevel = 12;

struct TileRequest {
    int level = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// The region of the image a tile covers, in image pixels, and its factor.
struct TileRegion {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int factor = 1;
};

// The tile a request names: z, x and y plain decimal numbers (no sign, at
// most 7 digits), z at most kMaxTileLevel. Nothing for anything else.
std::optional<TileRequest> tileRequestFrom(std::string_view z, std::string_view x, std::string_view y);

// What `tile` covers of an image of `size`; nothing when it lies outside.
// Reckoned in 64 bits: no request can overflow it.
std::optional<TileRegion> tileRegion(analogy::ImageSize size, const TileRequest& tile);

// The tile of the result BMP `source` (opened and checked as every result
// is), read row by row from the file: only the tile's columns of the tile's
// rows. A refusal as for a preview (404 when the tile lies outside the
// image). Never throws.
Preview bmpTile(const PreviewSource& source, const TileRequest& tile);

}  // namespace contour::viewer
