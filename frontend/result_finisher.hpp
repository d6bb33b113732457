// What `contour` does with each result once it counts, between the run driver
// and the reporter: it deletes the results the user did not ask for (`--only`,
// the image and then its marker, as soon as they are announced), converts the
// wanted ones to `--format` on worker threads (the converted file written
// whole, then the BMP removed, then its marker), with --flat moves each final
// result into the flat folder (flat_placement.hpp), and at the end of an image
// whose every wanted result is there, writes the done manifest (with the
// image's identity as it was when its program started). The reporter hears
// of a result only once it is final, under its final name, and of an image's
// end only after its last conversion.
//
// The driver numbers its runs itself; the finisher hands the reporter the
// image's number in the whole batch (skipped images included).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "conversion_budget.hpp"
#include "done_manifest.hpp"
#include "result_conversion.hpp"
#include "run_driver.hpp"

namespace contour::frontend {

struct FinishSettings {
    const protocol::ProgramInfo* program = nullptr;
    launch::ResultFormat format = launch::ResultFormat::Bmp;
    std::set<int> only;                   // result numbers to keep; empty: all
    std::size_t workers = 1;              // conversions at once
    std::vector<std::size_t> imageOfJob;  // the driver's job -> the image's number in the batch
    std::vector<launch::DoneRecord> records;     // per driver job, for the done manifest
    // Told of every result BMP that goes (or never comes) and of every
    // image's end, when the batch converts its results; none otherwise.
    ConversionBudget* budget = nullptr;
};

// How many of a program's results `only` keeps (empty: all).
std::size_t wantedResults(const protocol::ProgramInfo& program, const std::set<int>& only);

class ResultFinisher : public launch::RunObserver {
public:
    ResultFinisher(FinishSettings settings, launch::RunObserver& reporter);
    ~ResultFinisher() override;  // waits for the conversions under way
    ResultFinisher(const ResultFinisher&) = delete;
    ResultFinisher& operator=(const ResultFinisher&) = delete;

    void started(std::size_t job) override;
    void resultReady(std::size_t job, std::size_t index, const std::filesystem::path& image) override;
    void resultMissing(std::size_t job, std::size_t index,
                       const std::filesystem::path& image) override;
    void programOutput(std::size_t job, launch::OutputStream stream, const std::string& line) override;
    void finished(std::size_t job, const launch::RunOutcome& outcome) override;
    void notice(std::size_t job, const std::string& text) override;
    void tick() override;
    std::chrono::milliseconds tickInterval() const override;

    // Waits until every conversion has ended and every image's end has been
    // reported. With a `stopSignal` (the runs were stopped by it),
    // conversions not yet begun are dropped: their BMP and its marker are
    // removed (the user asked for another format, and the image is not done:
    // a later run makes them again), and an image that lacks nothing but
    // those ends as interrupted by that signal. Conversions under way end
    // first, each leaving its converted file whole or none at all.
    // `lateStops`: a stop requested there while the conversions still run
    // (Ctrl+C after the last program ended) drops the rest the same way.
    // Returns the signal that stopped the batch: `stopSignal`, or the late
    // one, or 0.
    int finishAll(int stopSignal, const launch::StopSwitch* lateStops = nullptr);

    // Each run's outcome as reported, by the image's number; for images the
    // driver never ran, nothing.
    std::vector<std::optional<launch::RunOutcome>> outcomes() const;

private:
    struct JobState {
        std::size_t pending = 0;              // conversions queued or running
        std::size_t wantedDone = 0;           // results reported final
        std::vector<std::string> failures;    // conversions that failed
        std::size_t dropped = 0;              // conversions dropped by a stop request
        int stopSignal = 0;                   // the stop request's signal, when any were
        std::optional<launch::RunOutcome> outcome;    // the program's end, held until conversions end
        std::optional<launch::ImageIdentity> source;  // the image as its program began, for the manifest
    };
    struct Conversion {
        std::size_t job;
        std::size_t index;
        std::filesystem::path bmp;
    };

    bool wanted(std::size_t index) const;
    void dropUnwanted(std::size_t job, std::size_t index, const std::filesystem::path& image);
    void convert(const Conversion& conversion);
    void announceKept(std::size_t job, std::size_t index, const std::filesystem::path& file);
    void keepFlat(std::size_t job, std::size_t index, const std::filesystem::path& file);
    void workerLoop(std::stop_token stop);
    // With mutex_ held: reports the image's end once nothing is pending.
    void concludeIfSettled(std::size_t job);
    // With mutex_ held: drops the conversions not yet begun (see finishAll).
    void dropQueued(int stopSignal);
    std::filesystem::path markerOf(std::size_t job, std::size_t index) const;
    void releaseResult(std::size_t job);

    FinishSettings settings_;
    launch::RunObserver& reporter_;
    mutable std::mutex mutex_;  // guards everything below and every call into reporter_
    std::condition_variable_any changed_;
    std::vector<JobState> jobs_;
    std::vector<std::optional<launch::RunOutcome>> reported_;  // by driver job
    std::deque<Conversion> queue_;
    std::vector<std::jthread> workers_;
};

}  // namespace contour::frontend
