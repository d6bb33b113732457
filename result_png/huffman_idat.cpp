// A zlib stream of deflate blocks with dynamic Huffman codes (RFC 1950 and
// 1951), whose only matches are runs of the byte before: per block, the
// counts of bytes and run lengths give a code of at most 15 bits (end of
// block included), sent as its code lengths through the code-length code;
// the distance code is the two one-bit codes that every inflater takes, the
// first standing for distance 1. Bits go out through the same
// least-significant-first writer as the WebP encoder's, with the same
// canonical codes, which deflate shares.
#include "huffman_idat.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>

#include "png_chunks.hpp"
#include "prefix_codes.hpp"

namespace result_png {
namespace {

constexpr int kLongestLiteralCode = 15;
constexpr int kLongestLengthCode = 7;
// The bytes, the end of block and the 29 copy lengths.
constexpr std::size_t kLiteralSymbols = 286;
constexpr std::size_t kEndOfBlock = 256;
// The order in which a dynamic block sends the code-length code's lengths.
constexpr std::array<int, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Coded bytes held before they go out as one IDAT chunk.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
// Copies of the byte before: from 3 to 258 bytes, distance 1 (distance
// symbol 0, no extra bits).
constexpr std::size_t kShortestRun = 3;
constexpr std::size_t kLongestRun = 258;

// A copy length's symbol (257..285) and the extra bits after it.
struct LengthSymbol {
    std::uint16_t symbol;
    std::uint8_t extraBits;
    std::uint16_t extra;
};

constexpr std::array<LengthSymbol, kLongestRun + 1> lengthSymbols() {
    constexpr std::array<int, 29> base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::array<int, 29> extraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthSymbol, kLongestRun + 1> table{};
    for (std::size_t length = kShortestRun; length <= kLongestRun; ++length) {
        std::size_t k = base.size() - 1;
        while (static_cast<std::size_t>(base[k]) > length) --k;
        table[length] = {static_cast<std::uint16_t>(257 + k), static_cast<std::uint8_t>(extraBits[k]),
                         static_cast<std::uint16_t>(length - static_cast<std::size_t>(base[k]))};
    }
    return table;
}

constexpr std::array<LengthSymbol, kLongestRun + 1> kLengthSymbols = lengthSymbols();

// A block's bytes as tokens: a byte (< 256), or a copy of the byte before,
// 256 + its length. A flat stretch of a row (a blank sky, a border) then
// costs a few bits per 258 bytes instead of one bit per byte.
void tokenise(std::span<const std::uint8_t> bytes, std::vector<std::uint16_t>& tokens) {
    tokens.clear();
    for (std::size_t at = 0; at < bytes.size();) {
        const std::uint8_t byte = bytes[at++];
        tokens.push_back(byte);
        std::size_t run = 0;
        const std::size_t most = std::min(kLongestRun, bytes.size() - at);
        while (run < most && bytes[at + run] == byte) ++run;
        if (run >= kShortestRun) {
            tokens.push_back(static_cast<std::uint16_t>(256 + run));
            at += run;
        }
    }
}

}  // namespace

HuffmanIdatStream::HuffmanIdatStream(ByteSink sink) : sink_(std::move(sink)) {
    block_.reserve(kHuffmanBlockBytes);
    out_.put(0x78, 8);  // deflate, 32 KB window
    out_.put(0x01, 8);  // no dictionary, fastest; (0x78 << 8 | 0x01) % 31 == 0
}

bool HuffmanIdatStream::add(std::span<const std::uint8_t> scanline) {
    adler_ = libdeflate_adler32(adler_, scanline.data(), scanline.size());
    while (!scanline.empty()) {
        const std::size_t taken = std::min(scanline.size(), kHuffmanBlockBytes - block_.size());
        block_.insert(block_.end(), scanline.begin(), scanline.begin() + static_cast<std::ptrdiff_t>(taken));
        scanline = scanline.subspan(taken);
        // A full block is coded only once more input comes, so that the
        // last block, which says it is the last, always has bytes.
        if (!scanline.empty()) {
            encodeBlock(false);
            if (out_.heldBytes() >= kChunkBytes && !writeHeld()) return false;
        }
    }
    return true;
}

bool HuffmanIdatStream::finish() {
    encodeBlock(true);
    out_.padToByte();
    for (int shift = 24; shift >= 0; shift -= 8) out_.put((adler_ >> shift) & 0xffu, 8);  // big-endian
    out_.padToByte();
    return writeHeld();
}

bool HuffmanIdatStream::writeHeld() {
    return out_.drainTo([this](std::span<const std::uint8_t> bytes) { return writeChunk(sink_, "IDAT", bytes); });
}

void HuffmanIdatStream::encodeBlock(bool last) {
    tokenise(block_, tokens_);
    std::array<std::uint64_t, kLiteralSymbols> counts{};
    for (const std::uint16_t token : tokens_)
        ++counts[token < 256 ? token : kLengthSymbols[token - 256u].symbol];
    counts[kEndOfBlock] = 1;
    const std::vector<std::uint8_t> lengths = limitedCodeLengths(counts, kLongestLiteralCode);
    const std::vector<std::uint16_t> codes = canonicalCodes(lengths);

    // The lengths sent: the literal/length code's, then the distance
    // code's two (symbol 0, distance 1, is the only one used).
    std::vector<std::uint8_t> sent(lengths.begin(), lengths.end());
    sent.push_back(1);
    sent.push_back(1);
    const std::array<std::uint8_t, 2> distanceLengths{1, 1};
    const std::vector<std::uint16_t> distanceCodes = canonicalCodes(distanceLengths);
    std::array<std::uint64_t, 19> lengthCounts{};
    for (const std::uint8_t length : sent) ++lengthCounts[length];
    const std::vector<std::uint8_t> lengthLengths = limitedCodeLengths(lengthCounts, kLongestLengthCode);
    const std::vector<std::uint16_t> lengthCodes = canonicalCodes(lengthLengths);
    std::size_t lengthsSent = kCodeLengthOrder.size();
    while (lengthsSent > 4 && lengthLengths[static_cast<std::size_t>(kCodeLengthOrder[lengthsSent - 1])] == 0)
        --lengthsSent;

    out_.put(last ? 1 : 0, 1);
    out_.put(2, 2);                                    // dynamic Huffman codes
    out_.put(kLiteralSymbols - 257, 5);                // literal/length codes sent, less 257
    out_.put(2 - 1, 5);                                // distance codes sent, less 1
    out_.put(static_cast<std::uint32_t>(lengthsSent - 4), 4);
    for (std::size_t k = 0; k < lengthsSent; ++k)
        out_.put(lengthLengths[static_cast<std::size_t>(kCodeLengthOrder[k])], 3);
    for (const std::uint8_t length : sent) out_.put(lengthCodes[length], lengthLengths[length]);
    for (const std::uint16_t token : tokens_) {
        if (token < 256) {
            out_.put(codes[token], lengths[token]);
            continue;
        }
        const LengthSymbol& copy = kLengthSymbols[token - 256u];
        out_.put(codes[copy.symbol], lengths[copy.symbol]);
        if (copy.extraBits > 0) out_.put(copy.extra, copy.extraBits);
        out_.put(distanceCodes[0], distanceLengths[0]);
    }
    out_.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
    block_.clear();
}

}  // namespace result_png
