// The two passes of the level-map WebP encoder over the BMP's rows, the
// greedy choice of copies that both passes make alike, and the RIFF
// container, whose sizes the first pass already knows (the header bits are
// written before any chunk, and the data's bits follow from the counts and
// the code lengths), so that every byte goes to the sink once, in order.
#include "webp_palette_encoder.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "palette_rows.hpp"
#include "vp8l_writer.hpp"
#include "webp_encoder.hpp"

namespace result_png {
namespace {

constexpr std::size_t kGreenSymbols = 256 + kVp8lLengthSymbols;
// Distance codes: 1 the pixel above, 2 the pixel to the left.
constexpr std::uint32_t kAboveCode = 1;
constexpr std::uint32_t kLeftCode = 2;
// A copy shorter than this costs more than its literals, unless it reaches
// the row's end and may carry on into the next row.
constexpr std::size_t kShortestCopy = 3;
// Bytes held before they go to the sink.
constexpr std::size_t kDrainBytes = std::size_t{64} << 10;

struct SymbolCounts {
    std::array<std::uint64_t, kGreenSymbols> green{};
    std::array<std::uint64_t, kVp8lDistanceSymbols> distance{};
    std::uint64_t extraBits = 0;
    bool operator==(const SymbolCounts&) const = default;
};

// The first pass's tokens, counted.
class Counter {
public:
    void literal(std::uint8_t green) { ++counts.green[green]; }
    void copy(std::uint32_t length, std::uint32_t distanceCode) {
        const Prefixed l = prefixed(length);
        const Prefixed d = prefixed(distanceCode);
        ++counts.green[256 + static_cast<std::size_t>(l.symbol)];
        ++counts.distance[static_cast<std::size_t>(d.symbol)];
        counts.extraBits += static_cast<std::uint64_t>(l.extraBits + d.extraBits);
    }
    SymbolCounts counts;
};

// The second pass's tokens, written, and counted again to prove they are
// the first pass's.
class Writer {
public:
    Writer(BitWriter& out, const PrefixCode& green, const PrefixCode& distance)
        : out_(out), green_(green), distance_(distance) {}
    void literal(std::uint8_t green) {
        green_.put(out_, green);
        counter_.literal(green);
    }
    void copy(std::uint32_t length, std::uint32_t distanceCode) {
        const Prefixed l = prefixed(length);
        const Prefixed d = prefixed(distanceCode);
        green_.put(out_, 256 + l.symbol);
        if (l.extraBits > 0) out_.put(l.extra, l.extraBits);
        distance_.put(out_, d.symbol);
        if (d.extraBits > 0) out_.put(d.extra, d.extraBits);
        counter_.copy(length, distanceCode);
    }
    const SymbolCounts& counts() const { return counter_.counts; }

private:
    BitWriter& out_;
    const PrefixCode& green_;
    const PrefixCode& distance_;
    Counter counter_;
};

// Bundled pixels in stream order (row after row) as literals and copies.
// A copy goes on for as long as the pixels keep to it, across row ends too,
// and is handed out 4096 pixels at a time; where none goes on, the longer
// of the two within the row starts, the left one on a tie (a uniform
// stretch, which a blank row continues).
class Tokeniser {
public:
    explicit Tokeniser(std::size_t width) : width_(width), above_(width) {}

    template <class Out>
    void row(std::span<const std::uint8_t> current, Out& out) {
        for (std::size_t x = 0; x < width_;) {
            const std::uint8_t pixel = current[x];
            if ((mode_ == Mode::Left && pixel == last_) || (mode_ == Mode::Above && pixel == above_[x])) {
                extend(pixel, out);
                ++x;
                continue;
            }
            endCopy(out);
            const std::size_t left = leftRun(current, x);
            const std::size_t above = aboveRun(current, x);
            const std::size_t longest = std::max(left, above);
            if (longest >= kShortestCopy || (longest > 0 && x + longest == width_)) {
                mode_ = left >= above ? Mode::Left : Mode::Above;
                continue;  // the copy takes this pixel
            }
            out.literal(pixel);
            last_ = pixel;
            ++x;
        }
        std::copy(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(width_), above_.begin());
        firstRow_ = false;
    }

    template <class Out>
    void finish(Out& out) {
        endCopy(out);
    }

private:
    enum class Mode { None, Left, Above };

    // How far from `x` the row repeats the pixel before it.
    std::size_t leftRun(std::span<const std::uint8_t> current, std::size_t x) const {
        if ((firstRow_ && x == 0) || current[x] != last_) return 0;
        std::size_t end = x + 1;
        while (end < width_ && current[end] == last_) ++end;
        return end - x;
    }

    // How far from `x` the row repeats the row above.
    std::size_t aboveRun(std::span<const std::uint8_t> current, std::size_t x) const {
        if (firstRow_) return 0;
        std::size_t end = x;
        while (end < width_ && current[end] == above_[end]) ++end;
        return end - x;
    }

    template <class Out>
    void extend(std::uint8_t pixel, Out& out) {
        last_ = pixel;
        if (++pending_ == kVp8lMaxCopy) {
            out.copy(pending_, distanceCode());
            pending_ = 0;
        }
    }

    template <class Out>
    void endCopy(Out& out) {
        if (mode_ != Mode::None && pending_ > 0) out.copy(pending_, distanceCode());
        mode_ = Mode::None;
        pending_ = 0;
    }

    std::uint32_t distanceCode() const { return mode_ == Mode::Left ? kLeftCode : kAboveCode; }

    std::size_t width_;
    std::vector<std::uint8_t> above_;
    bool firstRow_ = true;
    Mode mode_ = Mode::None;
    std::uint32_t pending_ = 0;
    std::uint8_t last_ = 0;
};

// A bundled pixel holds its leftmost pixel's index in its lowest bits; a
// palette PNG's byte (packPaletteRow) in its highest: the same indices in
// the opposite order.
std::array<std::uint8_t, 256> bundleOrder(int bitDepth) {
    std::array<std::uint8_t, 256> order{};
    const int perByte = 8 / bitDepth;
    const unsigned mask = (1u << bitDepth) - 1;
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned reversed = 0;
        for (int k = 0; k < perByte; ++k)
            reversed |= ((byte >> (k * bitDepth)) & mask) << ((perByte - 1 - k) * bitDepth);
        order[byte] = static_cast<std::uint8_t>(reversed);
    }
    return order;
}

enum class RowRead { Read, Short, Foreign };

// The BMP's rows as bundled pixels, one row at a time.
class BundledRows {
public:
    BundledRows(const BmpRowReader& rows, std::span<const protocol::BgrColour> palette, int bitDepth)
        : rows_(rows),
          palette_(palette),
          bitDepth_(bitDepth),
          order_(bundleOrder(bitDepth)),
          bgr_(static_cast<std::size_t>(rows.width()) * 3),
          bundled_((static_cast<std::size_t>(rows.width()) * static_cast<std::size_t>(bitDepth) + 7) / 8) {}

    std::size_t width() const { return bundled_.size(); }

    RowRead read(int y) {
        if (!rows_.readRow(y, bgr_)) return RowRead::Short;
        if (!packPaletteRow(bgr_, rows_.width(), palette_, bitDepth_, bundled_)) return RowRead::Foreign;
        for (std::uint8_t& byte : bundled_) byte = order_[byte];
        return RowRead::Read;
    }
    std::span<const std::uint8_t> row() const { return bundled_; }

private:
    const BmpRowReader& rows_;
    std::span<const protocol::BgrColour> palette_;
    int bitDepth_;
    std::array<std::uint8_t, 256> order_;
    std::vector<std::uint8_t> bgr_;
    std::vector<std::uint8_t> bundled_;
};

struct ImageCodes {
    PrefixCode green;
    PrefixCode distance;
};

std::uint32_t argbOf(const protocol::BgrColour& colour) {
    return 0xff000000u | static_cast<std::uint32_t>(colour.red) << 16 | static_cast<std::uint32_t>(colour.green) << 8 |
           colour.blue;
}

// The palette as the transform's one-row image: each colour stored as its
// difference from the one before, channel by channel, coded with literals
// only.
void writeColourTable(BitWriter& out, std::span<const protocol::BgrColour> palette) {
    std::vector<std::array<std::uint8_t, 4>> entries;  // green, red, blue, alpha: the order pixels are coded in
    std::uint32_t previous = 0;
    for (const protocol::BgrColour& colour : palette) {
        const std::uint32_t argb = argbOf(colour);
        const auto channel = [&](int shift) {
            return static_cast<std::uint8_t>(((argb >> shift) & 0xffu) - ((previous >> shift) & 0xffu));
        };
        entries.push_back({channel(8), channel(16), channel(0), channel(24)});
        previous = argb;
    }
    std::vector<std::uint64_t> green(kGreenSymbols, 0);
    std::array<std::vector<std::uint64_t>, 3> others;  // red, blue, alpha
    for (auto& counts : others) counts.assign(256, 0);
    for (const auto& entry : entries) {
        ++green[entry[0]];
        for (std::size_t c = 0; c < 3; ++c) ++others[c][entry[c + 1]];
    }
    out.put(0, 1);  // no colour cache
    std::array<PrefixCode, 4> codes{writePrefixCode(out, green), writePrefixCode(out, others[0]),
                                    writePrefixCode(out, others[1]), writePrefixCode(out, others[2])};
    writePrefixCode(out, std::vector<std::uint64_t>(kVp8lDistanceSymbols, 0));  // no copies
    for (const auto& entry : entries)
        for (std::size_t c = 0; c < 4; ++c) codes[c].put(out, entry[c]);
}

// A code of the one symbol `symbol` out of 256: no bit per pixel.
void writeConstantCode(BitWriter& out, std::uint8_t symbol) {
    std::vector<std::uint64_t> counts(256, 0);
    counts[symbol] = 1;
    writePrefixCode(out, counts);
}

// Everything of the VP8L bitstream before the pixels: the signature and
// size, the colour-indexing transform, and the image's prefix codes.
ImageCodes writeBitstreamHead(BitWriter& out, int width, int height, std::span<const protocol::BgrColour> palette,
                              const SymbolCounts& counts) {
    out.put(0x2f, 8);  // signature
    out.put(static_cast<std::uint32_t>(width - 1), 14);
    out.put(static_cast<std::uint32_t>(height - 1), 14);
    out.put(0, 1);  // every pixel opaque
    out.put(0, 3);  // version
    out.put(1, 1);  // a transform:
    out.put(3, 2);  // colour indexing
    out.put(static_cast<std::uint32_t>(palette.size() - 1), 8);
    writeColourTable(out, palette);
    out.put(0, 1);  // no more transforms
    out.put(0, 1);  // no colour cache
    out.put(0, 1);  // one set of prefix codes for the whole image
    ImageCodes codes;
    codes.green = writePrefixCode(out, counts.green);
    writeConstantCode(out, 0);     // red
    writeConstantCode(out, 0);     // blue
    writeConstantCode(out, 0xff);  // alpha
    codes.distance = writePrefixCode(out, counts.distance);
    return codes;
}

void appendLittleEndian32(std::string& bytes, std::uint64_t value) {
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xffu);
}

void appendChunkHead(std::string& bytes, std::string_view fourCc, std::uint64_t size) {
    bytes += fourCc;
    appendLittleEndian32(bytes, size);
}

std::uint64_t padded(std::uint64_t size) { return size + (size & 1); }

bool writeString(const ByteSink& sink, const std::string& bytes) {
    return sink(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// RIFF's head and, with a description, the VP8X chunk, up to the VP8L
// chunk's own head.
std::string containerHead(int width, int height, std::uint64_t bitstreamBytes, std::string_view xmp) {
    std::uint64_t riffSize = 4 + 8 + padded(bitstreamBytes);
    if (!xmp.empty()) riffSize += (8 + 10) + 8 + padded(xmp.size());
    std::string head = "RIFF";
    appendLittleEndian32(head, riffSize);
    head += "WEBP";
    if (!xmp.empty()) {
        appendChunkHead(head, "VP8X", 10);
        head += static_cast<char>(0x04);  // flags: XMP metadata
        head.append(3, '\0');
        for (const int side : {width, height})
            for (int k = 0; k < 3; ++k) head += static_cast<char>(((side - 1) >> (8 * k)) & 0xff);
    }
    appendChunkHead(head, "VP8L", bitstreamBytes);
    return head;
}

}  // namespace

Encoded encodeWebpPalette(const BmpRowReader& rows, std::span<const protocol::BgrColour> palette,
                          const ByteSink& sink, std::string_view description) {
    if (rows.width() > kWebpMaxSide || rows.height() > kWebpMaxSide) return Encoded::TooLarge;
    const int bitDepth = paletteBitDepth(palette.size());
    if (bitDepth == 0) return Encoded::ForeignColour;
    BundledRows bundled(rows, palette, bitDepth);

    Counter counter;
    {
        Tokeniser tokens(bundled.width());
        for (int y = 0; y < rows.height(); ++y) {
            const RowRead read = bundled.read(y);
            if (read == RowRead::Short) return Encoded::ReadFailed;
            if (read == RowRead::Foreign) return Encoded::ForeignColour;
            tokens.row(bundled.row(), counter);
        }
        tokens.finish(counter);
    }

    BitWriter out;
    const ImageCodes codes = writeBitstreamHead(out, rows.width(), rows.height(), palette, counter.counts);
    const std::uint64_t bits = out.bitsWritten() + codes.green.costOf(counter.counts.green) +
                               codes.distance.costOf(counter.counts.distance) + counter.counts.extraBits;
    const std::uint64_t bitstreamBytes = (bits + 7) / 8;
    const std::string xmp = description.empty() ? std::string() : xmpPacket(description);
    // RIFF counts in 32 bits (a 16383-pixel square map stays far below).
    if (bitstreamBytes + xmp.size() + 64 > 0xffffffffu) return Encoded::TooLarge;
    if (!writeString(sink, containerHead(rows.width(), rows.height(), bitstreamBytes, xmp)) || !out.drainTo(sink))
        return Encoded::WriteFailed;

    Writer writer(out, codes.green, codes.distance);
    Tokeniser tokens(bundled.width());
    for (int y = 0; y < rows.height(); ++y) {
        const RowRead read = bundled.read(y);
        if (read == RowRead::Short) return Encoded::ReadFailed;
        if (read == RowRead::Foreign) return Encoded::EncoderFailed;
        tokens.row(bundled.row(), writer);
        if (out.heldBytes() >= kDrainBytes && !out.drainTo(sink)) return Encoded::WriteFailed;
    }
    tokens.finish(writer);
    out.padToByte();
    // Other rows than the first pass's: the codes and sizes no longer fit them.
    if (writer.counts() != counter.counts || out.bitsWritten() != 8 * bitstreamBytes) return Encoded::EncoderFailed;
    if (bitstreamBytes % 2 == 1) {
        out.put(0, 8);  // RIFF's pad byte
        out.padToByte();
    }
    if (!out.drainTo(sink)) return Encoded::WriteFailed;
    if (!xmp.empty()) {
        std::string chunk;
        appendChunkHead(chunk, "XMP ", xmp.size());
        chunk += xmp;
        if (xmp.size() % 2 == 1) chunk += '\0';
        if (!writeString(sink, chunk)) return Encoded::WriteFailed;
    }
    return Encoded::Written;
}

}  // namespace result_png
