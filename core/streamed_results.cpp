// Writing every result of a run at once, each row at its place in its BMP,
// the files filled on a thread of their own.
#include "streamed_results.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "decode_limits.hpp"
#include "result_writer.hpp"

namespace analogy {

namespace {

// About this many bytes of rows per result and block: few system calls and
// few hand-overs to the writer, and memory that stays small next to the
// image.
constexpr std::size_t kBlockBytes = 256 * 1024;
// Blocks in the ring: one being made, one being written, and one to spare
// for the uneven pace of the two threads.
constexpr std::size_t kBlocks = 3;

std::vector<std::vector<unsigned char>> blockRows(std::size_t results, std::size_t bytes) {
    // Zeroed once: the padding at the end of each row stays zero.
    return std::vector<std::vector<unsigned char>>(results, std::vector<unsigned char>(bytes, 0));
}

bool writeAtOffset(std::size_t, TemporaryResult& file, const unsigned char* bytes, std::size_t count,
                   std::uint64_t offset) {
    return file.writeAt(bytes, count, offset);
}

}  // namespace

StreamedResults::StreamedResults(const std::vector<std::string>& paths, int width, int height,
                                 BlockWrite write)
    : height_(height),
      stride_(bmpRowStride(width)),
      blockRows_(static_cast<int>(std::clamp<std::size_t>(kBlockBytes / std::max<std::size_t>(stride_, 1), 1,
                                                          static_cast<std::size_t>(std::max(height, 1))))),
      results_(paths.size()),
      write_(write ? std::move(write) : BlockWrite(writeAtOffset)),
      blocks_(std::vector<Block>(kBlocks)) {
    for (Block& block : blocks_.slots())
        block.rows = blockRows(paths.size(), stride_ * static_cast<std::size_t>(blockRows_));
    const std::vector<unsigned char> header = bmpHeader(width, height);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        Result& result = results_[k];
        if (!bmpCanHold({width, height})) {  // beyond the format's size field
            result.error = EFBIG;
            continue;
        }
        errno = 0;
        result.file.emplace(paths[k]);
        if (!result.file->opened()) {
            result.error = errno != 0 ? errno : EIO;
            result.file.reset();
            continue;
        }
        if (!result.file->writeAt(header.data(), header.size(), 0)) fail(result, errno);
    }
    try {
        writer_ = std::thread([this] { writeAll(); });
        writerStarted_ = true;
    } catch (const std::system_error&) {
        writerStarted_ = false;
    }
}

StreamedResults::~StreamedResults() {
    blocks_.stop();
    if (writer_.joinable()) writer_.join();
}

void StreamedResults::fail(Result& result, int reason) {
    result.error = reason != 0 ? reason : EIO;
    result.file.reset();  // removes the temporary file: no cut image stays
}

unsigned char* StreamedResults::row(std::size_t k, int i) {
    if (filling_ == nullptr || i >= filling_->end) {
        filling_ = writerStarted_ ? blocks_.waitForFree() : &blocks_.slots().front();
        filling_->start = i;
        filling_->end = std::min(height_, i + blockRows_);
    }
    return filling_->rows[k].data() + stride_ * static_cast<std::size_t>(filling_->end - 1 - i);
}

void StreamedResults::writeBlock(const Block& block) {
    const std::size_t bytes = stride_ * static_cast<std::size_t>(block.end - block.start);
    const std::uint64_t offset = kBmpHeaderBytes + stride_ * static_cast<std::uint64_t>(height_ - block.end);
    for (std::size_t k = 0; k < results_.size(); ++k) {
        Result& result = results_[k];
        if (result.error != 0 || !result.file) continue;
        if (!write_(k, *result.file, block.rows[k].data(), bytes, offset)) fail(result, errno);
    }
}

void StreamedResults::writeAll() {
    while (const Block* block = blocks_.waitForReady()) {
        writeBlock(*block);
        blocks_.release();
    }
}

void StreamedResults::rowsDone(int i) {
    if (filling_ == nullptr || i + 1 != filling_->end) return;
    if (writerStarted_) blocks_.publish();
    else writeBlock(*filling_);
    filling_ = nullptr;
}

void StreamedResults::finishWriting() {
    blocks_.close();
    if (writer_.joinable()) writer_.join();
}

bool StreamedResults::commit(std::size_t k) {
    finishWriting();
    Result& result = results_[k];
    if (result.error == 0 && result.file && result.file->commit()) {
        result.file.reset();
        return true;
    }
    if (result.error == 0) result.error = errno != 0 ? errno : EIO;
    result.file.reset();
    errno = result.error;
    return false;
}

}  // namespace analogy
