// Scanlines deflated by Huffman codes alone, as they come, into IDAT chunks.
//
// On a photograph's filtered rows the matches that deflate searches for are
// rare (neighbouring pixels differ by noise), so a block's bytes are best
// packed by a Huffman code made for that block, with runs of one byte (a
// flat stretch) as copies of the byte before: zlib's run-length strategy
// gave the smallest pair images of all the fast settings, and this does
// what it does without zlib's per-byte bookkeeping, in half the time. Each block of the stream holds up to
// kHuffmanBlockBytes of input with its own code; memory is one block and
// its coded bytes, whatever the image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "idat_stream.hpp"
#include "vp8l_writer.hpp"

namespace result_png {

inline constexpr std::size_t kHuffmanBlockBytes = std::size_t{256} << 10;

class HuffmanIdatStream {
public:
    explicit HuffmanIdatStream(ByteSink sink);

    // One scanline, its filter byte first. False when the sink failed.
    bool add(std::span<const std::uint8_t> scanline);
    // Ends the zlib stream (last block, Adler-32) and writes what is left.
    // False when the sink failed.
    bool finish();

private:
    void encodeBlock(bool last);
    bool writeHeld();

    ByteSink sink_;
    std::vector<std::uint8_t> block_;  // input not yet coded
    std::vector<std::uint16_t> tokens_;  // the block's bytes and runs
    BitWriter out_;
    std::uint32_t adler_ = 1;
};

}  // namespace result_png
