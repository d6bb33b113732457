// What `contour` tells its user of a batch (one image is a batch of one): the
// run driver's events, numbered by the image's place in the batch, and what
// only `contour` knows: images skipped as done, its own messages, the end.
// Two kinds: the console (a progress bar or result lines) and `--json`.
#pragma once

#include <filesystem>
#include <string>

#include "run_driver.hpp"

namespace contour::frontend {

struct BatchImageInfo {
    std::filesystem::path image;    // as the user gave it or as found in a folder
    std::filesystem::path workdir;  // absolute
    std::string name;               // the working directory's name in a batch
};

struct BatchSummary {
    std::size_t images = 0;
    std::size_t done = 0;  // every wanted result written, by this run or (skipped) an earlier one
    std::size_t skipped = 0;
    std::size_t failed = 0;  // not done, interrupted ones included
    int exitStatus = 0;
};

class BatchReporter : public launch::RunObserver {
public:
    // The image was not run: its working directory holds its results already.
    virtual void skipped(std::size_t image) = 0;
    // A message of `contour`'s own, on standard error.
    virtual void error(const std::string& text) = 0;
    // The runs are over: leaves the display in its final state.
    virtual void close() = 0;
    virtual void summary(const BatchSummary& summary) = 0;
};

}  // namespace contour::frontend
