// Dropping, converting and recording results; see result_finisher.hpp.
#include "result_finisher.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "display_text.hpp"
#include "flat_placement.hpp"
#include "result_provenance.hpp"

namespace contour::frontend {

namespace fs = std::filesystem;

ResultFinisher::ResultFinisher(FinishSettings settings, launch::RunObserver& reporter)
    : settings_(std::move(settings)),
      reporter_(reporter),
      jobs_(settings_.imageOfJob.size()),
      reported_(settings_.imageOfJob.size()) {
    if (settings_.format == launch::ResultFormat::Bmp) return;
    const std::size_t count = std::max<std::size_t>(1, settings_.workers);
    for (std::size_t k = 0; k < count; ++k)
        workers_.emplace_back([this](std::stop_token stop) { workerLoop(stop); });
}

// Reached with work pending only when the command is being torn down by an
// error: what was not begun is dropped as on a stop request.
ResultFinisher::~ResultFinisher() { finishAll(SIGTERM); }

std::size_t wantedResults(const protocol::ProgramInfo& program, const std::set<int>& only) {
    std::size_t count = 0;
    for (const auto& result : program.results)
        count += only.empty() || only.count(result.number) > 0 ? 1 : 0;
    return count;
}

bool ResultFinisher::wanted(std::size_t index) const {
    return settings_.only.empty() ||
           settings_.only.count(settings_.program->results[index].number) > 0;
}

fs::path ResultFinisher::markerOf(std::size_t job, std::size_t index) const {
    return settings_.records[job].workdir / settings_.program->results[index].marker;
}

void ResultFinisher::started(std::size_t job) {
    // Hashed while the program runs, from the file it was given; the record
    // is written only if the image still has these times when the run ends.
    auto source = launch::identifyImage(settings_.records[job].image);
    std::lock_guard lock(mutex_);
    jobs_[job].source = std::move(source);
    reporter_.started(settings_.imageOfJob[job]);
}

// The image first, then its marker: a marker never announces a file that
// is gone.
void ResultFinisher::dropUnwanted(std::size_t job, std::size_t index, const fs::path& image) {
    ::unlink(image.c_str());
    ::unlink(markerOf(job, index).c_str());
    releaseResult(job);
}

void ResultFinisher::releaseResult(std::size_t job) {
    if (settings_.budget != nullptr) settings_.budget->releaseResult(job);
}

void ResultFinisher::resultReady(std::size_t job, std::size_t index, const fs::path& image) {
    if (!wanted(index)) return dropUnwanted(job, index, image);
    std::lock_guard lock(mutex_);
    if (settings_.format == launch::ResultFormat::Bmp) {
        if (settings_.records[job].isFlat()) return keepFlat(job, index, image);
        ++jobs_[job].wantedDone;
        reporter_.resultReady(settings_.imageOfJob[job], index, image);
        return;
    }
    ++jobs_[job].pending;
    queue_.push_back({job, index, image});
    changed_.notify_one();
}

void ResultFinisher::resultMissing(std::size_t job, std::size_t index, const fs::path& image) {
    releaseResult(job);
    if (!wanted(index)) {
        ::unlink(markerOf(job, index).c_str());
        return;
    }
    std::lock_guard lock(mutex_);
    reporter_.resultMissing(settings_.imageOfJob[job], index, image);
}

void ResultFinisher::programOutput(std::size_t job, launch::OutputStream stream, const std::string& line) {
    std::lock_guard lock(mutex_);
    reporter_.programOutput(settings_.imageOfJob[job], stream, line);
}

void ResultFinisher::notice(std::size_t job, const std::string& text) {
    std::lock_guard lock(mutex_);
    reporter_.notice(settings_.imageOfJob[job], text);
}

void ResultFinisher::tick() {
    std::lock_guard lock(mutex_);
    reporter_.tick();
}

std::chrono::milliseconds ResultFinisher::tickInterval() const { return reporter_.tickInterval(); }

void ResultFinisher::finished(std::size_t job, const launch::RunOutcome& outcome) {
    std::lock_guard lock(mutex_);
    jobs_[job].outcome = outcome;
    concludeIfSettled(job);
}

void ResultFinisher::concludeIfSettled(std::size_t job) {
    JobState& state = jobs_[job];
    if (state.pending > 0 || !state.outcome) return;
    launch::RunOutcome outcome = *std::exchange(state.outcome, std::nullopt);
    outcome.resultsTotal = wantedResults(*settings_.program, settings_.only);
    outcome.resultsDone = state.wantedDone;
    if (outcome.kind == launch::OutcomeKind::Completed && !state.failures.empty()) {
        outcome.kind = launch::OutcomeKind::Unfinished;
        outcome.message = state.failures.front();
        if (state.failures.size() > 1)
            outcome.message += " (and " + std::to_string(state.failures.size() - 1) + " more)";
    } else if (outcome.kind == launch::OutcomeKind::Completed && state.dropped > 0) {
        outcome.kind = launch::OutcomeKind::Interrupted;
        outcome.signal = state.stopSignal;
        outcome.message = "stopped before " + std::to_string(state.dropped) + " of its " +
                          std::to_string(outcome.resultsTotal) + " results were converted";
    }
    // With --flat the working directory keeps no result: the program's
    // result folder goes once empty (a result that could not be converted
    // or moved keeps it).
    if (settings_.records[job].isFlat())
        ::rmdir((settings_.records[job].workdir / settings_.program->resultFolder).c_str());
    if (outcome.kind == launch::OutcomeKind::Completed &&
        !(state.source && writeDoneManifest(settings_.records[job], *state.source)))
        reporter_.notice(settings_.imageOfJob[job],
                         "cannot record the image as done in " +
                             launch::quotedPath(settings_.records[job].workdir) +
                             "; --skip-done will run it again");
    if (settings_.budget != nullptr) settings_.budget->releaseAll(job);
    reported_[job] = outcome;
    reporter_.finished(settings_.imageOfJob[job], outcome);
}

std::vector<std::optional<launch::RunOutcome>> ResultFinisher::outcomes() const {
    std::lock_guard lock(mutex_);
    return reported_;
}

void ResultFinisher::convert(const Conversion& conversion) {
    // The image's identity as hashed when its program started: never hashed
    // again for the provenance.
    ResultOrigin origin{settings_.program, conversion.index, settings_.records[conversion.job].image, {}};
    {
        std::lock_guard lock(mutex_);
        origin.source = jobs_[conversion.job].source;
    }
    std::string error;
    const auto converted = convertResult(conversion.bmp, settings_.format, error,
                                         resultColours(*settings_.program, conversion.index), &origin);
    if (converted) ::unlink(conversion.bmp.c_str());
    // A BMP that could not be converted stays for the user, but no longer
    // waits: it holds no share of the budget.
    releaseResult(conversion.job);
    std::lock_guard lock(mutex_);
    JobState& state = jobs_[conversion.job];
    if (!converted)
        state.failures.push_back(error);
    else if (settings_.records[conversion.job].isFlat())
        keepFlat(conversion.job, conversion.index, *converted);
    else
        announceKept(conversion.job, conversion.index, *converted);
    --state.pending;
    concludeIfSettled(conversion.job);
    changed_.notify_all();
}

// With mutex_ held, for a result that is final under its kept name (a
// converted file, or with --flat the file moved to the flat folder): its
// marker goes, then the reporter hears of it.
void ResultFinisher::announceKept(std::size_t job, std::size_t index, const fs::path& file) {
    ::unlink(markerOf(job, index).c_str());
    ++jobs_[job].wantedDone;
    reporter_.resultReady(settings_.imageOfJob[job], index, file);
}

// The same with --flat: the result moves to the flat folder first, then its
// marker goes. A result that cannot move stays, with its marker, and fails
// its image.
void ResultFinisher::keepFlat(std::size_t job, std::size_t index, const fs::path& file) {
    std::string error;
    const auto placed = placeFlatResult(settings_.records[job], index, file, error);
    if (!placed) {
        jobs_[job].failures.push_back(error);
        return;
    }
    announceKept(job, index, *placed);
}

void ResultFinisher::workerLoop(std::stop_token stop) {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
        const Conversion next = queue_.front();
        queue_.pop_front();
        lock.unlock();
        convert(next);
    }
}

void ResultFinisher::dropQueued(int stopSignal) {
    for (const auto& dropped : queue_) {
        ::unlink(dropped.bmp.c_str());
        ::unlink(markerOf(dropped.job, dropped.index).c_str());
        releaseResult(dropped.job);
        JobState& state = jobs_[dropped.job];
        --state.pending;
        ++state.dropped;
        state.stopSignal = stopSignal;
    }
    queue_.clear();
    for (std::size_t job = 0; job < jobs_.size(); ++job) concludeIfSettled(job);
}

int ResultFinisher::finishAll(int stopSignal, const launch::StopSwitch* lateStops) {
    std::unique_lock lock(mutex_);
    if (stopSignal != 0) dropQueued(stopSignal);
    const auto settled = [this] {
        return std::all_of(jobs_.begin(), jobs_.end(),
                           [](const JobState& state) { return state.pending == 0; });
    };
    // The stop pipe cannot wake a condition variable: it is looked at between
    // short waits.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(50), settled)) {
        if (lateStops == nullptr || stopSignal != 0) continue;
        if (const int late = lateStops->take(); late != 0) {
            stopSignal = late;
            dropQueued(late);
        }
    }
    lock.unlock();
    for (auto& worker : workers_) worker.request_stop();
    workers_.clear();  // joins
    return stopSignal;
}

}  // namespace contour::frontend
