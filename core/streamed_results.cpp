// Writing every result of a run at once, each row at its place in its BMP.
#include "streamed_results.hpp"

#include <algorithm>
#include <cerrno>

#include "decode_limits.hpp"
#include "result_writer.hpp"

namespace analogy {

namespace {

// About this many bytes of rows are gathered per result before a write: few
// system calls, and memory that stays small next to the image.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr int kMostBlockRows = 16;

}  // namespace

StreamedResults::StreamedResults(const std::vector<std::string>& paths, int width, int height)
    : height_(height), stride_(bmpRowStride(width)), results_(paths.size()) {
    blockRows_ = static_cast<int>(std::clamp<std::size_t>(kBlockBytes / stride_, 1, kMostBlockRows));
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
}

void StreamedResults::fail(Result& result, int reason) {
    result.error = reason != 0 ? reason : EIO;
    result.file.reset();  // removes the temporary file: no cut image stays
    result.block = {};
}

unsigned char* StreamedResults::row(std::size_t k, int i) {
    if (i >= blockEnd_) {
        blockStart_ = i;
        blockEnd_ = std::min(height_, i + blockRows_);
    }
    Result& result = results_[k];
    if (result.block.empty()) {
        // Zeroed once: the padding at the end of each row stays zero.
        result.block.assign(stride_ * static_cast<std::size_t>(blockRows_), 0);
    }
    return result.block.data() + stride_ * static_cast<std::size_t>(blockEnd_ - 1 - i);
}

void StreamedResults::flush(Result& result) {
    const std::size_t bytes = stride_ * static_cast<std::size_t>(blockEnd_ - blockStart_);
    const std::uint64_t offset =
        kBmpHeaderBytes + stride_ * static_cast<std::uint64_t>(height_ - blockEnd_);
    if (!result.file->writeAt(result.block.data(), bytes, offset)) fail(result, errno);
}

void StreamedResults::rowsDone(int i) {
    if (i + 1 != blockEnd_) return;
    for (Result& result : results_)
        if (result.error == 0 && result.file) flush(result);
}

bool StreamedResults::commit(std::size_t k) {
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
