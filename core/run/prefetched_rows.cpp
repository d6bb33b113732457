// Decoding on one thread, reading on another, through a ring of row batches.
#include "prefetched_rows.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace analogy {

namespace {

// Enough rows to ride out the uneven pace of the threads: a JPEG gives its
// rows a block row at a time (8 or 16 at once), and on two busy cores the
// reader may be off the processor for some milliseconds, while the decoder
// of a PNG (the longest of a run's threads) must not stop for want of room.
// So the ring holds about 3 MB of rows whatever the width, in batches of
// eight rows (at least four batches, and no more than the image needs).
constexpr int kBatchRows = 8;
constexpr std::size_t kRingBytes = std::size_t{3} << 20;
constexpr std::size_t kFewestBatches = 4;

// The ring's batches of `batchRows` rows of `rowBytes` each, for an image
// of `height` rows.
template <typename Batch>
std::vector<Batch> batchesOf(std::size_t rowBytes, int batchRows, int height) {
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(batchRows);
    const auto needed = static_cast<std::size_t>((height + batchRows - 1) / batchRows);
    const std::size_t fitting = kRingBytes / std::max<std::size_t>(bytes, 1);
    std::vector<Batch> batches(std::max(kFewestBatches, std::min(fitting, needed)));
    for (Batch& batch : batches) batch.bytes.resize(bytes);
    return batches;
}

}  // namespace

PrefetchedRows::PrefetchedRows(std::unique_ptr<RowDecoder> decoder)
    : decoder_(std::move(decoder)),
      header_(decoder_->header()),
      rowBytes_(static_cast<std::size_t>(header_.width) * 3),
      batchRows_(std::clamp(header_.height, 1, kBatchRows)),
      ring_(batchesOf<Batch>(rowBytes_, batchRows_, header_.height)) {
    try {
        thread_ = std::thread([this] { decodeAll(); });
    } catch (const std::system_error&) {
        direct_ = true;
    }
}

PrefetchedRows::~PrefetchedRows() {
    ring_.stop();
    if (thread_.joinable()) thread_.join();
}

// Fills `batch` with up to `rows` rows; false when the decoder failed (the
// rows before the failure are in the batch).
bool PrefetchedRows::decodeInto(Batch& batch, int rows) {
    for (batch.rows = 0; batch.rows < rows; ++batch.rows) {
        const std::span<std::uint8_t> row(batch.bytes.data() + rowBytes_ * static_cast<std::size_t>(batch.rows),
                                          rowBytes_);
        try {
            if (decoder_->nextRow(row)) continue;
            error_ = decoder_->error().empty() ? "the file ends early" : decoder_->error();
            refused_ = decoder_->refusedByLimit();
        } catch (const std::bad_alloc&) {
            error_ = "not enough memory to decode the image";
        }
        return false;
    }
    return true;
}

void PrefetchedRows::decodeAll() {
    for (int row = 0; row < header_.height; row += batchRows_) {
        Batch* batch = ring_.waitForFree();
        if (batch == nullptr) return;  // the reader is gone
        const bool decoded = decodeInto(*batch, std::min(batchRows_, header_.height - row));
        if (!decoded || row + batchRows_ >= header_.height) warning_ = decoder_->warning();
        ring_.publish();
        if (!decoded) break;
    }
    ring_.close();
}

bool PrefetchedRows::nextRowDirect(std::span<std::uint8_t> bgr) {
    const bool decoded = decoder_->nextRow(bgr);
    if (!decoded) {
        error_ = decoder_->error();
        refused_ = decoder_->refusedByLimit();
    }
    warning_ = decoder_->warning();
    return decoded;
}

bool PrefetchedRows::nextRow(std::span<std::uint8_t> bgr) {
    if (direct_) return nextRowDirect(bgr);
    if (reading_ != nullptr && next_ == reading_->rows) {
        ring_.release();
        reading_ = nullptr;
    }
    if (reading_ == nullptr) {
        // An empty batch is the last one, published by a decoder that failed
        // on its first row.
        reading_ = ring_.waitForReady();
        next_ = 0;
        if (reading_ == nullptr || reading_->rows == 0) return false;  // error_ says why
    }
    std::memcpy(bgr.data(), reading_->bytes.data() + rowBytes_ * static_cast<std::size_t>(next_++),
                rowBytes_);
    return true;
}

}  // namespace analogy
