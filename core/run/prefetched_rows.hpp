// A row decoder run on its own thread ahead of its reader, so
// that decoding (inflating a PNG, a JPEG's inverse transforms) and the
// reader's work (matching, writing the results) use both cores. The rows
// pass in batches through a ring (handoff_ring.hpp): the threads meet once
// per batch rather than once per row, and memory is a few megabytes of rows
// whatever the height. The reader sees the same rows and the same failure
// as from the decoder itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "handoff_ring.hpp"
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
    std::string warning() const override { return warning_; }  // after the last row
    bool refusedByLimit() const override { return refused_; }

private:
    // Rows decoded one after the other, `rows` of them.
    struct Batch {
        std::vector<std::uint8_t> bytes;
        int rows = 0;
    };

    void decodeAll();
    bool decodeInto(Batch& batch, int rows);
    bool nextRowDirect(std::span<std::uint8_t> bgr);

    std::unique_ptr<RowDecoder> decoder_;
    ImageSize header_;
    std::size_t rowBytes_;
    int batchRows_;
    HandoffRing<Batch> ring_;
    Batch* reading_ = nullptr;  // the reader's batch; read from row `next_` on
    int next_ = 0;
    std::string error_;  // written by the decoder thread before it closes the ring
    std::string warning_;  // written by the decoder thread before it publishes its last batch
    bool refused_ = false;
    bool direct_ = false;  // no thread: nextRow decodes
    std::thread thread_;   // last, so that it starts after everything else exists
};

}  // namespace analogy
