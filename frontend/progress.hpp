// What the user sees while runs go on. On a terminal: one progress bar that
// is redrawn in place, with the programs' own lines printed above it. Off a
// terminal: one plain line per finished result, "3/14 <image path>", which
// scripts and logs can follow.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run_driver.hpp"

namespace contour {

struct ReporterSettings {
    bool progressBar = false;  // true: draw a bar (standard output is a terminal)
    bool batch = false;        // several images: prefix program lines with the image's name
    std::size_t resultsPerRun = 0;
    std::vector<std::string> labels;  // one per job, shown in batch mode
};

class ConsoleReporter : public RunObserver {
public:
    ConsoleReporter(ReporterSettings settings, std::FILE* out, std::FILE* err);

    void started(std::size_t job) override;
    void resultReady(std::size_t job, const std::filesystem::path& image) override;
    void programOutput(std::size_t job, OutputStream stream, const std::string& line) override;
    void finished(std::size_t job, const RunOutcome& outcome) override;
    void tick() override;
    std::chrono::milliseconds tickInterval() const override;

    // Leaves the final state of the bar on its own line.
    void close();

    // Prints "contour: <text>" on standard error, above the bar.
    void error(const std::string& text);

private:
    bool barWanted() const;
    std::string barLine() const;
    void clearBar();
    void drawBar();
    std::string prefixFor(std::size_t job) const;

    ReporterSettings settings_;
    std::FILE* out_;
    std::FILE* err_;
    std::chrono::steady_clock::time_point started_;
    std::size_t resultsDone_ = 0;
    // Results still to come plus those done. In a batch it shrinks when a
    // run ends short, so that the bar reaches its end when every run has.
    std::size_t resultsExpected_ = 0;
    std::size_t runsEnded_ = 0;
    std::size_t runsFailed_ = 0;
    long shownSeconds_ = -1;
    bool barShown_ = false;
    // No bar before the first program starts: a refusal is one line.
    bool anyStarted_ = false;
};

// Elapsed time as m:ss, or h:mm:ss from one hour on.
std::string formatElapsed(std::chrono::seconds elapsed);

// "[#####-----]" with `width` cells between the brackets.
std::string drawBarCells(std::size_t done, std::size_t total, std::size_t width);

}  // namespace contour
