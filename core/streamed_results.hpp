// Every result BMP of a run written at once, row by row as the query image
// is decoded. Each result is a temporary file (see temporary_result.hpp)
// whose rows go straight to their place: a BMP stores its rows bottom row
// first, and row i of an image of height H starts at 54 + (H - 1 - i) *
// stride, known from the header before any pixel. Rows arrive top row first
// and are gathered a few at a time per result, so memory is a few rows per
// result whatever the height. A result whose file cannot be written (a full
// disk, a missing folder) is dropped at once, its temporary file removed,
// while the others go on; nothing takes a result name before commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "temporary_result.hpp"

namespace analogy {

class StreamedResults {
public:
    // Opens a temporary file for each of `paths` and writes its header.
    StreamedResults(const std::vector<std::string>& paths, int width, int height);

    // Where row i (0 = top) of result k is to be made: width * 3 bytes. Rows
    // must be made top row first, every result's row i before row i + 1.
    unsigned char* row(std::size_t k, int i);

    // Row i of every result is made: sends a finished block to the files.
    void rowsDone(int i);

    // Whether result k is still being written, and why not (an errno value,
    // 0 when there is none).
    bool writing(std::size_t k) const { return results_[k].error == 0 && results_[k].file; }
    int error(std::size_t k) const { return results_[k].error; }

    // Renames result k into place once every row has been written; false
    // with errno set when it failed now or earlier (its file is then gone).
    bool commit(std::size_t k);

private:
    struct Result {
        std::optional<TemporaryResult> file;
        std::vector<unsigned char> block;  // rows [blockStart, blockEnd), bottom row first
        int error = 0;
    };
    void fail(Result& result, int reason);
    void flush(Result& result);

    int height_;
    std::size_t stride_;
    int blockRows_;
    int blockStart_ = 0, blockEnd_ = 0;
    std::vector<Result> results_;
};

}  // namespace analogy
