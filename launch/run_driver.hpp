// The run driver: for each request it takes the working directory (its lock,
// unless the caller holds it already), writes "src", starts the program there,
// follows its markers, result images and output, and decides the outcome when
// the program has ended. Several requests may run at once (batches); one
// request is simply a batch of one. Both front ends drive their runs through
// it: `contour` with a console reporter, the viewer with an observer that
// feeds its page.
//
// The program's exit is what ends a run, never the markers alone: a program
// that dies or forgets a marker cannot leave the driver waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <optional>

#include "handoff_protocol.hpp"
#include "stop_switch.hpp"
#include "workdir.hpp"

namespace contour::launch {

using protocol::ProgramInfo;

struct RunRequest {
    std::filesystem::path image;    // as the user gave it
    std::filesystem::path workdir;  // created if missing
    // A caller that holds the directory's lock for longer than one run (the
    // viewer) passes it here, with the directory already made ready by
    // prepareRun; the driver then neither locks nor prepares.
    const WorkdirLock* heldLock = nullptr;
    std::optional<PreparedRun> prepared{};
    // Set when the caller already knows the image cannot be run as asked (its
    // results could not be kept in the chosen format): the request ends
    // NotStarted with this message, and nothing is written.
    std::string refusal{};
};

enum class OutcomeKind {
    Completed,      // exit status 0 and every result written by this run
    NotStarted,     // refused before the program started (message says why)
    ProgramFailed,  // the program ended with a non-zero exit status
    Killed,         // the program was ended by a signal not sent by us
    Incomplete,     // exit status 0, but results are missing
    Interrupted,    // the front end was asked to stop (signal, closed output, viewer)
    Cancelled,      // never started: the runs were stopped before its turn came
    Unfinished,     // the program did its work, but the front end could not finish its
                    // results (a conversion to another format failed)
};

struct RunOutcome {
    OutcomeKind kind = OutcomeKind::NotStarted;
    int programStatus = 0;  // exit status, for ProgramFailed
    int signal = 0;         // for Killed, Interrupted and Cancelled
    std::size_t resultsDone = 0;  // results that count as this run's
    std::size_t resultsTotal = 0;
    // Empty for Completed. For a failed or killed program that said why on
    // standard error, its last such line, "<executable>: <message>",
    // followed by the status and the results in parentheses.
    std::string message;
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
    // Result `index` (in the program's order) was written by this run, whole.
    virtual void resultReady(std::size_t job, std::size_t index,
                             const std::filesystem::path& image) = 0;
    // Its marker appeared, but no new whole image stands under its name.
    virtual void resultMissing(std::size_t job, std::size_t index,
                               const std::filesystem::path& image) {
        (void)job, (void)index, (void)image;
    }
    virtual void programOutput(std::size_t job, OutputStream stream, const std::string& line) = 0;
    virtual void finished(std::size_t job, const RunOutcome& outcome) = 0;
    // Something the user should know of that is no failure (e.g. a stale
    // request taken over).
    virtual void notice(std::size_t job, const std::string& text) { (void)job, (void)text; }
    // Called on every wake-up of the driver, at least every `tickInterval`.
    virtual void tick() {}
    virtual std::chrono::milliseconds tickInterval() const { return std::chrono::seconds(1); }
};

// Holds back the next request while a resource other than processors is
// short (the disk that results waiting for conversion take). Asked only when
// the request could otherwise start; a request it admits counts as holding
// its share until the caller hears of its end.
class StartGate {
public:
    virtual ~StartGate() = default;
    // True when `job` may start now (and then takes its share).
    virtual bool admit(std::size_t job) = 0;
    // Readable when a refusal may have become an admission; -1 if never.
    virtual int wakeFd() const = 0;
    virtual void drainWakeUps() = 0;
};

struct DriverOptions {
    const ProgramInfo* program = nullptr;
    std::filesystem::path programPath;
    std::size_t maxParallel = 1;
    bool useInotify = true;  // false: look for markers on a timer only
    std::chrono::milliseconds pollInterval{100};
    // How long output still open after the program's exit is read on.
    std::chrono::milliseconds drainTimeout{1000};
    // Stop requests from elsewhere (another thread, an observer); the driver
    // makes its own when there is none.
    const StopSwitch* stop = nullptr;
    // SIGINT, SIGTERM and SIGHUP stop the runs; off for a caller that handles
    // signals itself.
    bool catchInterrupts = true;
    // Asked before each start; none: only maxParallel limits the starts. A
    // gate that refuses while nothing runs must admit again once woken, or
    // the driver waits for it.
    StartGate* gate = nullptr;
};

struct DriverResult {
    std::vector<RunOutcome> outcomes;  // one per request, in request order
    int interruptSignal = 0;  // the reason of the stop request that ended the batch
};

// Runs every request, at most options.maxParallel at a time, and returns
// when all have ended. A stop request (SIGINT, SIGTERM, SIGHUP, or one made
// through options.stop) stops the running programs, waits for them, and skips
// the requests not yet started.
DriverResult runAll(const std::vector<RunRequest>& requests, const DriverOptions& options,
                    RunObserver& observer);

}  // namespace contour::launch
