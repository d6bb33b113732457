// The bit-level pieces of the lossless WebP (VP8L) bitstream that the
// level-map encoder writes: bits packed from the least significant one,
// prefix codes described by their code lengths (a "simple" code for one or
// two small symbols, otherwise the lengths themselves coded with the
// code-length code), and the prefix coding of copy lengths and distances.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "idat_stream.hpp"

namespace result_png {

// Bits, first in the lowest bit of each byte; the bytes wait here until
// drained to a sink, so that the start of a stream can be written (and its
// length learnt) before the stream's file has its header.
class BitWriter {
public:
    // The low `count` bits of `bits` (count at most 32).
    void put(std::uint32_t bits, int count) {
        pending_ |= static_cast<std::uint64_t>(bits) << pendingBits_;
        pendingBits_ += count;
        written_ += static_cast<std::uint64_t>(count);
        if (pendingBits_ >= 32) spill();
    }
    std::uint64_t bitsWritten() const { return written_; }
    // The bytes completed so far that wait for a sink.
    std::size_t heldBytes() const { return bytes_.size(); }
    // Zero bits up to the next whole byte, all bytes then held.
    void padToByte();
    // Hands the held whole bytes to `sink`; false when it fails.
    bool drainTo(const ByteSink& sink);

private:
    void spill();

    std::uint64_t pending_ = 0;
    int pendingBits_ = 0;
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// A prefix code as writer and reader share it: a length for each symbol (0:
// not coded) and its bit-reversed canonical code. A code of one symbol
// alone has no lengths at all: the reader reads no bit for it.
struct PrefixCode {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;

    void put(BitWriter& out, int symbol) const {
        out.put(codes[static_cast<std::size_t>(symbol)], lengths[static_cast<std::size_t>(symbol)]);
    }
    // The bits that `counts` of each symbol take.
    std::uint64_t costOf(std::span<const std::uint64_t> counts) const;
};

// The code for an alphabet of counts.size() symbols seen `counts` times,
// its description written to `out`. At most two symbols seen, all below
// 256: a simple code; otherwise a normal code of at most 15 bits.
PrefixCode writePrefixCode(BitWriter& out, std::span<const std::uint64_t> counts);

// A copy length or distance code (1 or more) as a prefix symbol and the
// extra bits that follow it.
struct Prefixed {
    int symbol;
    int extraBits;
    std::uint32_t extra;
};
Prefixed prefixed(std::uint32_t value);

// Copy lengths run from 1 to this; one prefix symbol for each (0..23).
inline constexpr std::uint32_t kVp8lMaxCopy = 4096;
inline constexpr int kVp8lLengthSymbols = 24;
inline constexpr int kVp8lDistanceSymbols = 40;

}  // namespace result_png
