// Decoding on one thread, reading on another, through a ring of rows.
#include "prefetched_rows.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace analogy {

namespace {

// Enough rows to ride out the uneven pace of a decoder (a JPEG gives its
// rows a block row at a time, 8 or 16 at once) without holding much.
constexpr int kRingRows = 32;

}  // namespace

PrefetchedRows::PrefetchedRows(std::unique_ptr<RowDecoder> decoder)
    : decoder_(std::move(decoder)),
      header_(decoder_->header()),
      rowBytes_(static_cast<std::size_t>(header_.width) * 3),
      ring_(static_cast<std::size_t>(std::clamp(header_.height, 1, kRingRows)),
            std::vector<std::uint8_t>(rowBytes_)) {
    try {
        thread_ = std::thread([this] { decodeAll(); });
    } catch (const std::system_error&) {
        direct_ = true;
    }
}

PrefetchedRows::~PrefetchedRows() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PrefetchedRows::decodeAll() {
    const int slots = static_cast<int>(ring_.size());
    for (int i = 0; i < header_.height; ++i) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || i - taken_ < slots; });
            if (stopping_) return;
        }
        bool decoded = false;
        try {
            decoded = decoder_->nextRow(ring_[static_cast<std::size_t>(i % slots)]);
            if (!decoded) {
                error_ = decoder_->error().empty() ? "the file ends early" : decoder_->error();
                refused_ = decoder_->refusedByLimit();
            }
        } catch (const std::bad_alloc&) {
            error_ = "not enough memory to decode the image";
        }
        {
            std::lock_guard lock(mutex_);
            if (decoded) ++decoded_;
            else ended_ = true;
        }
        changed_.notify_all();
        if (!decoded) return;
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool PrefetchedRows::nextRow(std::span<std::uint8_t> bgr) {
    if (direct_) {
        const bool decoded = decoder_->nextRow(bgr);
        if (!decoded) {
            error_ = decoder_->error();
            refused_ = decoder_->refusedByLimit();
        }
        return decoded;
    }
    const int slots = static_cast<int>(ring_.size());
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return taken_ < decoded_ || ended_; });
        if (taken_ == decoded_) return false;  // ended: error_ says why, empty after the last row
    }
    // The slot is the reader's until taken_ moves on: the decoder waits for it.
    std::memcpy(bgr.data(), ring_[static_cast<std::size_t>(taken_ % slots)].data(), rowBytes_);
    {
        std::lock_guard lock(mutex_);
        ++taken_;
    }
    changed_.notify_all();
    return true;
}

}  // namespace analogy
