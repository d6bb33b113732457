// Console output during runs.
#include "progress.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "display_text.hpp"

namespace contour {

namespace {

std::size_t terminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::size_t allResults(const ReporterSettings& settings) {
    return settings.resultsPerRun * std::max<std::size_t>(1, settings.labels.size());
}

}  // namespace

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
    const std::size_t filled = total == 0 ? width : std::min(width, done * width / total);
    std::string cells(1, '[');
    cells.append(filled, '#');
    cells.append(width - filled, '-');
    cells += ']';
    return cells;
}

ConsoleReporter::ConsoleReporter(ReporterSettings settings, std::FILE* out, std::FILE* err,
                                 const StopSwitch* stop)
    : settings_(std::move(settings)),
      out_(out),
      err_(err),
      stop_(stop),
      started_(std::chrono::steady_clock::now()),
      resultsExpected_(allResults(settings_)) {}

bool ConsoleReporter::barWanted() const {
    return settings_.progressBar && anyStarted_ && !outputClosed_;
}

// Nothing more goes to a closed standard output; the first failure asks for
// the stop, once.
void ConsoleReporter::flushOut() {
    if (outputClosed_) return;
    errno = 0;
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return;
    if (errno != EPIPE) return;
    outputClosed_ = true;
    if (stop_ != nullptr) stop_->request(SIGPIPE);
}

void ConsoleReporter::started(std::size_t job) {
    (void)job;
    anyStarted_ = true;
    if (settings_.progressBar) drawBar();
}

std::string ConsoleReporter::prefixFor(std::size_t job) const {
    if (!settings_.batch || job >= settings_.labels.size()) return "";
    std::string prefix(1, '[');
    prefix += displayPath(settings_.labels[job]);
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
                  std::to_string(settings_.labels.size()) + " images";
        if (runsFailed_ > 0) counts += "  " + std::to_string(runsFailed_) + " failed";
    }
    counts += "  " + formatElapsed(elapsed);
    const std::size_t columns = terminalColumns(out_);
    // Room for the counts, a space, the brackets, and the last column left
    // free so that the terminal never wraps the line.
    const std::size_t reserved = counts.size() + 4;
    const std::size_t width =
        columns > reserved + 10 ? std::min<std::size_t>(columns - reserved, 40) : 10;
    return drawBarCells(resultsDone_, resultsExpected_, width) + " " + counts;
}

void ConsoleReporter::clearBar() {
    if (!barShown_) return;
    std::fputs("\r\033[K", out_);
    flushOut();
    barShown_ = false;
}

void ConsoleReporter::drawBar() {
    std::fputs(("\r\033[K" + barLine()).c_str(), out_);
    flushOut();
    barShown_ = true;
    shownSeconds_ = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::steady_clock::now() - started_)
                                          .count());
}

void ConsoleReporter::resultReady(std::size_t job, std::size_t index,
                                  const std::filesystem::path& image) {
    (void)job, (void)index;
    ++resultsDone_;
    if (settings_.progressBar) {
        if (barWanted()) drawBar();
        return;
    }
    if (outputClosed_) return;
    std::fprintf(out_, "%zu/%zu %s\n", resultsDone_, resultsExpected_, displayPath(image).c_str());
    flushOut();
}

// Both of a program's streams go to standard error: standard output is for
// the results alone.
void ConsoleReporter::programOutput(std::size_t job, OutputStream stream, const std::string& line) {
    (void)stream;
    clearBar();
    std::fprintf(err_, "%s%s\n", prefixFor(job).c_str(), line.c_str());
    std::fflush(err_);
    if (barWanted()) drawBar();
}

void ConsoleReporter::finished(std::size_t job, const RunOutcome& outcome) {
    ++runsEnded_;
    if (settings_.batch && outcome.resultsTotal > outcome.resultsDone)
        resultsExpected_ -= std::min(resultsExpected_, outcome.resultsTotal - outcome.resultsDone);
    if (outcome.kind != OutcomeKind::Completed) {
        ++runsFailed_;
        std::string text = outcome.message;
        if (settings_.batch && job < settings_.labels.size())
            text = displayPath(settings_.labels[job]) + ": " + text;
        error(text);
    } else if (barWanted()) {
        drawBar();
    }
}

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
    if (now != shownSeconds_) drawBar();
}

std::chrono::milliseconds ConsoleReporter::tickInterval() const {
    // The bar's clock shows seconds; a quarter second keeps it from lagging.
    return settings_.progressBar ? std::chrono::milliseconds(250) : std::chrono::seconds(1);
}

void ConsoleReporter::close() {
    if (!barWanted()) return;
    drawBar();
    std::fputs("\n", out_);
    flushOut();
    barShown_ = false;
}

}  // namespace contour
