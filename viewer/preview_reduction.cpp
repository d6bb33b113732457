// Block reduction of preview images; see preview_reduction.hpp.
#include "preview_reduction.hpp"

#include <algorithm>
#include <limits>

namespace contour::viewer {
namespace {

// Luma in 1/256 steps with BT.601 weights: brighter pixels give larger keys.
std::uint32_t lumaKey(const std::uint8_t* bgr) { return 29u * bgr[0] + 150u * bgr[1] + 77u * bgr[2]; }

// The match is exact: blue 0, green 0, red 254 counts as an ordinary pixel and is averaged.
bool pureRed(const std::uint8_t* bgr) { return bgr[0] == 0 && bgr[1] == 0 && bgr[2] == 255; }

// In 64 bits: a side near INT_MAX plus a factor would overflow an int. The
// quotient is at most `length`, so it fits.
int blocks(int length, int factor) {
    // Rounds up so that a partial block at the edge still gets a pixel: length 10 with factor 4
    // gives 13 / 4 = 3 blocks, and length 0 gives none.
    return static_cast<int>((static_cast<std::int64_t>(length) + factor - 1) / factor);
}

}  // namespace

// Dividing the longer side by the box, rounded up, gives the factor: 6000 x 4000 in a box of 2048
// gives 3, hence 2000 x 1334. A box below 1 counts as 1, which avoids a division by zero, and an
// empty image still gets factor 1.
int factorToFit(analogy::ImageSize size, int box) {
    const int longer = std::max(size.width, size.height);
    return std::max(1, blocks(longer, std::max(1, box)));
}

BlockReducer::BlockReducer(analogy::ImageSize source, int factor, Reduction reduction,
                           std::array<std::uint8_t, 3> markBgr)
    : source_(source), factor_(std::max(1, factor)), reduction_(reduction), markBgr_(markBgr) {
    // Uses the clamped `factor_`, not the parameter, which may be zero or negative.
    out_.width = blocks(source.width, factor_);
    out_.height = blocks(source.height, factor_);
    out_.rgb.resize(static_cast<std::size_t>(out_.width) * out_.height * 3);
    const auto columns = static_cast<std::size_t>(out_.width);
    sums_.assign(columns * 3, 0);
    // The largest key is 256 * 255 = 65280, so this start value lets the first pixel of a block
    // always win.
    darkness_.assign(columns, std::numeric_limits<std::uint32_t>::max());
    chosen_.assign(columns * 3, 0);
    marked_.assign(columns, 0);
}

// Rows must come in order, at most `source_.height` of them, each with three bytes per pixel;
// `marks` is either empty or one byte per pixel. None of this is checked here.
void BlockReducer::addRow(std::span<const std::uint8_t> bgr, std::span<const std::uint8_t> marks) {
    if (factor_ == 1) {
        copyRow(bgr, marks);
        return;
    }
    for (int x = 0; x < source_.width; ++x) {
        const std::uint8_t* pixel = bgr.data() + static_cast<std::size_t>(x) * 3;
        const auto column = static_cast<std::size_t>(x / factor_);
        // Recorded before the reductions part ways, so a mark overrides each of them.
        if (!marks.empty() && marks[static_cast<std::size_t>(x)] != 0) marked_[column] = 1;
        if (reduction_ == Reduction::Darkest) {
            const std::uint32_t key = lumaKey(pixel);
            // On equal keys the pixel seen first stays.
            if (key < darkness_[column]) {
                darkness_[column] = key;
                std::copy(pixel, pixel + 3, chosen_.begin() + static_cast<std::ptrdiff_t>(column * 3));
            }
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) sums_[column * 3 + c] += pixel[c];
        if (reduction_ == Reduction::KeepRed && pureRed(pixel)) marked_[column] = 1;
    }
    ++rowsIn_;
    // The last source row closes a short block: 10 rows with factor 4 are flushed after rows 4, 8
    // and 10.
    if (++rowsInBlock_ == factor_ || rowsIn_ == source_.height) flushBlockRow();
}

// Blocks of one pixel, as every tile at full detail has them: whatever the
// reduction, a block is its pixel, or the mark colour when it is marked (or
// pure red under KeepRed). Written straight to the output, without the
// per-column sums of larger blocks, which cost a tile as much again as its
// PNG's deflate.
void BlockReducer::copyRow(std::span<const std::uint8_t> bgr, std::span<const std::uint8_t> marks) {
    std::uint8_t* rgb = out_.rgb.data() + static_cast<std::size_t>(rowsIn_) * out_.width * 3;
    for (int x = 0; x < source_.width; ++x, rgb += 3) {
        const auto at = static_cast<std::size_t>(x);
        const std::uint8_t* pixel = bgr.data() + at * 3;
        const bool marked = (!marks.empty() && marks[at] != 0) ||
                            (reduction_ == Reduction::KeepRed && pureRed(pixel));
        const std::uint8_t* colour = marked ? markBgr_.data() : pixel;
        rgb[0] = colour[2], rgb[1] = colour[1], rgb[2] = colour[0];
    }
    // `rowsInBlock_` stays 0 on this path, so the flush in finish() does nothing.
    ++rowsIn_;
}

// Turns the per-column state into one output row, then resets it for the next block row. With no
// rows pending it returns at once, so finish() can call it unconditionally.
void BlockReducer::flushBlockRow() {
    if (rowsInBlock_ == 0) return;
    // `rowsIn_` already counts the block's last row, hence the minus one: with factor 4, 8 rows
    // give output row 1 and 10 rows give row 2.
    const int outRow = (rowsIn_ - 1) / factor_;
    for (int column = 0; column < out_.width; ++column) {
        const auto c = static_cast<std::size_t>(column);
        std::uint8_t* rgb =
            out_.rgb.data() + (static_cast<std::size_t>(outRow) * out_.width + c) * 3;
        std::uint8_t bgr[3] = {0, 0, 0};
        if (marked_[c] != 0) {
            std::copy(markBgr_.begin(), markBgr_.end(), bgr);
        } else if (reduction_ == Reduction::Darkest) {
            std::copy(chosen_.begin() + static_cast<std::ptrdiff_t>(c * 3),
                      chosen_.begin() + static_cast<std::ptrdiff_t>(c * 3 + 3), bgr);
        } else {
            // The last block may be narrower: width 10 and factor 4 leave 10 - 8 = 2 columns for
            // column 2. Dividing by the full factor would darken the edge.
            const std::int64_t columnsInBlock =
                std::min<std::int64_t>(factor_, source_.width - std::int64_t{column} * factor_);
            const auto count = static_cast<std::uint32_t>(columnsInBlock * rowsInBlock_);
            // Half the count is added to round to nearest: a sum of 10 over 4 pixels gives 12 / 4
            // = 3.
            for (std::size_t k = 0; k < 3; ++k)
                bgr[k] = static_cast<std::uint8_t>((sums_[c * 3 + k] + count / 2) / count);
        }
        rgb[0] = bgr[2], rgb[1] = bgr[1], rgb[2] = bgr[0];
    }
    // `chosen_` needs no reset, since the restored darkness makes the next block's first pixel
    // overwrite it.
    std::fill(sums_.begin(), sums_.end(), 0);
    std::fill(darkness_.begin(), darkness_.end(), std::numeric_limits<std::uint32_t>::max());
    std::fill(marked_.begin(), marked_.end(), 0);
    rowsInBlock_ = 0;
}

// Moves the image out, so the reducer is spent afterwards.
RgbImage BlockReducer::finish() {
    flushBlockRow();
    return std::move(out_);
}

// Holds one source row at a time beside the reduced image. `error` is written only on failure, so
// the caller must pass it empty to be able to test it.
RgbImage reduceRows(analogy::RowDecoder& rows, int factor, Reduction reduction, std::string& error) {
    const analogy::ImageSize size = rows.header();
    BlockReducer reducer(size, factor, reduction);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 3);
    for (int y = 0; y < size.height; ++y) {
        if (!rows.nextRow(row)) {
            error = rows.error().empty() ? "the image ends early" : rows.error();
            return {};
        }
        reducer.addRow(row);
    }
    return reducer.finish();
}

}  // namespace contour::viewer
