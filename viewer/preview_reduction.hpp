// Shrinking a result for its preview by whole blocks of pixels, so that what
// the maps are about survives: a contour is often one pixel wide, and an
// average over a block would turn it into a faint grey that vanishes.
// - Darkest: each block becomes its darkest pixel (level maps: black, then
//   the violet of single votes, over white).
// - KeepRed: each block becomes pure red when it holds a pure red pixel, its
//   average otherwise (pattern images: the contours stay red over the photo).
// - Average: each block becomes its average (the query photograph).
// Marks given beside the rows (the contour overlay's) make a block the mark
// colour whatever its pixels, as a red pixel does under KeepRed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "row_decoder.hpp"

namespace contour::viewer {

enum class Reduction { Darkest, KeepRed, Average };

// Red, green, blue bytes, row after row.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The smallest whole factor that brings the longer side within `box` pixels.
int factorToFit(analogy::ImageSize size, int box);

// Takes an image's rows from the top, blue-green-red, and gives the image
// shrunk by `factor` on both sides (the last blocks of a row or column may be
// smaller).
class BlockReducer {
public:
    // `markBgr` is the colour of a block holding a marked pixel.
    BlockReducer(analogy::ImageSize source, int factor, Reduction reduction,
                 std::array<std::uint8_t, 3> markBgr = {0, 0, 255});

    // `marks`, when given, holds one byte per pixel, nonzero where marked.
    void addRow(std::span<const std::uint8_t> bgr, std::span<const std::uint8_t> marks = {});
    RgbImage finish();

private:
    void copyRow(std::span<const std::uint8_t> bgr, std::span<const std::uint8_t> marks);
    void flushBlockRow();

    analogy::ImageSize source_;
    int factor_;
    Reduction reduction_;
    std::array<std::uint8_t, 3> markBgr_;
    RgbImage out_;
    int rowsIn_ = 0;       // rows added so far
    int rowsInBlock_ = 0;  // rows of the current block row added
    std::vector<std::uint32_t> sums_;  // per output column: blue, green, red
    std::vector<std::uint32_t> darkness_;  // per output column: the darkest key seen
    std::vector<std::uint8_t> chosen_;     // per output column: that pixel's blue, green, red
    std::vector<std::uint8_t> marked_;     // per output column: a marked pixel seen
};

// Reads every row of `rows` through a BlockReducer; an empty image, with
// `error` set, when the rows end early.
RgbImage reduceRows(analogy::RowDecoder& rows, int factor, Reduction reduction, std::string& error);

}  // namespace contour::viewer
