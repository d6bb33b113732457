// Console output during runs.
#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "display_text.hpp"

namespace contour::frontend {

namespace {

std::size_t terminalColumns(std::FILE* stream) {
    winsize size{};
    // The call fails when the stream is not a terminal, and a terminal may report a width of 0;
    // both fall back to 80 columns.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::size_t allResults(const ReporterSettings& settings) {
    // An empty image list counts as one run, so 14 results per run give a total of 14 and not 0.
    return settings.resultsPerRun * std::max<std::size_t>(1, settings.images.size());
}

}  // namespace

// 125 seconds give 2:05 and 3725 give 1:02:05. The leading part is not padded.
std::string formatElapsed(std::chrono::seconds elapsed) {
    const long total = static_cast<long>(elapsed.count());
    const long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", minutes, seconds);
    return text;
}

std::string drawBarCells(std::size_t done, std::size_t total, std::size_t width) {
    // 3 of 14 in 40 cells fills 120 / 14 = 8, rounded down, so the bar is full only when all is
    // done. A total of 0 counts as full and avoids the division. The cap at `width` keeps the
    // unsigned `width - filled` below from wrapping.
    const std::size_t filled = total == 0 ? width : std::min(width, done * width / total);
    std::string cells(1, '[');
    cells.append(filled, '#');
    cells.append(width - filled, '-');
    cells += ']';
    return cells;
}

// settings_ is declared first, so the members after it can read it once the parameter has been
// moved from. The elapsed time runs from construction, not from the first program's start.
ConsoleReporter::ConsoleReporter(ReporterSettings settings, std::FILE* out, std::FILE* err,
                                 const launch::StopSwitch* stop)
    : settings_(std::move(settings)),
      out_(out, stop),
      err_(err),
      programLines_(*settings_.program, settings_.quiet),
      started_(std::chrono::steady_clock::now()),
      resultsExpected_(allResults(settings_)),
      failures_(settings_.images.size()) {}

// Asked before each redraw that follows other output, so the bar stays away before the first run
// and once standard output is closed.
bool ConsoleReporter::barWanted() const {
    return settings_.progressBar && anyStarted_ && !out_.closed();
}

void ConsoleReporter::started(std::size_t job) {
    (void)job;
    anyStarted_ = true;
    if (settings_.progressBar) drawBar();
}

// Empty outside a batch and for an index beyond the image list, so callers can print it
// unconditionally.
std::string ConsoleReporter::prefixFor(std::size_t job) const {
    if (!settings_.batch || job >= settings_.images.size()) return "";
    std::string prefix(1, '[');
    prefix += launch::displayPath(settings_.images[job].name);
    prefix += "] ";
    return prefix;
}

std::string ConsoleReporter::barLine() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started_);
    std::string counts =
        std::to_string(resultsDone_) + "/" + std::to_string(resultsExpected_) + " results";
    if (settings_.batch) {
        counts += "  " + std::to_string(runsEnded_) + "/" +
                  std::to_string(settings_.images.size()) + " images";
        if (runsFailed_ > 0) counts += "  " + std::to_string(runsFailed_) + " failed";
    }
    counts += "  " + formatElapsed(elapsed);
    const std::size_t columns = terminalColumns(out_.file());
    // Room for the counts, a space, the brackets, and the last column left
    // free so that the terminal never wraps the line.
    const std::size_t reserved = counts.size() + 4;
    // The comparison comes before the subtraction because the values are unsigned. The counts
    // "3/14 results  0:05" take 18 characters, so 22 are reserved: 40 columns leave 18 cells,
    // while 80 would leave 58 and are capped at 40.
    const std::size_t width =
        columns > reserved + 10 ? std::min<std::size_t>(columns - reserved, 40) : 10;
    return drawBarCells(resultsDone_, resultsExpected_, width) + " " + counts;
}

void ConsoleReporter::clearBar() {
    // Without this check, output that has no bar, such as a pipe, would receive escape codes.
    if (!barShown_) return;
    out_.write("\r\033[K");
    barShown_ = false;
}

void ConsoleReporter::drawBar() {
    // Returns to the start of the line and erases it first, since the new line can be shorter than
    // the old one.
    out_.write("\r\033[K" + barLine());
    barShown_ = true;
    // Remembered so that tick() can tell whether the clock on screen is out of date.
    shownSeconds_ = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::steady_clock::now() - started_)
                                          .count());
}

void ConsoleReporter::resultReady(std::size_t job, std::size_t index,
                                  const std::filesystem::path& image) {
    (void)job, (void)index;
    // Counted with or without a bar: it fills the bar, and otherwise numbers the lines, as in
    // "3/14 <image path>".
    ++resultsDone_;
    if (settings_.progressBar) {
        if (barWanted()) drawBar();
        return;
    }
    out_.writeLine(std::to_string(resultsDone_) + "/" + std::to_string(resultsExpected_) + " " +
                   launch::displayPath(image));
}

// Both of a program's streams go to standard error: standard output is for
// the results alone.
void ConsoleReporter::programOutput(std::size_t job, launch::OutputStream stream, const std::string& line) {
    if (!programLines_.show(stream, line)) return;
    // The bar has no line feed after it, so on a shared terminal the text would otherwise land on
    // the bar's own line.
    clearBar();
    std::fprintf(err_, "%s%s\n", prefixFor(job).c_str(), line.c_str());
    std::fflush(err_);
    if (barWanted()) drawBar();
}

// An image stopped part way is told as it ends; one never started is only
// counted, in the batch's last line. Neither is a failure.
void ConsoleReporter::finished(std::size_t job, const launch::RunOutcome& outcome) {
    ++runsEnded_;
    // With 4 images of 14 results the total starts at 56; a run that ends after 3 takes off 11 and
    // leaves 45. The min() keeps the unsigned total from wrapping below 0.
    if (settings_.batch && outcome.resultsTotal > outcome.resultsDone)
        resultsExpected_ -= std::min(resultsExpected_, outcome.resultsTotal - outcome.resultsDone);
    const bool stopped = outcome.kind == launch::OutcomeKind::Interrupted ||
                         outcome.kind == launch::OutcomeKind::Cancelled;
    if (!stopped && outcome.kind != launch::OutcomeKind::Completed) {
        ++runsFailed_;
        // Kept for listFailures(), which repeats the reasons after the batch.
        if (job < failures_.size()) failures_[job] = outcome.message;
    }
    if (outcome.kind != launch::OutcomeKind::Completed &&
        outcome.kind != launch::OutcomeKind::Cancelled) {
        std::string text = outcome.message;
        if (settings_.batch && job < settings_.images.size())
            text = launch::displayPath(settings_.images[job].name) + ": " + text;
        // error() redraws the bar itself, so only the other branch has to.
        error(text);
    } else if (barWanted()) {
        drawBar();
    }
}

void ConsoleReporter::notice(std::size_t job, const std::string& text) {
    if (settings_.batch && job < settings_.images.size())
        error(launch::displayPath(settings_.images[job].name) + ": " + text);
    else
        error(text);
}

void ConsoleReporter::skipped(std::size_t image) {
    ++runsEnded_;
    // None of this image's results will be announced, so its whole share leaves the total;
    // otherwise the bar could not reach its end.
    resultsExpected_ -= std::min(resultsExpected_, settings_.resultsPerRun);
    if (image >= settings_.images.size()) return;
    const BatchImageInfo& info = settings_.images[image];
    error((settings_.batch ? launch::displayPath(info.name) + ": " : std::string()) + "skipped: " +
          launch::quotedPath(info.workdir) + " holds its results already");
}

void ConsoleReporter::listFailures(const BatchSummary& summary) {
    if (summary.failed == 0) return;
    std::fprintf(err_, "contour: %zu of %zu images failed:\n", summary.failed, summary.images);
    for (std::size_t k = 0; k < settings_.images.size(); ++k) {
        // An empty entry marks an image without a recorded failure. failures_ was sized from the
        // image list, so both share the index k.
        if (failures_[k].empty()) continue;
        // The working directory within --out: "sea/", or with --flat ".contour/sea/".
        const std::filesystem::path workdir = settings_.images[k].workdir.lexically_relative(settings_.outDir);
        std::fprintf(err_, "  %s (%s/): %s\n", launch::displayPath(settings_.images[k].image).c_str(),
                     launch::displayPath(workdir).c_str(), failures_[k].c_str());
    }
}

void ConsoleReporter::summary(const BatchSummary& summary) {
    if (!settings_.batch) {
        // A single run that produced nothing prints no folder, as its reason has already been told
        // by finished().
        if (summary.done > 0 || resultsDone_ > 0)
            std::fprintf(err_, "Results in %s/\n", launch::displayPath(settings_.resultFolder).c_str());
        return;
    }
    std::fprintf(err_, "Results in %s/ (%zu of %zu images complete", launch::displayPath(settings_.outDir).c_str(),
                 summary.done, summary.images);
    if (summary.skipped > 0) std::fprintf(err_, ", %zu skipped as done", summary.skipped);
    std::fputs(")\n", err_);
    listFailures(summary);
    // Only a batch ended by a signal gets this line. Zero counts of failed and interrupted images
    // are left out, but the number not started is always given.
    if (summary.stopSignal != 0) {
        std::fprintf(err_, "contour: stopped: %zu of %zu images done", summary.done, summary.images);
        if (summary.failed > 0) std::fprintf(err_, ", %zu failed", summary.failed);
        if (summary.interrupted > 0) std::fprintf(err_, ", %zu interrupted", summary.interrupted);
        std::fprintf(err_, ", %zu not started\n", summary.notStarted);
    }
    std::fflush(err_);
}

// The order matters: take the bar away, print, then draw it again below the message.
void ConsoleReporter::error(const std::string& text) {
    clearBar();
    std::fprintf(err_, "contour: %s\n", text.c_str());
    std::fflush(err_);
    if (barWanted()) drawBar();
}

void ConsoleReporter::tick() {
    if (!barWanted()) return;
    const long now = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - started_)
                                           .count());
    // Ticks come several times a second, so the bar is redrawn only when its displayed second has
    // changed.
    if (now != shownSeconds_) drawBar();
}

std::chrono::milliseconds ConsoleReporter::tickInterval() const {
    // The bar's clock shows seconds; a quarter second keeps it from lagging.
    return settings_.progressBar ? std::chrono::milliseconds(250) : std::chrono::seconds(1);
}

void ConsoleReporter::close() {
    if (!barWanted()) return;
    drawBar();
    out_.write("\n");
    // The bar now stands on a finished line, so clearBar() must no longer try to erase it.
    barShown_ = false;
}

}  // namespace contour::frontend
