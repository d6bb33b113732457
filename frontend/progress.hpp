// What the user sees while runs go on. Standard output carries the results
// only: on a terminal one progress bar redrawn in place, elsewhere one plain
// line per finished result, "3/14 <image path>", which scripts and logs can
// follow. The programs' own lines that are shown (see program_lines.hpp)
// and every message go to standard error, in a batch prefixed "[<name>] ".
// When standard output is closed (the reader of a pipe went away), the runs
// are stopped as on Ctrl+C; a batch so stopped ends with one line that
// counts its images: done, failed, interrupted, not started.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_reporter.hpp"
#include "program_lines.hpp"
#include "result_stream.hpp"

namespace contour::frontend {

struct ReporterSettings {
    const protocol::ProgramInfo* program = nullptr;
    bool progressBar = false;  // true: draw a bar (standard output is a terminal)
    bool batch = false;        // a batch: prefix program lines with the image's name
    bool quiet = false;        // hide the programs' lines but their warnings
    std::size_t resultsPerRun = 0;
    std::vector<BatchImageInfo> images;
    std::filesystem::path resultFolder;  // the program's, for the final line of a single run
    std::filesystem::path outDir;        // a batch's, for its final line
};

class ConsoleReporter : public BatchReporter {
public:
    // A write to `out` that fails because nobody reads it any more asks
    // `stop` to end the runs, with SIGPIPE as the reason.
    ConsoleReporter(ReporterSettings settings, std::FILE* out, std::FILE* err,
                    const launch::StopSwitch* stop = nullptr);

    void started(std::size_t job) override;
    void resultReady(std::size_t job, std::size_t index,
                     const std::filesystem::path& image) override;
    void programOutput(std::size_t job, launch::OutputStream stream, const std::string& line) override;
    void finished(std::size_t job, const launch::RunOutcome& outcome) override;
    void notice(std::size_t job, const std::string& text) override;
    void tick() override;
    std::chrono::milliseconds tickInterval() const override;

    void skipped(std::size_t image) override;
    // Prints "contour: <text>" on standard error, above the bar.
    void error(const std::string& text) override;
    // Leaves the final state of the bar on its own line.
    void close() override;
    // Where the results are, in a batch which images failed and why, and
    // when the runs were stopped, how far the batch got.
    void summary(const BatchSummary& summary) override;

private:
    bool barWanted() const;
    std::string barLine() const;
    void clearBar();
    void drawBar();
    std::string prefixFor(std::size_t job) const;
    void listFailures(const BatchSummary& summary);

    ReporterSettings settings_;
    ResultStream out_;
    std::FILE* err_;
    ProgramLines programLines_;
    std::chrono::steady_clock::time_point started_;
    std::size_t resultsDone_ = 0;
    // Results still to come plus those done. In a batch it shrinks when a
    // run ends short, so that the bar reaches its end when every run has.
    std::size_t resultsExpected_ = 0;
    std::size_t runsEnded_ = 0;
    std::size_t runsFailed_ = 0;
    std::vector<std::string> failures_;  // per image: why it failed, if it did
    long shownSeconds_ = -1;
    bool barShown_ = false;
    // No bar before the first program starts: a refusal is one line.
    bool anyStarted_ = false;
};

// Elapsed time as m:ss, or h:mm:ss from one hour on.
std::string formatElapsed(std::chrono::seconds elapsed);

// "[#####-----]" with `width` cells between the brackets.
std::string drawBarCells(std::size_t done, std::size_t total, std::size_t width);

}  // namespace contour::frontend
