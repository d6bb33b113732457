// Scanlines deflated as they come (zlib, level 1) into IDAT chunks of at most
// a fixed size, so that an encoder holds a row and a chunk, never the image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace result_png {

// Takes framed bytes in file order; false when they could not be written.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

class IdatStream {
public:
    // `strategy` is zlib's (Z_DEFAULT_STRATEGY, Z_RLE, ...).
    IdatStream(ByteSink sink, int strategy);
    ~IdatStream();
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    // One scanline, its filter byte first. False when the sink failed.
    bool add(std::span<const std::uint8_t> scanline);
    // Ends the zlib stream and writes what is left. False when the sink failed.
    bool finish();

private:
    bool deflateWith(std::span<const std::uint8_t> input, int flush);
    bool flushChunk();

    struct Zlib;
    std::unique_ptr<Zlib> zlib_;
    ByteSink sink_;
    std::vector<std::uint8_t> chunk_;  // deflated bytes not yet written
};

}  // namespace result_png
