// Lossless WebP: the BMP's rows go straight into the picture's ARGB buffer
// (no intermediate copy of the image), and the encoded bytes straight to the
// sink as libwebp produces them; with a description, the encoded image is
// kept in memory and libwebpmux adds the XMP chunk around it.
#include "webp_encoder.hpp"

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <new>
#include <vector>

namespace result_png {
namespace {

struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

struct SinkWriter {
    const ByteSink* sink;
    bool failed = false;
};

int writeToSink(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto& writer = *static_cast<SinkWriter*>(picture->custom_ptr);
    if (!writer.failed && !(*writer.sink)(std::span(data, size))) writer.failed = true;
    return writer.failed ? 0 : 1;
}

struct MemoryGuard {
    WebPMemoryWriter* memory;
    ~MemoryGuard() { WebPMemoryWriterClear(memory); }
};

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

struct DataGuard {
    WebPData* data;
    ~DataGuard() { WebPDataClear(data); }
};

// Characters that XML text cannot hold as they are.
std::string xmlEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// The encoded image `encoded` (a simple lossless WebP file) with `xmp`
// beside it, handed to the sink.
Encoded muxWithXmp(const WebPMemoryWriter& encoded, std::string_view xmp, const ByteSink& sink) {
    const WebPData image{encoded.mem, encoded.size};
    // Neither the image nor the packet is copied here: only the assembled file is new.
    const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
    if (!mux) return Encoded::EncoderFailed;
    const WebPData packet{reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size()};
    if (WebPMuxSetChunk(mux.get(), "XMP ", &packet, 0) != WEBP_MUX_OK) return Encoded::EncoderFailed;
    WebPData assembled;
    WebPDataInit(&assembled);
    const DataGuard guard{&assembled};
    const WebPMuxError error = WebPMuxAssemble(mux.get(), &assembled);
    if (error == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
    if (error != WEBP_MUX_OK) return Encoded::EncoderFailed;
    return sink(std::span(assembled.bytes, assembled.size)) ? Encoded::Written : Encoded::WriteFailed;
}

}  // namespace

std::string xmpPacket(std::string_view description) {
    // The packet wrapper and one rdf:Description, the form exiftool and
    // other readers of XMP take; its "begin" attribute is U+FEFF in UTF-8.
    return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
           xmlEscaped(description) +
           "</rdf:li></rdf:Alt></dc:description>\n"
           "</rdf:Description>\n"
           "</rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"r\"?>";
}

Encoded encodeWebp(const BmpRowReader& rows, const ByteSink& sink, int method, std::string_view description) {
    if (rows.width() > kWebpMaxSide || rows.height() > kWebpMaxSide) return Encoded::TooLarge;
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, method)) throw std::bad_alloc();
    // Keep the RGB of every pixel, whatever its alpha (all are opaque here).
    config.exact = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::bad_alloc();
    picture.use_argb = 1;
    picture.width = rows.width();
    picture.height = rows.height();
    if (!WebPPictureAlloc(&picture)) throw std::bad_alloc();
    const PictureGuard guard{&picture};

    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(rows.width()) * 3);
    for (int y = 0; y < rows.height(); ++y) {
        if (!rows.readRow(y, bgr)) return Encoded::ReadFailed;
        std::uint32_t* argb = picture.argb + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.argb_stride);
        for (int x = 0; x < rows.width(); ++x) {
            const std::uint8_t* pixel = bgr.data() + 3 * static_cast<std::size_t>(x);
            argb[x] = 0xFF000000u | static_cast<std::uint32_t>(pixel[2]) << 16 |
                      static_cast<std::uint32_t>(pixel[1]) << 8 | pixel[0];
        }
    }
    if (description.empty()) {
        SinkWriter writer{&sink};
        picture.writer = writeToSink;
        picture.custom_ptr = &writer;
        if (WebPEncode(&config, &picture)) return Encoded::Written;
        if (writer.failed) return Encoded::WriteFailed;
        if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
        return Encoded::EncoderFailed;
    }
    WebPMemoryWriter encoded;
    WebPMemoryWriterInit(&encoded);
    const MemoryGuard memoryGuard{&encoded};
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &encoded;
    if (!WebPEncode(&config, &picture)) {
        if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
        return Encoded::EncoderFailed;
    }
    WebPPictureFree(&picture);  // the ARGB image is done with before the file is assembled
    return muxWithXmp(encoded, xmpPacket(description), sink);
}

}  // namespace result_png
