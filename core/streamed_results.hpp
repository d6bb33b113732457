// Every result BMP of a run written at once, row by row as the query image
// is decoded. Each result is a temporary file (see temporary_result.hpp)
// whose rows go straight to their place: a BMP stores its rows bottom row
// first, and row i of an image of height H starts at 54 + (H - 1 - i) *
// stride, known from the header before any pixel. Rows arrive top row first
// and are gathered into blocks of rows, one per result; finished blocks go to
// a writer thread through a small ring (handoff_ring.hpp), so that the files
// are filled while the next rows are decoded and made, and memory is a few
// blocks per result whatever the height. A result whose file cannot be
// written (a full disk, a missing folder) is dropped at once, its temporary
// file removed, while the others go on; nothing takes a result name before
// commit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "handoff_ring.hpp"
#include "temporary_result.hpp"

namespace analogy {

// How a block of rows of result `k` reaches its file: by default
// TemporaryResult::writeAt; false with errno set on failure. Runs on the
// writer thread.
using BlockWrite = std::function<bool(std::size_t k, TemporaryResult& file,
                                      const unsigned char* bytes, std::size_t count,
                                      std::uint64_t offset)>;

class StreamedResults {
public:
    // Opens a temporary file for each of `paths`, writes its header and
    // starts the writer thread (without one, blocks are written as they are
    // finished).
    StreamedResults(const std::vector<std::string>& paths, int width, int height,
                    BlockWrite write = {});
    // Stops the writer; every temporary file not committed is removed.
    ~StreamedResults();
    StreamedResults(const StreamedResults&) = delete;
    StreamedResults& operator=(const StreamedResults&) = delete;

    // Where row i (0 = top) of result k is to be made: width * 3 bytes. Rows
    // must be made top row first, every result's row i before row i + 1.
    unsigned char* row(std::size_t k, int i);

    // Row i of every result is made: a finished block goes to the writer.
    void rowsDone(int i);

    // Whether result k is still being written, and why not (an errno value,
    // 0 when there is none). A result may fail on the writer thread at any
    // moment; rows made for it after that are not written.
    bool writing(std::size_t k) const { return error(k) == 0; }
    int error(std::size_t k) const { return results_[k].error.load(std::memory_order_relaxed); }

    // Renames result k into place once every row has been written (the first
    // commit waits for the writer to finish); false with errno set when it
    // failed now or earlier (its file is then gone).
    bool commit(std::size_t k);

private:
    struct Result {
        std::optional<TemporaryResult> file;  // the writer thread's while it runs
        std::atomic<int> error{0};
    };
    // Rows [start, end) of every result, each result's rows bottom row first.
    struct Block {
        int start = 0, end = 0;
        std::vector<std::vector<unsigned char>> rows;  // one buffer per result
    };

    void fail(Result& result, int reason);
    void writeBlock(const Block& block);
    void writeAll();
    void finishWriting();

    int height_;
    std::size_t stride_;
    int blockRows_;
    std::vector<Result> results_;
    BlockWrite write_;
    HandoffRing<Block> blocks_;
    Block* filling_ = nullptr;  // the block whose rows are being made
    bool writerStarted_ = false;
    std::thread writer_;  // last, so that it starts after everything else exists
};

}  // namespace analogy
