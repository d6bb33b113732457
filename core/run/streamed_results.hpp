// Every result BMP of a run written at once, row by row as the query image
// is decoded. Each result is a temporary file (see temporary_result.hpp)
// whose rows go straight to their place: a BMP stores its rows bottom row
// first, and row i of an image of height H starts at 54 + (H - 1 - i) *
// stride, known from the header before any pixel. Rows arrive top row first
// and are gathered into blocks of rows, one per result; finished blocks go to
// writer threads through small rings (handoff_ring.hpp), so that the files
// are filled while the next rows are decoded and made, and memory is a few
// blocks per result whatever the height. Filling the files' pages is most of
// a run's work, often more than decoding, so from four results on it is
// shared by two writer threads, each with half of the results (a lane). A result whose file cannot be
// written (a full disk, a missing folder) is dropped at once, its temporary
// file removed, while the others go on; nothing takes a result name before
// commit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // starts the writer threads (without them, blocks are written as they
    // are finished).
    StreamedResults(const std::vector<std::string>& paths, int width, int height,
                    BlockWrite write = {});
    // Stops the writers; every temporary file not committed is removed.
    ~StreamedResults();
    StreamedResults(const StreamedResults&) = delete;
    StreamedResults& operator=(const StreamedResults&) = delete;

    // Where row i (0 = top) of result k is to be made: width * 3 bytes. Rows
    // must be made top row first, every result's row i before row i + 1.
    unsigned char* row(std::size_t k, int i);

    // Row i of every result is made: finished blocks go to the writers.
    void rowsDone(int i);

    // Whether result k is still being written, and why not (an errno value,
    // 0 when there is none). A result may fail on its writer thread at any
    // moment; rows made for it after that are not written.
    bool writing(std::size_t k) const { return error(k) == 0; }
    int error(std::size_t k) const { return results_[k].error.load(std::memory_order_relaxed); }

    // Renames result k into place once every row has been written (the first
    // commit waits for the writers to finish); false with errno set when it
    // failed now or earlier (its file is then gone).
    bool commit(std::size_t k);

private:
    struct Result {
        std::optional<TemporaryResult> file;  // its writer thread's while that runs
        std::atomic<int> error{0};
    };
    // Rows [start, end) of a lane's results, each result's rows bottom row
    // first.
    struct Block {
        int start = 0, end = 0;
        std::vector<std::vector<unsigned char>> rows;  // one buffer per result of the lane
    };
    // Some of the results with the thread that writes them.
    struct Lane {
        explicit Lane(std::vector<Block> slots) : blocks(std::move(slots)) {}
        std::vector<std::size_t> results;
        HandoffRing<Block> blocks;
        Block* filling = nullptr;  // the block whose rows are being made
        bool threaded = false;
        std::thread writer;
    };

    void fail(Result& result, int reason);
    void writeBlock(const Lane& lane, const Block& block);
    void writeAll(Lane& lane);
    void startWriting(Lane& lane);
    void finishWriting();

    int height_;
    std::size_t stride_;
    int blockRows_;
    std::vector<Result> results_;
    BlockWrite write_;
    std::vector<std::size_t> laneOf_, placeOf_;  // result k's lane and its place in it
    std::vector<std::unique_ptr<Lane>> lanes_;    // last: their threads use all of the above
};

}  // namespace analogy
