// Run control and the event log of a viewer; see workdir_view.hpp.
#include "workdir_view.hpp"

#include <signal.h>
#include <unistd.h>

#include "bmp_rows.hpp"
#include "done_manifest.hpp"
#include "file_refusal.hpp"
#include "json_text.hpp"
#include "query_image.hpp"
#include "run_driver.hpp"
#include "upload_name.hpp"
#include "workdir.hpp"

namespace contour::viewer {
namespace fs = std::filesystem;
using cli::jsonString;
namespace {

Answer answer(int status, const std::string& json) { return {status, json}; }

Answer refusal(int status, const std::string& message) {
    return {status, "{\"error\":" + jsonString(message) + "}"};
}

std::string resultsJson(const ViewedProgram& program) {
    std::string json = "[";
    for (std::size_t i = 0; i < program.info->results.size(); ++i) {
        if (i > 0) json += ',';
        json += "{\"file\":" + jsonString(program.info->results[i].image) +
                ",\"label\":" + jsonString(program.captions[i]) + "}";
    }
    return json + "]";
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

// Hands what the launch layer reports of a run to the event log.
class WorkdirView::RunObserver : public contour::launch::RunObserver {
public:
    RunObserver(WorkdirView& view, std::uint64_t runId) : view_(view), runId_(runId) {}

    // Hashed while the program runs, from the file it was given: uploads
    // wait while a run goes on, so this is the content the results are of.
    void started(std::size_t) override {
        source_ = contour::launch::identifyImage(view_.workdir() / kQueryFileName);
    }
    void resultReady(std::size_t, std::size_t index, const fs::path&) override {
        view_.announceResult(runId_, index, true);
    }
    void resultMissing(std::size_t, std::size_t index, const fs::path&) override {
        view_.announceResult(runId_, index, false);
    }
    void programOutput(std::size_t, contour::launch::OutputStream stream, const std::string& line) override {
        if (stream == contour::launch::OutputStream::Stderr) view_.noteProgramOutput(line);
    }
    void finished(std::size_t, const contour::launch::RunOutcome& outcome) override {
        view_.finishRun(runId_, outcome, source_);
    }

private:
    WorkdirView& view_;
    std::uint64_t runId_;
    std::optional<contour::launch::ImageIdentity> source_;
};

WorkdirView::WorkdirView(contour::launch::WorkdirLock lock, ProgramFinder findProgram,
                         UploadChecker checker, std::chrono::milliseconds pollInterval)
    : lock_(std::move(lock)),
      findProgram_(std::move(findProgram)),
      checker_(std::move(checker)),
      pollInterval_(pollInterval) {
    restoreEarlierQuery();
    restoreEarlierRuns();
}

// A query stored by an earlier viewer in this directory is the query again:
// the file is the viewer's own PNG, so its header gives its size. Anything
// else under that name is left alone: previews decode the query in this
// process, which only PNGs within the pixel cap may reach.
void WorkdirView::restoreEarlierQuery() {
    const contour::launch::CheckedFile file = openStoredQuery(workdir() / kQueryFileName);
    if (!file.opened()) return;
    std::string header(64, '\0');
    const ssize_t got = ::pread(file.file.get(), header.data(), header.size(), 0);
    header.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const auto size = readImageSize(header);
    if (!size) return;
    query_ = QueryState{static_cast<int>(size->width), static_cast<int>(size->height),
                        ++lastQueryVersion_, storedUploadName(workdir())};
}

namespace {

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// True when the record of BMP results keeps exactly the results found: a
// record of some of them leaves the others unproven, and one of results that
// are gone speaks of a set the page does not show.
bool keepsExactly(const contour::launch::DoneRecord& record, const std::vector<bool>& found) {
    const protocol::ProgramInfo& program = *record.program;
    std::vector<std::string> shown;
    for (std::size_t index = 0; index < program.results.size(); ++index)
        if (found[index]) shown.push_back((fs::path(program.resultFolder) / program.results[index].image).string());
    return contour::launch::keptFiles(record) == shown;
}

}  // namespace

// Whose results these are, only when the program's done record proves it, as
// for `contour --skip-done`: the results the record keeps are the very files
// it recorded, and the image it names still has the content it had. Results
// are rewritten by whatever runs in the directory, by hand too, and the
// stored query by every upload, so times alone tell nothing. The viewer's
// own record names its stored query, shown by the name the upload had.
std::string WorkdirView::earlierImageName(const ViewedProgram& program,
                                          const std::vector<bool>& found) const {
    const auto record = contour::launch::storedDoneRecord(workdir(), *program.info);
    // The viewer serves BMP results only; a record of another format keeps
    // other files.
    if (!record || record->format != contour::launch::ResultFormat::Bmp || !keepsExactly(*record, found) ||
        !contour::launch::isAlreadyDone(*record))
        return {};
    std::error_code error;
    if (query_ && fs::equivalent(record->image, workdir() / kQueryFileName, error))
        return query_->name.empty() ? std::string(kQueryFileName) : query_->name;
    return uploadDisplayName(record->image.string());
}

// The results earlier runs left in the working directory, of both programs,
// are shown as runs of their own, marked as earlier and named by their image
// when a done record proves it (unnamed otherwise): a user who restarts the
// viewer finds what was there. The program that wrote last comes last, as the
// latest run. Only what the viewer would serve is listed.
void WorkdirView::restoreEarlierRuns() {
    struct Found {
        const ViewedProgram* program;
        std::vector<bool> ready;
        timespec newest;
    };
    std::vector<Found> found;
    for (const char* command : {"levels", "patterns"}) {
        const ViewedProgram* program = viewedProgram(command);
        Found left{program, std::vector<bool>(program->info->results.size(), false), {}};
        bool any = false;
        for (std::size_t index = 0; index < program->info->results.size(); ++index) {
            const contour::launch::CheckedFile file = result_png::openResultBmp(
                workdir() / program->info->resultFolder / program->info->results[index].image);
            if (!file.opened()) continue;
            left.ready[index] = true;
            if (!any || later(file.status.st_mtim, left.newest)) left.newest = file.status.st_mtim;
            any = true;
        }
        if (any) found.push_back(std::move(left));
    }
    if (found.size() == 2 && later(found[0].newest, found[1].newest)) std::swap(found[0], found[1]);
    for (const Found& earlier : found) {
        const protocol::ProgramInfo& info = *earlier.program->info;
        const std::uint64_t id = run_.id + 1;
        const std::string run = std::to_string(id);
        if (run_.program != nullptr) earlierRuns_.push_back(run_);
        run_ = RunState{id, earlier.program, earlier.ready, "", true, false};
        pushEvent("run", "{\"run\":" + run + ",\"program\":" + jsonString(info.executable) +
                             ",\"key\":" + jsonString(info.command) + ",\"earlier\":true,\"image\":" +
                             jsonString(earlierImageName(*earlier.program, earlier.ready)) +
                             ",\"results\":" + resultsJson(*earlier.program) + "}");
        std::size_t ready = 0;
        for (std::size_t index = 0; index < info.results.size(); ++index) {
            if (!earlier.ready[index]) continue;
            ++ready;
            pushEvent("result", "{\"run\":" + run + ",\"index\":" + std::to_string(index) +
                                    ",\"file\":" + jsonString(info.results[index].image) +
                                    ",\"written\":true}");
        }
        pushEvent("done", "{\"run\":" + run + ",\"status\":0,\"ready\":" + std::to_string(ready) +
                              ",\"interrupted\":false,\"ending\":\"completed\",\"earlier\":true,"
                              "\"message\":\"\"}");
    }
}

WorkdirView::~WorkdirView() { close(); }

void WorkdirView::shutdown() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (running_ && !run_.stopAsked) {
        stop_.request(SIGTERM);
        run_.stopAsked = true;
    }
    uploadStop_.request(SIGTERM);
    changed_.notify_all();
}

// The run driver kills the programs at a stop request that follows another.
void WorkdirView::killRun() {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stop_.request(SIGKILL);
    run_.stopAsked = true;
}

// Once stopping_ is set no run starts, so runner_ no longer changes.
void WorkdirView::close() {
    shutdown();
    if (runner_.joinable()) runner_.join();
}

Answer WorkdirView::storeQuery(std::string_view bytes, std::string_view name) {
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return refusal(409, run_.program->info->executable +
                                    " is running in this working directory; wait for it to "
                                    "finish before choosing another image.");
        if (stopping_) return refusal(503, "The viewer is shutting down.");
        if (storing_)
            return refusal(409, "The viewer is busy checking another image; try again in a "
                                "moment.");
        storing_ = true;
    }
    // Decoding and re-encoding a large photograph takes a while; the lock is
    // not held meanwhile, so pages and result requests are served on, and
    // storing_ keeps runs (which read the file) and other uploads out. The
    // check reads the upload from a file, as the programs read their image,
    // so every format and layout they take (tiled TIFF among them) passes.
    const UploadVerdict verdict = checkUploadInChild(checker_, workdir(), bytes,
                                                     workdir() / kQueryFileName, uploadStop_.fd());

    std::lock_guard lock(mutex_);
    storing_ = false;
    if (verdict.status != 200) return refusal(verdict.status, verdict.error);
    // The name is only for display: a name that cannot be kept leaves the
    // photograph unnamed after a restart, nothing worse.
    const std::string shownName = uploadDisplayName(name);
    storeUploadName(workdir(), shownName);
    previews_.forget("query/");
    query_ = QueryState{verdict.width, verdict.height, ++lastQueryVersion_, shownName};
    // The results on the page were of the previous image; the run ids go on,
    // so that a page that still asks for them is told they are gone.
    forgetRun();
    previews_.prepare(queryKey(query_->version), querySource(), PreviewSize::Card);
    ViewEvent snapshot = queryEvent();
    pushEvent(snapshot.type, snapshot.data);
    return answer(200, snapshot.data);
}

Answer WorkdirView::stopRun() {
    std::lock_guard lock(mutex_);
    if (!running_) return refusal(409, "No program is running.");
    stop_.request(SIGTERM);
    run_.stopAsked = true;
    return answer(202, "{\"run\":" + std::to_string(run_.id) + ",\"stopping\":true}");
}

ViewEvent WorkdirView::querySnapshot() const {
    std::lock_guard lock(mutex_);
    return queryEvent();
}

ViewEvent WorkdirView::queryEvent() const {
    if (!query_) return {0, "query", "null"};
    return {0, "query",
            "{\"url\":\"/api/query?v=" + std::to_string(query_->version) +
                "\",\"version\":" + std::to_string(query_->version) +
                ",\"width\":" + std::to_string(query_->width) +
                ",\"height\":" + std::to_string(query_->height) +
                ",\"name\":" + jsonString(query_->name) + "}"};
}

std::optional<Answer> WorkdirView::refuseToStart(std::string_view command) const {
    if (stopping_) return refusal(503, "The viewer is shutting down.");
    if (running_)
        return refusal(409, run_.program->info->executable +
                                " is already running in this working directory; wait for it "
                                "to finish.");
    if (storing_) return refusal(409, "The image is still being stored; try again.");
    if (viewedProgram(command) == nullptr) return refusal(404, "There is no such program.");
    if (!query_) return refusal(400, "Choose an image first.");
    return std::nullopt;
}

Answer WorkdirView::startRun(std::string_view command) {
    std::lock_guard lock(mutex_);
    if (auto refused = refuseToStart(command)) return *refused;
    const ViewedProgram& program = *viewedProgram(command);

    const auto executable = findProgram_(program.info->executable);
    if (!executable)
        return refusal(500, program.info->executable +
                                " was not found (looked beside the viewer and on PATH).");
    // The same rules as for `contour`: no "src" overwritten, no marker that
    // holds data deleted. A refusal here changes nothing on disk.
    std::string error;
    auto prepared = contour::launch::prepareRun(lock_, *program.info, workdir() / kQueryFileName, error);
    if (!prepared) return refusal(409, error);

    stop_.take();  // a stop asked for while nothing ran is not this run's
    run_ = RunState{run_.id + 1, &program, std::vector<bool>(program.info->results.size(), false),
                    "", false};
    running_ = true;
    events_.clear();
    earlierRuns_.clear();
    previews_.forget("run/");
    pushEvent("run", "{\"run\":" + std::to_string(run_.id) + ",\"program\":" +
                         jsonString(program.info->executable) + ",\"key\":" +
                         jsonString(program.info->command) + ",\"results\":" + resultsJson(program) +
                         "}");

    contour::launch::RunRequest request{workdir() / kQueryFileName, workdir(), &lock_, std::move(*prepared)};
    contour::launch::DriverOptions options;
    options.program = program.info;
    options.programPath = *executable;
    options.pollInterval = pollInterval_;
    options.stop = &stop_;
    options.catchInterrupts = false;  // the viewer's own signal thread stops it
    // The previous runner has finished its run (running_ was false), so
    // replacing it only joins a thread that is about to end.
    runner_ = std::jthread([this, id = run_.id, request = std::move(request), options] {
        RunObserver observer(*this, id);
        contour::launch::runAll({request}, options, observer);
    });
    return answer(202, "{\"run\":" + std::to_string(run_.id) + "}");
}

void WorkdirView::forgetRun() {
    run_ = RunState{run_.id, nullptr, {}, "", true, false};
    earlierRuns_.clear();
    events_.clear();
    previews_.forget("run/");
}

void WorkdirView::pushEvent(std::string type, std::string data) {
    events_.push_back({nextEventId_++, std::move(type), std::move(data)});
    changed_.notify_all();
}

void WorkdirView::announceResult(std::uint64_t runId, std::size_t index, bool written) {
    std::lock_guard lock(mutex_);
    if (runId != run_.id || index >= run_.ready.size()) return;
    run_.ready[index] = written;
    if (written)
        previews_.prepare("run/" + std::to_string(runId) + "/" + std::to_string(index),
                          resultSource(run_, index), PreviewSize::Card);
    pushEvent("result", "{\"run\":" + std::to_string(runId) + ",\"index\":" +
                            std::to_string(index) + ",\"file\":" +
                            jsonString(run_.program->info->results[index].image) +
                            ",\"written\":" + (written ? "true" : "false") + "}");
}

void WorkdirView::noteProgramOutput(const std::string& line) {
    std::lock_guard lock(mutex_);
    run_.errorText += line + "\n";
}

namespace {

// How a run ended, as one word the page words for its user.
const char* endingWord(contour::launch::OutcomeKind kind) {
    using contour::launch::OutcomeKind;
    switch (kind) {
    case OutcomeKind::Completed: return "completed";
    case OutcomeKind::ProgramFailed: return "failed";
    case OutcomeKind::Killed: return "crashed";
    case OutcomeKind::Incomplete: return "incomplete";
    case OutcomeKind::Interrupted: return "stopped";
    case OutcomeKind::Unfinished: return "unfinished";
    case OutcomeKind::NotStarted:
    case OutcomeKind::Cancelled: break;
    }
    return "not-started";
}

}  // namespace

// A run that wrote every result leaves the done record `contour` leaves, for
// the stored query, so that a later viewer can prove whose results these are.
// Written before the run counts as over, so that no next run (which withdraws
// the record first) can come between. A record that cannot be written only
// leaves the results unnamed after a restart.
void WorkdirView::recordDone(const RunState& run, const contour::launch::ImageIdentity& source) const {
    const contour::launch::DoneRecord record{run.program->info, workdir(), workdir() / kQueryFileName,
                                             contour::launch::ResultFormat::Bmp, {}, {}, {}};
    contour::launch::writeDoneManifest(record, source);
}

void WorkdirView::finishRun(std::uint64_t runId, const contour::launch::RunOutcome& ending,
                            const std::optional<contour::launch::ImageIdentity>& source) {
    const int exitStatus = contour::launch::exitStatusFor(ending);
    const bool interrupted = ending.kind == contour::launch::OutcomeKind::Interrupted;
    const std::string& outcome = ending.message;
    std::lock_guard lock(mutex_);
    std::size_t ready = 0;
    for (bool counted : run_.ready) ready += counted ? 1 : 0;
    // The program's own words say most; the launch layer's outcome says what
    // it cannot (a program killed, results missing, a stop).
    std::string message = trimmed(run_.errorText);
    if (interrupted)
        message = stopping_ ? "The run was stopped because the viewer is shutting down."
                            : "The run was stopped.";
    else if (message.empty())
        message = outcome;
    if (ending.kind == contour::launch::OutcomeKind::Completed && ready == run_.ready.size() && source)
        recordDone(run_, *source);
    run_.finished = true;
    running_ = false;
    pushEvent("done", "{\"run\":" + std::to_string(runId) + ",\"status\":" +
                          std::to_string(exitStatus) + ",\"ready\":" + std::to_string(ready) +
                          ",\"interrupted\":" + (interrupted ? "true" : "false") +
                          ",\"ending\":\"" + endingWord(ending.kind) + "\",\"signal\":" +
                          std::to_string(ending.kind == contour::launch::OutcomeKind::Killed ? ending.signal : 0) +
                          ",\"message\":" + jsonString(message) + "}");
}

std::optional<std::vector<ViewEvent>> WorkdirView::waitEvents(std::uint64_t& cursor,
                                                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (cursor >= nextEventId_) cursor = 0;  // an id from an earlier viewer: start over
    const auto hasNews = [&] { return stopping_ || nextEventId_ - 1 > cursor; };
    changed_.wait_for(lock, timeout, hasNews);
    if (stopping_) return std::nullopt;
    std::vector<ViewEvent> news;
    for (const ViewEvent& event : events_)
        if (event.id > cursor) news.push_back(event);
    cursor = nextEventId_ - 1;
    return news;
}

namespace {

ServedFile servedFile(contour::launch::CheckedFile file, std::string name) {
    ServedFile served{std::move(file), std::move(name), 200, {}};
    if (!served.file.opened()) {
        served.status = refusalStatus(served.file);
        served.message = refusalMessage(served.name, served.file);
    }
    return served;
}

ServedFile notServed(std::string message) { return {{}, {}, 404, std::move(message)}; }

}  // namespace

// The name is opened outside the lock: the open cannot block, but the lock
// is every page's.
ServedFile WorkdirView::openResult(std::uint64_t runId, std::size_t index) const {
    fs::path file;
    {
        std::lock_guard lock(mutex_);
        const RunState* run = servedRun(runId, index);
        if (run == nullptr) return notServed("No such result in the current run.");
        file = resultSource(*run, index).file;
    }
    return servedFile(result_png::openResultBmp(file), file.filename().string());
}

ServedFile WorkdirView::openQuery() const {
    {
        std::lock_guard lock(mutex_);
        if (!query_) return notServed("No image has been chosen yet.");
    }
    return servedFile(openStoredQuery(workdir() / kQueryFileName), kQueryFileName);
}

std::string WorkdirView::queryKey(std::uint64_t version) {
    return "query/" + std::to_string(version);
}

PreviewSource WorkdirView::querySource() const {
    return {workdir() / kQueryFileName, false, Reduction::Average};
}

const WorkdirView::RunState* WorkdirView::servedRun(std::uint64_t runId, std::size_t index) const {
    const RunState* run = runId == run_.id ? &run_ : nullptr;
    for (const RunState& earlier : earlierRuns_)
        if (earlier.id == runId) run = &earlier;
    if (run == nullptr || run->program == nullptr || index >= run->ready.size() || !run->ready[index])
        return nullptr;
    return run;
}

PreviewSource WorkdirView::resultSource(const RunState& run, std::size_t index) const {
    const protocol::ProgramInfo& info = *run.program->info;
    return {workdir() / info.resultFolder / info.results[index].image, true,
            info.command == "levels" ? Reduction::Darkest : Reduction::KeepRed};
}

Preview WorkdirView::resultPreview(std::uint64_t runId, std::size_t index, PreviewSize size) {
    PreviewSource source;
    {
        std::lock_guard lock(mutex_);
        const RunState* run = servedRun(runId, index);
        if (run == nullptr) return noPreview(404, "No such result in the current run.");
        source = resultSource(*run, index);
    }
    return previews_.get("run/" + std::to_string(runId) + "/" + std::to_string(index), source, size);
}

Preview WorkdirView::queryPreview(PreviewSize size) {
    std::uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        if (!query_) return noPreview(404, "No image has been chosen yet.");
        version = query_->version;
    }
    // The large preview is asked for by an enlarged view, whose zoom soon
    // wants tiles of the photograph.
    if (size == PreviewSize::Large) overlay_.prepareImage(workdir() / kQueryFileName, version);
    return previews_.get(queryKey(version), querySource(), size);
}

Preview WorkdirView::overlay(const OverlayChoice& choice, PreviewSize size) {
    std::uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        if (!query_) return noPreview(404, "No image has been chosen yet.");
        version = query_->version;
    }
    // Not kept: there are thousands of choices of pairs, and a page asks
    // again only when its controls change. The matching, the costly part, is
    // kept by the overlay itself.
    return overlay_.make(workdir() / kQueryFileName, version, choice, size);
}

Preview WorkdirView::resultTile(std::uint64_t runId, std::size_t index, const TileRequest& tile) {
    PreviewSource source;
    {
        std::lock_guard lock(mutex_);
        const RunState* run = servedRun(runId, index);
        if (run == nullptr) return noPreview(404, "No such result in the current run.");
        source = resultSource(*run, index);
    }
    return bmpTile(source, tile);
}

Preview WorkdirView::queryTile(std::uint64_t version, const OverlayChoice* choice, const TileRequest& tile) {
    {
        std::lock_guard lock(mutex_);
        if (!query_ || query_->version != version)
            return noPreview(404, "That image is no longer the one chosen.");
    }
    return overlay_.tile(workdir() / kQueryFileName, version, choice, tile);
}

}  // namespace contour::viewer
