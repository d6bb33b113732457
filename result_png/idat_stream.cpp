// Streaming IDAT: zlib's deflate at level 1 into a 256 KB buffer, written out
// as one IDAT chunk each time it fills. Level 1 because a conversion must
// cost less than the program that made the result; a level map's long runs
// pack well even there.
#include "idat_stream.hpp"

#include <zlib.h>

#include <limits>
#include <stdexcept>

#include "png_chunks.hpp"

namespace result_png {
namespace {
constexpr std::size_t kChunkBytes = 256 * 1024;
}

struct IdatStream::Zlib {
    z_stream stream{};
    ~Zlib() { ::deflateEnd(&stream); }
};

IdatStream::IdatStream(ByteSink sink, int strategy)
    : zlib_(std::make_unique<Zlib>()), sink_(std::move(sink)), chunk_(kChunkBytes) {
    if (::deflateInit2(&zlib_->stream, 1, Z_DEFLATED, 15, 8, strategy) != Z_OK)
        throw std::bad_alloc();
    zlib_->stream.next_out = chunk_.data();
    zlib_->stream.avail_out = static_cast<uInt>(chunk_.size());
}

IdatStream::~IdatStream() = default;

bool IdatStream::flushChunk() {
    const std::size_t used = chunk_.size() - zlib_->stream.avail_out;
    if (used > 0 && !writeChunk(sink_, "IDAT", std::span(chunk_.data(), used))) return false;
    zlib_->stream.next_out = chunk_.data();
    zlib_->stream.avail_out = static_cast<uInt>(chunk_.size());
    return true;
}

bool IdatStream::deflateWith(std::span<const std::uint8_t> input, int flush) {
    z_stream& stream = zlib_->stream;
    // A scanline is far below 4 GB (the decoder's limits bound its width).
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        const int status = ::deflate(&stream, flush);
        if (status == Z_STREAM_END) return flushChunk();
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
        if (stream.avail_out == 0) {
            if (!flushChunk()) return false;
            continue;
        }
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) return true;
    }
}

bool IdatStream::add(std::span<const std::uint8_t> scanline) { return deflateWith(scanline, Z_NO_FLUSH); }

bool IdatStream::finish() { return deflateWith({}, Z_FINISH); }

}  // namespace result_png
