// The run driver's event loop: one thread, poll() over the programs' output
// channels, their exit descriptors, the inotify descriptor and the stop
// request pipe.
#include "run_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <list>
#include <optional>

#include "child_process.hpp"
#include "display_text.hpp"
#include "exit_status.hpp"
#include "file_descriptor.hpp"
#include "marker_watch.hpp"
#include "program_message.hpp"
#include "workdir.hpp"

namespace contour::launch {

namespace fs = std::filesystem;

int exitStatusFor(const RunOutcome& outcome) {
    switch (outcome.kind) {
        case OutcomeKind::Completed:
            return exit_status::kSuccess;
        case OutcomeKind::ProgramFailed:
            return outcome.programStatus;
        case OutcomeKind::NotStarted:
            return exit_status::kNotStarted;
        case OutcomeKind::Incomplete:
            return exit_status::kIncomplete;
        case OutcomeKind::Unfinished:
            return exit_status::kUnfinished;
        case OutcomeKind::Killed:
        case OutcomeKind::Interrupted:
        case OutcomeKind::Cancelled:
            return exit_status::kSignalBase + outcome.signal;
    }
    return 1;
}

namespace {

// ---- one running program --------------------------------------------------

struct OutputChannel {
    posix::FileDescriptor fd;
    std::string pending;  // bytes after the last complete line
};

struct ActiveRun {
    std::size_t job = 0;
    fs::path workdir;  // absolute
    PreparedRun prepared;
    std::optional<WorkdirLock> ownLock;  // held until the run has ended, unless the caller holds it
    std::optional<ChildProcess> child;
    OutputChannel out, err;
    std::vector<bool> decided;  // marker seen and the result judged
    std::size_t done = 0;       // results that count
    std::string lastMessage;    // the program's last message of its own on standard error
    int watchId = -1;
    bool stoppedByUs = false;
};

std::string signalName(int signalNumber) {
    const char* description = ::strsignal(signalNumber);
    return "signal " + std::to_string(signalNumber) +
           (description != nullptr ? std::string(" (") + description + ")" : std::string());
}

std::string progressPhrase(std::size_t done, std::size_t total) {
    return std::to_string(done) + " of " + std::to_string(total) + " results";
}

class Driver {
public:
    Driver(const std::vector<RunRequest>& requests, const DriverOptions& options,
           RunObserver& observer)
        : requests_(requests),
          options_(options),
          observer_(observer),
          watch_(options.useInotify),
          stop_(options.stop != nullptr ? *options.stop : ownStop_) {
        if (options.catchInterrupts) interrupts_.emplace(stop_);
        result_.outcomes.resize(requests.size());
    }

    DriverResult run() {
        while (next_ < requests_.size() || !active_.empty()) {
            startWhatFits();
            if (active_.empty()) {
                // Held back by the gate with nothing running: wait for it
                // (or for a stop, which cancels what is left).
                if (next_ < requests_.size()) {
                    waitForActivity();
                    handleInterrupt();
                    observer_.tick();
                }
                continue;
            }
            waitForActivity();
            handleInterrupt();
            handleMarkerChanges();
            for (auto& run : active_) readOutput(run);
            finishEndedRuns();
            observer_.tick();
        }
        return std::move(result_);
    }

private:
    std::size_t total() const { return options_.program->results.size(); }

    void startWhatFits() {
        while (next_ < requests_.size() &&
               active_.size() < std::max<std::size_t>(1, options_.maxParallel)) {
            const std::size_t job = next_;
            if (result_.interruptSignal != 0) {
                ++next_;
                conclude(job, {OutcomeKind::Cancelled, 0, result_.interruptSignal, 0, total(),
                               "not started: the runs were stopped"});
                continue;
            }
            if (!requests_[job].refusal.empty()) {
                ++next_;
                conclude(job, {OutcomeKind::NotStarted, 0, 0, 0, total(), requests_[job].refusal});
                continue;
            }
            if (options_.gate != nullptr && !options_.gate->admit(job)) return;
            ++next_;
            start(job);
        }
    }

    // Takes the directory (unless the caller holds it) and writes "src".
    bool takeWorkdir(const RunRequest& request, ActiveRun& run, std::string& error) {
        if (request.heldLock != nullptr && request.prepared) {
            run.workdir = request.heldLock->directory();
            run.prepared = *request.prepared;
            return true;
        }
        const auto image = checkQueryImage(request.image, error);
        if (!image) return false;
        const auto workdir = ensureWorkdir(request.workdir, *options_.program, error);
        if (!workdir) return false;
        run.workdir = *workdir;
        run.ownLock = WorkdirLock::take(*workdir, error);
        if (!run.ownLock) return false;
        auto prepared = prepareRun(*run.ownLock, *options_.program, *image, error);
        if (!prepared) return false;
        run.prepared = std::move(*prepared);
        return true;
    }

    void start(std::size_t job) {
        ActiveRun run;
        run.job = job;
        std::string error;
        if (!takeWorkdir(requests_[job], run, error)) {
            conclude(job, {OutcomeKind::NotStarted, 0, 0, 0, total(), error});
            return;
        }
        run.decided.assign(total(), false);
        if (run.prepared.tookOverStaleHandOff)
            observer_.notice(job, "took over the request " +
                                      quotedPath(run.workdir / protocol::kHandOffFile) +
                                      " for this image, left by a run that was stopped before "
                                      "its program read it");
        // Watch before the program starts, so that no marker can slip by.
        run.watchId = watch_.watch(run.workdir);
        auto child = ChildProcess::start(options_.programPath, run.workdir, error);
        if (!child) {
            watch_.unwatch(run.watchId);
            withdrawHandOff(run.prepared.handOff);
            conclude(job, {OutcomeKind::NotStarted, 0, 0, 0, total(), error});
            return;
        }
        run.child.emplace(std::move(*child));
        run.out.fd = run.child->takeStdout();
        run.err.fd = run.child->takeStderr();
        active_.push_back(std::move(run));
        observer_.started(job);
        scanMarkers(active_.back());
    }

    bool needsTimer() const {
        if (options_.gate != nullptr && options_.gate->wakeFd() < 0) return true;
        return std::any_of(active_.begin(), active_.end(), [](const ActiveRun& run) {
            return run.watchId < 0 || run.child->exitFd() < 0;
        });
    }

    void waitForActivity() {
        std::vector<pollfd> fds;
        auto add = [&fds](int fd) {
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        };
        add(stop_.fd());
        add(watch_.fd());
        if (options_.gate != nullptr) add(options_.gate->wakeFd());
        for (const auto& run : active_) {
            add(run.out.fd.get());
            add(run.err.fd.get());
            add(run.child->exitFd());
        }
        auto timeout = observer_.tickInterval();
        if (needsTimer()) timeout = std::min(timeout, options_.pollInterval);
        const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
        if (rc < 0 && errno != EINTR) {
            // Nothing sensible is left to wait on; fall back to the timer so
            // that program exits are still noticed.
            ::poll(nullptr, 0, static_cast<int>(options_.pollInterval.count()));
        }
        if (options_.gate != nullptr) options_.gate->drainWakeUps();
    }

    void handleInterrupt() {
        const int signalNumber = stop_.take();
        if (signalNumber == 0) return;
        // A second interruption means the user will not wait for a program
        // that ignores the first: it is killed.
        const int forwarded = result_.interruptSignal == 0 ? SIGTERM : SIGKILL;
        result_.interruptSignal = signalNumber;
        for (auto& run : active_) {
            run.stoppedByUs = true;
            run.child->signal(forwarded);
        }
    }

    void handleMarkerChanges() {
        const MarkerWatch::Changes changes = watch_.readChanges();
        for (auto& run : active_) {
            if (run.watchId < 0 || changes.overflow || changes.watches.count(run.watchId) > 0)
                scanMarkers(run);
        }
    }

    // Judges, in the program's order, every result whose marker has appeared:
    // it counts when a new whole image stands under its name.
    void scanMarkers(ActiveRun& run) {
        const ProgramInfo& program = *options_.program;
        for (std::size_t k = 0; k < program.results.size(); ++k) {
            if (run.decided[k]) continue;
            struct stat info {};
            const fs::path marker = run.workdir / program.results[k].marker;
            if (::lstat(marker.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            run.decided[k] = true;
            const fs::path image = run.workdir / program.resultFolder / program.results[k].image;
            if (!run.prepared.baseline.counts(run.workdir, program, k)) {
                observer_.resultMissing(run.job, k, image);
                continue;
            }
            ++run.done;
            observer_.resultReady(run.job, k, image);
        }
    }

    void readOutput(ActiveRun& run) {
        readChannel(run, run.out, OutputStream::Stdout);
        readChannel(run, run.err, OutputStream::Stderr);
    }

    void readChannel(ActiveRun& run, OutputChannel& channel, OutputStream stream) {
        char buffer[4096];
        while (channel.fd.valid()) {
            const ssize_t got = ::read(channel.fd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) break;  // nothing more for now
            // End of output: EOF on a pipe, EIO on a pseudo-terminal whose
            // program side is closed (or a read error, which ends it too).
            if (got <= 0) {
                channel.fd.reset();
                break;
            }
            channel.pending.append(buffer, static_cast<std::size_t>(got));
            emitCompleteLines(run, channel, stream);
        }
    }

    void emitCompleteLines(ActiveRun& run, OutputChannel& channel, OutputStream stream) {
        std::size_t start = 0;
        for (std::size_t end; (end = channel.pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            emitLine(run, stream, channel.pending.substr(start, end - start));
        channel.pending.erase(0, start);
    }

    // The program's own messages on standard error are kept: the last one
    // says why a run failed, as the program itself put it.
    void emitLine(ActiveRun& run, OutputStream stream, const std::string& line) {
        if (stream == OutputStream::Stderr && isProgramMessage(*options_.program, line))
            run.lastMessage = line;
        observer_.programOutput(run.job, stream, line);
    }

    // After the program's exit, reads its output to the end. A pipe holds
    // everything written before the exit, but a pseudo-terminal hands it
    // over a moment later; its end (EIO) comes once all of it has been read.
    // A leftover child of the program may keep the output open: the wait is
    // bounded, and what comes later is not waited for.
    void drainOutput(ActiveRun& run) {
        const auto deadline = std::chrono::steady_clock::now() + options_.drainTimeout;
        for (;;) {
            readOutput(run);
            std::vector<pollfd> fds;
            for (const posix::FileDescriptor* fd : {&run.out.fd, &run.err.fd})
                if (fd->valid()) fds.push_back({fd->get(), POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (fds.empty() || left.count() <= 0) return;
            ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        }
    }

    void flushPartialLine(ActiveRun& run, OutputChannel& channel, OutputStream stream) {
        if (!channel.pending.empty()) emitLine(run, stream, channel.pending);
        channel.pending.clear();
        // Whatever a leftover child of the program still writes is not
        // waited for: the program's exit ends the run.
        channel.fd.reset();
    }

    void finishEndedRuns() {
        for (auto it = active_.begin(); it != active_.end();) {
            const auto exit = it->child->poll();
            if (!exit) {
                ++it;
                continue;
            }
            ActiveRun& run = *it;
            drainOutput(run);
            flushPartialLine(run, run.out, OutputStream::Stdout);
            flushPartialLine(run, run.err, OutputStream::Stderr);
            scanMarkers(run);
            watch_.unwatch(run.watchId);
            const bool handOffUnread = withdrawHandOff(run.prepared.handOff);
            conclude(run.job, outcomeOf(run, *exit, handOffUnread));
            it = active_.erase(it);
        }
    }

    RunOutcome outcomeOf(const ActiveRun& run, const ExitStatus& exit, bool handOffUnread) const {
        const std::string& name = options_.program->executable;
        RunOutcome outcome;
        outcome.resultsDone = run.done;
        outcome.resultsTotal = total();
        const std::string progress = progressPhrase(run.done, total());
        if (exit.signaled && run.stoppedByUs) {
            outcome.kind = OutcomeKind::Interrupted;
            outcome.signal = result_.interruptSignal;
            outcome.message = name + " stopped" +
                              (result_.interruptSignal == SIGPIPE
                                   ? std::string(" (standard output was closed)")
                                   : std::string(" on interruption")) +
                              " after " + progress;
        } else if (exit.signaled) {
            outcome.kind = OutcomeKind::Killed;
            outcome.signal = exit.code;
            outcome.message =
                run.lastMessage.empty()
                    ? name + " was killed by " + signalName(exit.code) + " after " + progress
                    : run.lastMessage + " (killed by " + signalName(exit.code) + ", " + progress + ")";
        } else if (exit.code != 0) {
            outcome.kind = OutcomeKind::ProgramFailed;
            outcome.programStatus = exit.code;
            const std::string status = "exit status " + std::to_string(exit.code);
            outcome.message = run.lastMessage.empty()
                                  ? name + " failed with " + status + " after " + progress
                                  : run.lastMessage + " (" + status + ", " + progress + ")";
        } else if (run.done < total()) {
            outcome.kind = OutcomeKind::Incomplete;
            outcome.message = name + " ended with status 0 but wrote only " + progress +
                              (handOffUnread ? " (it never read the hand-off file 'src')" : "");
        } else {
            outcome.kind = OutcomeKind::Completed;
        }
        return outcome;
    }

    void conclude(std::size_t job, RunOutcome outcome) {
        result_.outcomes[job] = outcome;
        observer_.finished(job, result_.outcomes[job]);
    }

    const std::vector<RunRequest>& requests_;
    const DriverOptions& options_;
    RunObserver& observer_;
    MarkerWatch watch_;
    StopSwitch ownStop_;
    const StopSwitch& stop_;
    std::optional<InterruptCatcher> interrupts_;
    std::list<ActiveRun> active_;
    std::size_t next_ = 0;
    DriverResult result_;
};

}  // namespace

DriverResult runAll(const std::vector<RunRequest>& requests, const DriverOptions& options,
                    RunObserver& observer) {
    Driver driver(requests, options, observer);
    return driver.run();
}

}  // namespace contour::launch
