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

// Every image is counted once: images = done + failed + interrupted +
// notStarted.
struct BatchSummary {
    std::size_t images = 0;
    std::size_t done = 0;  // every wanted result written, by this run or (skipped) an earlier one
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t interrupted = 0;  // stopped part way by a stop request
    std::size_t notStarted = 0;   // never started: the runs were stopped before their turn
    std::size_t unreadFolders = 0;  // folders of the command line that could not be read
    int stopSignal = 0;             // the signal that stopped the runs, if any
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
