// Writing bits and prefix codes of the lossless WebP bitstream. A normal
// code is sent as its code lengths, run-length coded with the code-length
// code (16: the last non-zero length again 3-6 times, 17 and 18: runs of
// zeros), whose own lengths go first, 3 bits each, in the bitstream's order.
#include "vp8l_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "prefix_codes.hpp"

namespace result_png {
namespace {

// Both limits come from the format: a code's own lengths go up to 15, and the code-length code's
// go out in 3-bit fields, so 7 is the most they can say.
constexpr int kLongestCode = 15;
constexpr int kLongestCodeLengthCode = 7;
constexpr std::array<int, 19> kCodeLengthOrder = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct LengthToken {
    int symbol;  // 0-15 a length; 16, 17, 18 a repeat
    int extraBits;
    std::uint32_t extra;
};

// `lengths` as the code-length code's symbols.
std::vector<LengthToken> lengthTokens(std::span<const std::uint8_t> lengths) {
    std::vector<LengthToken> tokens;
    // Each pass takes one whole run of equal lengths. Nine 5s become a literal 5, a 16 with extra
    // 3 (six more), then two literal 5s.
    for (std::size_t at = 0; at < lengths.size();) {
        const std::uint8_t length = lengths[at];
        std::size_t run = 1;
        while (at + run < lengths.size() && lengths[at + run] == length) ++run;
        at += run;
        if (length == 0) {
            // Symbol 18 covers 11 to 138 zeros in 7 extra bits: 150 zeros become 138 (extra 127)
            // and 12 (extra 1). One or two left over go out as plain zeros.
            while (run >= 11) {
                const std::size_t taken = std::min<std::size_t>(run, 138);
                tokens.push_back({18, 7, static_cast<std::uint32_t>(taken - 11)});
                run -= taken;
            }
            if (run >= 3) {
                tokens.push_back({17, 3, static_cast<std::uint32_t>(run - 3)});
                run = 0;
            }
            for (; run > 0; --run) tokens.push_back({0, 0, 0});
            continue;
        }
        // The length itself, then repeats of it, 3 to 6 at a time.
        tokens.push_back({length, 0, 0});
        --run;
        while (run >= 3) {
            const std::size_t taken = std::min<std::size_t>(run, 6);
            tokens.push_back({16, 2, static_cast<std::uint32_t>(taken - 3)});
            run -= taken;
        }
        for (; run > 0; --run) tokens.push_back({length, 0, 0});
    }
    return tokens;
}

// Needs `seen` in ascending order, at most two symbols, each below 256. With none seen, symbol 0
// is named as a placeholder. For none or one, all lengths stay 0, so PrefixCode::put writes no
// bits and costOf gives 0.
PrefixCode writeSimpleCode(BitWriter& out, const std::vector<int>& seen, std::size_t alphabet) {
    PrefixCode code{std::vector<std::uint8_t>(alphabet, 0), std::vector<std::uint16_t>(alphabet, 0)};
    const int first = seen.empty() ? 0 : seen[0];
    out.put(1, 1);  // simple
    out.put(seen.size() == 2 ? 1 : 0, 1);
    // Only the first symbol has the short form, one bit for 0 or 1; a second one takes 8 bits
    // whatever its value.
    const bool small = first < 2;
    out.put(small ? 0 : 1, 1);
    out.put(static_cast<std::uint32_t>(first), small ? 1 : 8);
    if (seen.size() == 2) {
        out.put(static_cast<std::uint32_t>(seen[1]), 8);
        // One bit each, the smaller symbol's code 0, as for any canonical code.
        code.lengths[static_cast<std::size_t>(seen[0])] = 1;
        code.lengths[static_cast<std::size_t>(seen[1])] = 1;
        code.codes[static_cast<std::size_t>(seen[1])] = 1;
    }
    return code;
}

PrefixCode writeNormalCode(BitWriter& out, std::span<const std::uint64_t> counts) {
    PrefixCode code;
    code.lengths = limitedCodeLengths(counts, kLongestCode);
    code.codes = canonicalCodes(code.lengths);
    const std::vector<LengthToken> tokens = lengthTokens(code.lengths);
    std::array<std::uint64_t, 19> tokenCounts{};
    for (const LengthToken& token : tokens) ++tokenCounts[static_cast<std::size_t>(token.symbol)];
    const std::vector<std::uint8_t> tokenLengths = limitedCodeLengths(tokenCounts, kLongestCodeLengthCode);
    const std::vector<std::uint16_t> tokenCodes = canonicalCodes(tokenLengths);
    // Unused lengths at the tail of the order are not sent, down to the minimum of four. If 12 is
    // the last one used, `sent` falls from 19 to 16 and the 4-bit field holds 12.
    std::size_t sent = kCodeLengthOrder.size();
    while (sent > 4 && tokenLengths[static_cast<std::size_t>(kCodeLengthOrder[sent - 1])] == 0) --sent;
    out.put(0, 1);  // normal
    out.put(static_cast<std::uint32_t>(sent - 4), 4);
    for (std::size_t k = 0; k < sent; ++k) out.put(tokenLengths[static_cast<std::size_t>(kCodeLengthOrder[k])], 3);
    out.put(0, 1);  // a length for every symbol of the alphabet follows
    for (const LengthToken& token : tokens) {
        const auto symbol = static_cast<std::size_t>(token.symbol);
        out.put(tokenCodes[symbol], tokenLengths[symbol]);
        if (token.extraBits > 0) out.put(token.extra, token.extraBits);
    }
    return code;
}

}  // namespace

// put() calls this once 32 bits are pending. Fewer than 32 therefore remain between calls, and
// another 32 still fit the 64-bit buffer.
void BitWriter::spill() {
    const std::array<std::uint8_t, 4> four{static_cast<std::uint8_t>(pending_), static_cast<std::uint8_t>(pending_ >> 8),
                                           static_cast<std::uint8_t>(pending_ >> 16),
                                           static_cast<std::uint8_t>(pending_ >> 24)};
    bytes_.insert(bytes_.end(), four.begin(), four.end());
    pending_ >>= 32;
    pendingBits_ -= 32;
}

// The padding goes through put(), so bitsWritten() counts it: 13 pending bits gain three zeros and
// leave as two bytes.
void BitWriter::padToByte() {
    const int partial = pendingBits_ % 8;
    if (partial != 0) put(0, 8 - partial);
    for (; pendingBits_ > 0; pendingBits_ -= 8, pending_ >>= 8) bytes_.push_back(static_cast<std::uint8_t>(pending_));
    pending_ = 0;
    pendingBits_ = 0;
}

// Pending bits short of a spill stay behind. The held bytes are dropped even when the sink fails,
// so a failed drain cannot be retried.
bool BitWriter::drainTo(const ByteSink& sink) {
    if (bytes_.empty()) return true;
    const bool written = sink(bytes_);
    bytes_.clear();
    return written;
}

// Extra bits are not included; the caller adds them to learn the stream's size before writing it.
std::uint64_t PrefixCode::costOf(std::span<const std::uint64_t> counts) const {
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) bits += counts[s] * lengths[s];
    return bits;
}

PrefixCode writePrefixCode(BitWriter& out, std::span<const std::uint64_t> counts) {
    std::vector<int> seen;
    // A third symbol already rules out the simple code, so the scan stops there.
    for (std::size_t s = 0; s < counts.size() && seen.size() <= 2; ++s)
        if (counts[s] > 0) seen.push_back(static_cast<int>(s));
    // Symbols from 256 up, such as copy lengths in the green alphabet, do not fit the simple
    // form's 8-bit field. An empty `seen` passes and gets the simple code.
    if (seen.size() <= 2 && std::all_of(seen.begin(), seen.end(), [](int s) { return s < 256; }))
        return writeSimpleCode(out, seen, counts.size());
    return writeNormalCode(out, counts);
}

// `value` must be at least 1, or the subtraction wraps. For 11, offset is 10 (binary 1010):
// highest bit 3, next bit 0, so symbol 6 with two extra bits holding 2. The longest copy, 4096,
// gives symbol 23, the last length symbol.
Prefixed prefixed(std::uint32_t value) {
    const std::uint32_t offset = value - 1;
    if (offset < 4) return {static_cast<int>(offset), 0, 0};
    const int highest = std::bit_width(offset) - 1;
    const int second = static_cast<int>((offset >> (highest - 1)) & 1u);
    const int extraBits = highest - 1;
    return {2 * highest + second, extraBits, offset & ((1u << extraBits) - 1)};
}

}  // namespace result_png
