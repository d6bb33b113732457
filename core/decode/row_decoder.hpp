// The interface shared by the row decoders: a file opened once, its size
// from the header, then its rows from the top, each as blue-green-red bytes
// written into the caller's buffer, so that no whole-image buffer is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "decode_limits.hpp"

namespace analogy {

class RowDecoder {
public:
    virtual ~RowDecoder() = default;
    RowDecoder() = default;
    RowDecoder(const RowDecoder&) = delete;
    RowDecoder& operator=(const RowDecoder&) = delete;

    // The image's size as its header gives it.
    virtual ImageSize header() const = 0;

    // Decodes the next row into `bgr`, which must hold width * 3 bytes.
    // Returns false once the file turns out broken, or after the last row;
    // error() then tells why (empty after the last row of a sound file).
    virtual bool nextRow(std::span<std::uint8_t> bgr) = 0;

    // Why the last call failed.
    virtual const std::string& error() const = 0;

    // What the decoder said of a damaged file that it could still decode
    // (libjpeg's first warning, e.g. "Premature end of JPEG file"), once the
    // last row is read; empty for a sound file.
    virtual std::string warning() const { return {}; }

    // True when the failure was a refusal for one of the limits of
    // decode_limits.hpp rather than a broken file: no other decoder should
    // be given the file either.
    virtual bool refusedByLimit() const = 0;
};

// The outcome of opening a file for row decoding. `decoder` is set when the
// row decoder takes the file; otherwise `reason` tells why not. `header` is
// set whenever the header could be read, whether or not the decoder takes
// the file. `refused` marks files that no decoder should be given because of
// one of the limits in decode_limits.hpp.
struct RowDecoderOpening {
    std::unique_ptr<RowDecoder> decoder;
    std::optional<ImageSize> header;
    std::string reason;
    bool refused = false;
};

// An opening where the row decoder does not take the file, for `reason`.
inline RowDecoderOpening declinedOpening(std::string reason,
                                         std::optional<ImageSize> header = std::nullopt) {
    RowDecoderOpening opening;
    opening.header = header;
    opening.reason = std::move(reason);
    return opening;
}

// An opening refused for one of the limits: no decoder should get the file.
inline RowDecoderOpening refusedOpening(std::string reason, ImageSize header) {
    RowDecoderOpening opening = declinedOpening(std::move(reason), header);
    opening.refused = true;
    return opening;
}

// An opening where `decoder` takes the file.
inline RowDecoderOpening takenOpening(std::unique_ptr<RowDecoder> decoder, ImageSize header) {
    RowDecoderOpening opening;
    opening.header = header;
    opening.decoder = std::move(decoder);
    return opening;
}

}  // namespace analogy
