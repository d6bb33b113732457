// The JSON lines of `contour --json`.
#include "json_reporter.hpp"

#include "display_text.hpp"
#include "json_text.hpp"

namespace contour::frontend {

using cli::jsonNameMembers;
using cli::jsonString;

namespace {

// The version of docs/json.md that these lines follow.
constexpr int kSchemaVersion = 2;

// Any kind without its own case falls to the default and reads as "failed", so a new outcome kind
// needs a case here if it is not a failure. The fourth status word, "skipped", does not come from
// here: skipped() writes it itself.
std::string statusOf(const launch::RunOutcome& outcome) {
    switch (outcome.kind) {
        case launch::OutcomeKind::Completed:
            return "done";
        case launch::OutcomeKind::Interrupted:
            return "interrupted";
        case launch::OutcomeKind::Cancelled:
            return "not started";
        default:
            return "failed";
    }
}

// The array starts as "[", so a size above 1 means an element is already in and a comma is due. No
// texts give [], two texts a and b give ["a","b"]; jsonString supplies the quotes.
std::string jsonStrings(const std::vector<std::string>& texts) {
    std::string array = "[";
    for (const auto& text : texts) {
        if (array.size() > 1) array += ',';
        array += jsonString(text);
    }
    return array + "]";
}

// Starts with a comma, so it can only follow an earlier member: "done" and 3 give ,"done":3. The
// name goes in unescaped and must be plain text.
std::string countMember(const char* name, std::size_t count) {
    return std::string(",\"") + name + "\":" + std::to_string(count);
}

}  // namespace

// The later initialisers read settings_, not the parameter, which has been moved from by then.
// This relies on settings_ being declared first in the class. settings_.program is dereferenced
// here and must not be null.
JsonReporter::JsonReporter(JsonSettings settings, std::FILE* out, std::FILE* err,
                           const launch::StopSwitch* stop)
    : settings_(std::move(settings)),
      out_(out, stop),
      err_(err),
      programLines_(*settings_.program, settings_.quiet),
      resultsDone_(settings_.images.size(), 0),
      warnings_(settings_.images.size()) {}

void JsonReporter::begin() {
    std::string only;
    // A std::set iterates in ascending order, so 3 and 1 are written as 1,3 whatever order they
    // were added in. An empty set gives "only":[].
    for (const int number : settings_.only) {
        if (!only.empty()) only += ',';
        only += std::to_string(number);
    }
    out_.writeLine("{\"event\":\"start\",\"schema\":" + std::to_string(kSchemaVersion) +
                   ",\"program\":" + jsonString(settings_.program->command) +
                   ",\"images\":" + std::to_string(settings_.images.size()) +
                   ",\"format\":" + jsonString(formatName(settings_.format)) + ",\"only\":[" +
                   only + "],\"results_per_image\":" +
                   std::to_string(settings_.resultsPerImage) + "}");
}

// Returns members without a comma at either end; the callers place those. The index is not
// checked, so it must be below settings_.images.size().
std::string JsonReporter::imageFields(std::size_t image) const {
    const BatchImageInfo& info = settings_.images[image];
    return jsonNameMembers("image", info.image.string()) + "," +
           jsonNameMembers("workdir", info.workdir.string());
}

// `index` is a position in the program's result list; what is reported is the number stored there.
std::string JsonReporter::resultFields(std::size_t index) const {
    const int number = settings_.program->results[index].number;
    if (settings_.program->command == protocol::levelsProgram().command)
        return "\"level\":" + std::to_string(number);
    // Pair numbers count from 1 and the arrays from 0, so pair 3 reads dark[2] and light[2]. A
    // number of 0 would turn into a huge index in the unsigned cast.
    const auto pair = static_cast<std::size_t>(number - 1);
    return "\"pair\":" + std::to_string(number) + ",\"dark\":" +
           std::to_string(settings_.dark[pair]) + ",\"light\":" +
           std::to_string(settings_.light[pair]);
}

void JsonReporter::resultReady(std::size_t image, std::size_t index,
                               const std::filesystem::path& path) {
    // This count becomes "results" in the image's closing line, so it must be raised before
    // finished() is called for the image.
    ++resultsDone_[image];
    out_.writeLine("{\"event\":\"result\"," + imageFields(image) +
                   "," + jsonNameMembers("path", path.string()) + "," + resultFields(index) + "}");
}

// Leaves resultsDone_ alone, so a missing result shows in the closing line as "results" staying
// below "expected".
void JsonReporter::resultMissing(std::size_t image, std::size_t index,
                                 const std::filesystem::path& path) {
    out_.writeLine("{\"event\":\"missing\"," + imageFields(image) +
                   "," + jsonNameMembers("path", path.string()) + "," + resultFields(index) + "}");
}

void JsonReporter::programOutput(std::size_t image, launch::OutputStream stream,
                                 const std::string& line) {
    // A warning is also kept for the image's closing line, where finished() lists it; the copy
    // printed below goes to standard error.
    if (auto warning = programLines_.warning(line); warning && image < warnings_.size())
        warnings_[image].push_back(std::move(*warning));
    // show() remembers the standard-output lines it lets through, so it must be asked only once
    // for each line.
    if (!programLines_.show(stream, line)) return;
    std::string prefix;
    if (settings_.images.size() > 1) {
        prefix = "[";
        prefix += launch::displayPath(settings_.images[image].name);
        prefix += "] ";
    }
    std::fprintf(err_, "%s%s\n", prefix.c_str(), line.c_str());
    std::fflush(err_);
}

void JsonReporter::finished(std::size_t image, const launch::RunOutcome& outcome) {
    std::string line = "{\"event\":\"image\"," + imageFields(image) + ",\"status\":" +
                       jsonString(statusOf(outcome)) +
                       ",\"exit\":" + std::to_string(launch::exitStatusFor(outcome)) +
                       ",\"results\":" + std::to_string(resultsDone_[image]) +
                       ",\"expected\":" + std::to_string(settings_.resultsPerImage);
    // A run that never started gets no "reason", as its status already says so. Interrupted and
    // failed runs carry the outcome's message.
    const bool stoppedBeforeStart = outcome.kind == launch::OutcomeKind::Cancelled;
    if (outcome.kind != launch::OutcomeKind::Completed && !stoppedBeforeStart)
        line += ",\"reason\":" + jsonString(outcome.message);
    // The member is left out altogether when the image had no warnings, rather than written as an
    // empty array.
    if (image < warnings_.size() && !warnings_[image].empty())
        line += ",\"warnings\":" + jsonStrings(warnings_[image]);
    out_.writeLine(line + "}");
}

void JsonReporter::notice(std::size_t image, const std::string& text) {
    out_.writeLine("{\"event\":\"notice\"," + imageFields(image) +
                   ",\"message\":" + jsonString(text) + "}");
}

// Uses the same "image" event as finished(), so a reader handles both alike. "results" equals
// "expected" because the earlier results count as present; resultsDone_ is not consulted.
void JsonReporter::skipped(std::size_t image) {
    out_.writeLine("{\"event\":\"image\"," + imageFields(image) +
                   ",\"status\":\"skipped\",\"exit\":0,\"results\":" +
                   std::to_string(settings_.resultsPerImage) +
                   ",\"expected\":" + std::to_string(settings_.resultsPerImage) + "}");
}

// Goes to standard error as plain text, which keeps standard output purely JSON.
void JsonReporter::error(const std::string& text) {
    std::fprintf(err_, "contour: %s\n", text.c_str());
    std::fflush(err_);
}

void JsonReporter::summary(const BatchSummary& summary) {
    out_.writeLine("{\"event\":\"summary\"" + countMember("images", summary.images) +
                   countMember("done", summary.done) + countMember("skipped", summary.skipped) +
                   countMember("failed", summary.failed) +
                   countMember("interrupted", summary.interrupted) +
                   countMember("not_started", summary.notStarted) +
                   countMember("unread_folders", summary.unreadFolders) +
                   ",\"exit\":" + std::to_string(summary.exitStatus) + "}");
}

}  // namespace contour::frontend
