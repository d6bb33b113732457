// The run driver: for each request it prepares the working directory, writes
// "src", starts the program there, follows its markers and its output, and
// decides the outcome when the program has ended. Several requests may run
// at once (batches); one request is simply a batch of one.
//
// The program's exit is what ends a run, never the markers alone: a program
// that dies or forgets a marker cannot leave the driver waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "program_catalog.hpp"

namespace contour {

struct RunRequest {
    std::filesystem::path image;    // as the user gave it
    std::filesystem::path workdir;  // created if missing
};

enum class OutcomeKind {
    Completed,      // exit status 0 and every marker present
    NotStarted,     // refused before the program started (message says why)
    ProgramFailed,  // the program ended with a non-zero exit status
    Killed,         // the program was ended by a signal not sent by us
    Incomplete,     // exit status 0, but markers are missing
    Interrupted,    // the user interrupted the front end
};

struct RunOutcome {
    OutcomeKind kind = OutcomeKind::NotStarted;
    int programStatus = 0;  // exit status, for ProgramFailed
    int signal = 0;         // for Killed
    std::size_t resultsDone = 0;
    std::size_t resultsTotal = 0;
    std::string message;  // empty for Completed
};

// Exit status of `contour` for a single run with this outcome.
int exitStatusFor(const RunOutcome& outcome);

enum class OutputStream { Stdout, Stderr };

// Receives what happens during the runs. Job numbers index the requests.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The program of this job has been started.
    virtual void started(std::size_t job) { (void)job; }
    virtual void resultReady(std::size_t job, const std::filesystem::path& image) = 0;
    virtual void programOutput(std::size_t job, OutputStream stream, const std::string& line) = 0;
    virtual void finished(std::size_t job, const RunOutcome& outcome) = 0;
    // Called on every wake-up of the driver, at least every `tickInterval`.
    virtual void tick() {}
    virtual std::chrono::milliseconds tickInterval() const { return std::chrono::seconds(1); }
};

struct DriverOptions {
    const ProgramInfo* program = nullptr;
    std::filesystem::path programPath;
    std::size_t maxParallel = 1;
    bool useInotify = true;  // false: look for markers on a timer only
    std::chrono::milliseconds pollInterval{100};
    // How long output still open after the program's exit is read on.
    std::chrono::milliseconds drainTimeout{1000};
};

struct DriverResult {
    std::vector<RunOutcome> outcomes;  // one per request, in request order
    int interruptSignal = 0;           // SIGINT/SIGTERM/SIGHUP that stopped the batch
};

// Runs every request, at most options.maxParallel at a time, and returns
// when all have ended. SIGINT, SIGTERM and SIGHUP received meanwhile stop the
// running programs and skip the requests not yet started.
DriverResult runAll(const std::vector<RunRequest>& requests, const DriverOptions& options,
                    RunObserver& observer);

}  // namespace contour
