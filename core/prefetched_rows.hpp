// A row decoder run on its own thread a few rows ahead of its reader, so
// that decoding (inflating a PNG, a JPEG's inverse transforms) and the
// reader's work (matching, writing the results) use both cores. The rows
// pass through a small ring of row buffers; memory is a few rows whatever
// the height. The reader sees the same rows and the same failure as from
// the decoder itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "row_decoder.hpp"

namespace analogy {

class PrefetchedRows final : public RowDecoder {
public:
    // Starts decoding `decoder` on a new thread; if no thread can be
    // started, rows are decoded in nextRow itself.
    explicit PrefetchedRows(std::unique_ptr<RowDecoder> decoder);
    ~PrefetchedRows() override;  // stops the thread and closes the decoder

    ImageSize header() const override { return header_; }
    bool nextRow(std::span<std::uint8_t> bgr) override;
    const std::string& error() const override { return error_; }
    bool refusedByLimit() const override { return refused_; }

private:
    void decodeAll();

    std::unique_ptr<RowDecoder> decoder_;
    ImageSize header_;
    std::size_t rowBytes_;
    std::vector<std::vector<std::uint8_t>> ring_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int decoded_ = 0;     // rows put into the ring; guarded by mutex_
    int taken_ = 0;       // rows the reader has taken; guarded by mutex_
    bool ended_ = false;  // the decoder failed or gave its last row; guarded by mutex_
    bool stopping_ = false;  // the reader is gone; guarded by mutex_
    std::string error_;   // set before ended_, read after it
    bool refused_ = false;
    bool direct_ = false;  // no thread: nextRow decodes
    std::thread thread_;   // last, so that it starts after everything else exists
};

}  // namespace analogy
