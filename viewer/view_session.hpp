// The state of one viewer on one working directory: the stored query image,
// the one run that may be going on, and the ordered log of what happened in
// the latest run, which the page follows as server-sent events.
//
// A run is started here and watched by a thread of its own: it polls the
// run's markers, reads the program's error output and reaps the program. One
// run at a time: a second request while one runs is refused, and a lock file
// in the working directory keeps another viewer on the same directory out too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "run_catalogue.hpp"

namespace viewer {

// Finds a program's executable by name, or nothing.
using ProgramFinder = std::function<std::optional<std::filesystem::path>(const std::string&)>;

// What a request to the session came to: an HTTP status and a JSON body.
struct Answer {
    int status = 200;
    std::string json;
};

// One server-sent event: `type` is the event name, `data` its JSON payload.
struct ViewEvent {
    std::uint64_t id = 0;
    std::string type;
    std::string data;
};

class ViewSession {
public:
    ViewSession(std::filesystem::path workdir, ProgramFinder findProgram,
                std::chrono::milliseconds pollInterval = std::chrono::milliseconds(25));
    ~ViewSession();
    ViewSession(const ViewSession&) = delete;
    ViewSession& operator=(const ViewSession&) = delete;

    const std::filesystem::path& workdir() const { return workdir_; }

    // Checks an uploaded image and stores it as the query of the next runs.
    Answer storeQuery(std::string_view bytes);

    // Starts the program with key `key` ("levels" or "patterns") on the query.
    Answer startRun(std::string_view key);

    // The current query image as a "query" event (no id): sent first to every
    // page that connects.
    ViewEvent querySnapshot() const;

    // Events of the latest run with an id above `cursor`, waiting up to
    // `timeout` for one to come; `cursor` moves past what is returned. Returns
    // nothing once the session is shutting down.
    std::optional<std::vector<ViewEvent>> waitEvents(std::uint64_t& cursor,
                                                     std::chrono::milliseconds timeout);

    // The file of result `index` of run `runId`, only while that run is the
    // latest one and its marker has appeared.
    std::optional<std::filesystem::path> resultFile(std::uint64_t runId, std::size_t index) const;
    // The file name of that result, for downloads.
    std::optional<std::string> resultName(std::uint64_t runId, std::size_t index) const;

    // The stored query image, once one has been uploaded.
    std::optional<std::filesystem::path> queryFile() const;

    // Wakes every waiting page and stops the run in progress.
    void shutdown();

private:
    struct RunState {
        std::uint64_t id = 0;
        const ProgramInfo* program = nullptr;
        std::vector<bool> ready;  // marker seen, per result
        bool finished = false;
    };
    struct QueryState {
        int width = 0;
        int height = 0;
        std::uint64_t version = 0;
    };
    class WorkdirLock;

    // Why a run cannot start now, if it cannot.
    std::optional<Answer> refuseToStart(std::string_view key) const;
    ViewEvent queryEvent() const;  // with mutex_ held
    void pushEvent(std::string type, std::string data);
    void watchRun(std::uint64_t runId, std::unique_ptr<ChildProcess> child,
                  std::unique_ptr<WorkdirLock> lock);
    void announceNewMarkers(std::uint64_t runId);
    void finishRun(std::uint64_t runId, int exitStatus, const std::string& errorText);

    const std::filesystem::path workdir_;
    const ProgramFinder findProgram_;
    const std::chrono::milliseconds pollInterval_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool running_ = false;
    bool storing_ = false;  // an upload is being checked and written
    std::optional<QueryState> query_;
    std::uint64_t lastQueryVersion_ = 0;
    RunState run_;
    std::vector<ViewEvent> events_;  // events since the latest run started
    std::uint64_t nextEventId_ = 1;
    std::jthread watcher_;
};

}  // namespace viewer
