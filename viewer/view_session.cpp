// Run control and the event log of a viewer; see view_session.hpp.
#include "view_session.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

#include "json_text.hpp"
#include "query_image.hpp"

namespace viewer {
namespace fs = std::filesystem;
namespace {

// Name of the request file: startRun writes it, and refuses to start while one is already there.
// It holds a single line, the name of the query image.
constexpr const char* kHandOffFile = "src";
// Nothing here deletes this file after a run. A flock belongs to the file that was opened, so if
// it were removed and created anew, two viewers could each hold a lock on a different file of the
// same name.
constexpr const char* kLockFile = ".contour-view.lock";

Answer answer(int status, const std::string& json) { return {status, json}; }

// jsonString supplies the quotes around the message, so none are added here.
Answer refusal(int status, const std::string& message) {
    return {status, "{\"error\":" + jsonString(message) + "}"};
}

// Removes `file` only when it is a plain file (or a link): a directory of
// the same name is the user's and stays, whatever it holds.
void removePlainFile(const fs::path& file) {
    // symlink_status looks at a link itself, so a link to a directory is removed while its target
    // stays. Errors end the call quietly, and a missing file counts as done.
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (error || fs::is_directory(status)) return;
    fs::remove(file, error);
}

bool writeHandOff(const fs::path& file, const std::string& queryPath) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << queryPath << '\n';
    // Closing flushes the buffered line, so a write that fails only at that point, as on a full
    // disk, still shows in the stream state returned below.
    out.close();
    return static_cast<bool>(out);
}

// A file that is missing or cannot be opened reads as an empty string, which watchRun's comparison
// treats as not its own request.
std::string readSmallFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// The position of an entry in this array is the "index" that later "result" events carry, and also
// the position of its flag in run_.ready.
std::string resultsJson(const ProgramInfo& program) {
    std::string json = "[";
    for (std::size_t i = 0; i < program.results.size(); ++i) {
        if (i > 0) json += ',';
        json += "{\"file\":" + jsonString(program.results[i].file) +
                ",\"label\":" + jsonString(program.results[i].label) + "}";
    }
    return json + "]";
}

// Text made only of white space becomes empty, so finishRun's message.empty() tests see it as no
// message; "\n bad file\r\n" becomes "bad file".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

// An exclusive flock on a file in the working directory, held for the length
// of a run, so that two viewers on one directory never run at once. The lock
// goes with the descriptor, also when the viewer dies.
class ViewSession::WorkdirLock {
public:
    static std::unique_ptr<WorkdirLock> tryTake(const fs::path& workdir) {
        // O_CLOEXEC keeps the descriptor from living on in an executed program; an inherited copy
        // would hold the lock after the viewer had closed its own.
        const int fd = ::open((workdir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        // LOCK_NB makes a taken lock fail at once. startRun calls this with mutex_ held, so
        // waiting here would stall every other request that needs the session.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<WorkdirLock>(fd);
    }
    explicit WorkdirLock(int fd) : fd_(fd) {}
    ~WorkdirLock() { ::close(fd_); }
    WorkdirLock(const WorkdirLock&) = delete;
    WorkdirLock& operator=(const WorkdirLock&) = delete;

private:
    int fd_;
};

ViewSession::ViewSession(fs::path workdir, ProgramFinder findProgram,
                         std::chrono::milliseconds pollInterval)
    : workdir_(std::move(workdir)), findProgram_(std::move(findProgram)),
      pollInterval_(pollInterval) {}

// The order matters: shutdown() wakes the watcher and makes it end its program, and the join then
// keeps the members alive until that thread has stopped using them.
ViewSession::~ViewSession() {
    shutdown();
    if (watcher_.joinable()) watcher_.join();
}

// Wakes both kinds of waiter, watchRun and waitEvents, and returns without waiting for the run to
// end. Nothing here resets stopping_, so later calls to startRun get 503.
void ViewSession::shutdown() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

Answer ViewSession::storeQuery(std::string_view bytes) {
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return refusal(409, run_.program->name +
                                    " is running in this working directory; wait for it to "
                                    "finish before choosing another image.");
        if (storing_) return refusal(409, "Another image is being stored; try again.");
        storing_ = true;
    }
    // Decoding and re-encoding a large photograph takes a while; the lock is
    // not held meanwhile, so pages and result requests are served on, and
    // storing_ keeps runs (which read the file) and other uploads out.
    const QueryCheck check = checkAndStoreQuery(bytes, workdir_ / kQueryFileName);

    std::lock_guard lock(mutex_);
    // Cleared before the result is looked at, so a refused image also lets the next upload or run
    // go ahead.
    storing_ = false;
    if (!check.ok) return refusal(415, check.error);
    // Each stored image gets a higher version and so a new URL: after v=3 comes v=4, and a page
    // does not mistake the new image for the old one. A refused upload leaves query_ and its
    // version as they were.
    query_ = QueryState{check.width, check.height, ++lastQueryVersion_};
    ViewEvent snapshot = queryEvent();
    pushEvent(snapshot.type, snapshot.data);
    return answer(200, snapshot.data);
}

ViewEvent ViewSession::querySnapshot() const {
    std::lock_guard lock(mutex_);
    return queryEvent();
}

// Takes no lock itself; the caller must hold mutex_, as storeQuery and querySnapshot do. The id 0
// is only a placeholder, since pushEvent numbers the events of the log.
ViewEvent ViewSession::queryEvent() const {
    if (!query_) return {0, "query", "null"};
    return {0, "query",
            "{\"url\":\"/api/query?v=" + std::to_string(query_->version) +
                "\",\"width\":" + std::to_string(query_->width) +
                ",\"height\":" + std::to_string(query_->height) + "}"};
}

// The caller must hold mutex_ and keep it until the run is registered, or the answer could be out
// of date. An empty result means the run may start.
std::optional<Answer> ViewSession::refuseToStart(std::string_view key) const {
    if (stopping_) return refusal(503, "The viewer is shutting down.");
    if (running_)
        return refusal(409, run_.program->name +
                                " is already running in this working directory; wait for it "
                                "to finish.");
    if (storing_) return refusal(409, "The image is still being stored; try again.");
    if (!programByKey(key)) return refusal(404, "There is no such program.");
    if (!query_) return refusal(400, "Choose an image first.");
    return std::nullopt;
}

// Holds mutex_ throughout, so two requests cannot both pass the checks. An early return after the
// directory lock is taken releases it through workdirLock; on success the lock moves to the
// watcher thread. The answer is 202 because the run goes on after it.
Answer ViewSession::startRun(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto refused = refuseToStart(key)) return *refused;
    // The dereference relies on refuseToStart having turned away unknown keys.
    const ProgramInfo& program = *programByKey(key);

    const auto executable = findProgram_(program.name);
    if (!executable)
        return refusal(500, program.name +
                                " was not found (looked beside the viewer and on PATH).");
    auto workdirLock = WorkdirLock::tryTake(workdir_);
    if (!workdirLock)
        return refusal(409, "Another viewer is running a program in this working directory.");
    // Checked under the directory lock and before anything is removed or written, because
    // writeHandOff would truncate a waiting request. symlink_status makes a dangling link count as
    // present too.
    if (fs::exists(fs::symlink_status(workdir_ / kHandOffFile)))
        return refusal(409,
                       "A request is already waiting in this working directory (a file "
                       "named \"src\"); remove it or wait for its program to take it.");

    // A marker left by an earlier run would announce a result before this run
    // has written it, so the run's own markers and results go first.
    for (const ResultSlot& slot : program.results) {
        removePlainFile(workdir_ / slot.marker);
        removePlainFile(workdir_ / program.folder / slot.file);
    }
    if (!writeHandOff(workdir_ / kHandOffFile, kQueryFileName))
        return refusal(500, "Cannot write the request file \"src\" in the working directory.");

    std::unique_ptr<ChildProcess> child;
    try {
        child = std::make_unique<ChildProcess>(*executable, workdir_);
    } catch (const std::system_error& error) {
        removePlainFile(workdir_ / kHandOffFile);  // no program will take it
        return refusal(500, error.what());
    }

    // The new id cuts off the previous run: once run 5 is registered, resultFile and resultName
    // return nothing for run 4. Each result starts with its ready flag false.
    run_ = RunState{run_.id + 1, &program, std::vector<bool>(program.results.size(), false), false};
    running_ = true;
    // The log keeps no events from before this run, but ids go on counting. A page with cursor 7
    // receives the "run" event as 8 and needs no reset.
    events_.clear();
    pushEvent("run", "{\"run\":" + std::to_string(run_.id) + ",\"program\":" +
                         jsonString(program.name) + ",\"key\":" + jsonString(program.key) +
                         ",\"results\":" + resultsJson(program) + "}");
    // The previous watcher has finished its run (running_ was false), so
    // replacing it only joins a thread that is about to end.
    watcher_ = std::jthread([this, id = run_.id, child = std::move(child),
                             workdirLock = std::move(workdirLock)]() mutable {
        watchRun(id, std::move(child), std::move(workdirLock));
    });
    return answer(202, "{\"run\":" + std::to_string(run_.id) + "}");
}

// The caller must hold mutex_, which keeps ids in the order of the log.
void ViewSession::pushEvent(std::string type, std::string data) {
    events_.push_back({nextEventId_++, std::move(type), std::move(data)});
    changed_.notify_all();
}

// The caller must hold mutex_. The ready flag makes each marker announce its result once, however
// often the watcher polls.
void ViewSession::announceNewMarkers(std::uint64_t runId) {
    for (std::size_t i = 0; i < run_.ready.size(); ++i) {
        if (run_.ready[i]) continue;
        const ResultSlot& slot = run_.program->results[i];
        std::error_code error;
        // An error while looking counts as no marker yet, and the next poll tries again.
        if (!fs::exists(workdir_ / slot.marker, error)) continue;
        run_.ready[i] = true;
        // The marker alone makes a result ready; "written" tells the page whether a regular file
        // really stands behind it.
        const bool written = fs::is_regular_file(workdir_ / run_.program->folder / slot.file, error);
        pushEvent("result", "{\"run\":" + std::to_string(runId) + ",\"index\":" +
                                std::to_string(i) + ",\"file\":" + jsonString(slot.file) +
                                ",\"written\":" + (written ? "true" : "false") + "}");
    }
}

// Runs on the watcher thread and owns the child and the directory lock. Each round announces
// markers, waits up to pollInterval_, then polls for the exit; mutex_ is free while the child is
// handled.
void ViewSession::watchRun(std::uint64_t runId, std::unique_ptr<ChildProcess> child,
                           std::unique_ptr<WorkdirLock> workdirLock) {
    std::optional<int> exitStatus;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            announceNewMarkers(runId);
            // Tested before the wait, so a program that has already exited keeps its real status
            // even when a shutdown arrives at the same time.
            if (exitStatus) break;  // one last look at the markers after the exit
            if (changed_.wait_for(lock, pollInterval_, [this] { return stopping_; })) break;
        }
        child->drainStderr();
        exitStatus = child->pollExit();
    }
    // Only a shutdown leaves the loop without an exit status; -1 then tells finishRun that the run
    // was cut short.
    if (!exitStatus) {
        child->terminate();
        exitStatus = -1;
    }
    const std::string errorText = trimmed(child->drainStderr());
    child.reset();

    // "src" is the program's to delete; one that is still there after the
    // program ended is the request this run wrote, and it would block the
    // next run.
    const fs::path handOff = workdir_ / kHandOffFile;
    // Only the exact line written by startRun is removed; a "src" with other contents stays.
    if (readSmallFile(handOff) == std::string(kQueryFileName) + "\n") removePlainFile(handOff);
    // Released before finishRun clears running_. Otherwise a start right after the "done" event
    // could find the lock still held and be refused as if another viewer were running.
    workdirLock.reset();
    finishRun(runId, *exitStatus, errorText);
}

void ViewSession::finishRun(std::uint64_t runId, int exitStatus, const std::string& errorText) {
    std::lock_guard lock(mutex_);
    std::size_t ready = 0;
    for (bool seen : run_.ready) ready += seen ? 1 : 0;
    // The program's own error text wins over the generic messages, except after a shutdown. With
    // no text, status 0 and 2 of 3 results ready, the message says that not all were announced; it
    // stays empty when all 3 are.
    std::string message = errorText;
    if (exitStatus < 0)
        message = "The run was stopped because the viewer is shutting down.";
    else if (message.empty() && exitStatus != 0)
        message = run_.program->name + " ended with status " + std::to_string(exitStatus) + ".";
    else if (message.empty() && ready < run_.ready.size())
        message = run_.program->name + " ended without announcing all its results.";
    run_.finished = true;
    running_ = false;
    pushEvent("done", "{\"run\":" + std::to_string(runId) + ",\"status\":" +
                          std::to_string(exitStatus) + ",\"ready\":" + std::to_string(ready) +
                          ",\"message\":" + jsonString(message) + "}");
}

std::optional<std::vector<ViewEvent>> ViewSession::waitEvents(std::uint64_t& cursor,
                                                              std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (cursor >= nextEventId_) cursor = 0;  // an id from an earlier viewer: start over
    // nextEventId_ - 1 is the newest id given out. With nextEventId_ at 8, cursor 7 waits, while
    // cursor 5 returns at once with those of events 6 and 7 still in the log.
    const auto hasNews = [&] { return stopping_ || nextEventId_ - 1 > cursor; };
    changed_.wait_for(lock, timeout, hasNews);
    // No value means the stream should end; a timeout gives an empty list instead, which lets the
    // caller send a keep-alive.
    if (stopping_) return std::nullopt;
    std::vector<ViewEvent> news;
    for (const ViewEvent& event : events_)
        if (event.id > cursor) news.push_back(event);
    cursor = nextEventId_ - 1;
    return news;
}

std::optional<fs::path> ViewSession::resultFile(std::uint64_t runId, std::size_t index) const {
    std::lock_guard lock(mutex_);
    // The null test covers the time before the first run, and the index is checked before it is
    // used on ready. A result is given out only once its marker was seen.
    if (run_.program == nullptr || runId != run_.id || index >= run_.ready.size() ||
        !run_.ready[index])
        return std::nullopt;
    return workdir_ / run_.program->folder / run_.program->results[index].file;
}

// Unlike resultFile, this does not ask for the ready flag, so a result of the current run can be
// named before it is announced.
std::optional<std::string> ViewSession::resultName(std::uint64_t runId, std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (run_.program == nullptr || runId != run_.id || index >= run_.ready.size())
        return std::nullopt;
    return run_.program->results[index].file;
}

std::optional<fs::path> ViewSession::queryFile() const {
    std::lock_guard lock(mutex_);
    if (!query_) return std::nullopt;
    return workdir_ / kQueryFileName;
}

}  // namespace viewer
