// What one viewer shows of the working directory it serves: the stored query
// image, the one run that may be going on, and the ordered log of what
// happened in the latest run, which the page follows as server-sent events.
//
// The viewer holds the directory's lock for as long as it serves it, so no
// `contour` run (and no other viewer) can work there meanwhile; its own runs go
// through the same launch layer as `contour`'s, in that held directory, on a
// thread of their own. One run at a time: a second request while one runs is
// refused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "contour_overlay.hpp"
#include "done_manifest.hpp"
#include "image_tiles.hpp"
#include "preview_store.hpp"
#include "result_captions.hpp"
#include "result_check.hpp"
#include "run_driver.hpp"
#include "stop_switch.hpp"
#include "upload_check.hpp"
#include "workdir_lock.hpp"

namespace contour::viewer {

// Finds a program's executable by name, or nothing.
using ProgramFinder = std::function<std::optional<std::filesystem::path>(const std::string&)>;

// What a request came to: an HTTP status and a JSON body.
struct Answer {
    int status = 200;
    std::string json;
};

// A file to be served, opened and checked (see bmp_rows.hpp and
// query_image.hpp), or the answer that refuses it.
struct ServedFile {
    contour::launch::CheckedFile file;  // opened when `status` is 200
    std::string name;           // its file name
    int status = 200;
    std::string message;
};

// One server-sent event: `type` is the event name, `data` its JSON payload.
struct ViewEvent {
    std::uint64_t id = 0;
    std::string type;
    std::string data;
};

class WorkdirView {
public:
    WorkdirView(contour::launch::WorkdirLock lock, ProgramFinder findProgram, UploadChecker checker,
                std::chrono::milliseconds pollInterval = std::chrono::milliseconds(25));
    ~WorkdirView();
    WorkdirView(const WorkdirView&) = delete;
    WorkdirView& operator=(const WorkdirView&) = delete;

    const std::filesystem::path& workdir() const { return lock_.directory(); }

    // Checks an uploaded image and stores it as the query of the next runs,
    // with `name`, the file's own name on the user's machine, kept beside it
    // for display (see upload_name.hpp). The results of the previous image
    // are no longer the current run's: they belong to another photograph.
    // One upload is checked at a time; another meanwhile is refused as busy.
    Answer storeQuery(std::string_view bytes, std::string_view name = {});

    // Starts the program of subcommand `command` ("levels" or "patterns") on
    // the query.
    Answer startRun(std::string_view command);

    // Stops the run in progress; it ends as an interrupted run, its
    // temporary files removed by the program.
    Answer stopRun();

    // The current query image as a "query" event (no id): sent first to every
    // page that connects.
    ViewEvent querySnapshot() const;

    // Events of the latest run with an id above `cursor`, waiting up to
    // `timeout` for one to come; `cursor` moves past what is returned. Returns
    // nothing once the viewer is shutting down.
    std::optional<std::vector<ViewEvent>> waitEvents(std::uint64_t& cursor,
                                                     std::chrono::milliseconds timeout);

    // The file of result `index` of run `runId`, only while that run is the
    // latest one and the result counts as that run's; 404 otherwise.
    ServedFile openResult(std::uint64_t runId, std::size_t index) const;

    // The stored query image, once one has been uploaded; 404 before.
    ServedFile openQuery() const;

    // Previews, as PNG, of a result that counts and of the query image; a
    // refusal when there is none or it cannot be made.
    Preview resultPreview(std::uint64_t runId, std::size_t index, PreviewSize size);
    Preview queryPreview(PreviewSize size);
    // The contours of `choice` over the query image.
    Preview overlay(const OverlayChoice& choice, PreviewSize size);
    // Tiles (see image_tiles.hpp) of a result that counts, and of the query
    // image of upload `version` (404 once another is chosen) with, when
    // `choice` is given, the contours of that choice over it.
    Preview resultTile(std::uint64_t runId, std::size_t index, const TileRequest& tile);
    Preview queryTile(std::uint64_t version, const OverlayChoice* choice, const TileRequest& tile);

    // Wakes every waiting page and asks the run in progress to stop (its
    // program gets SIGTERM, unless a stop was asked for already). Asking
    // again changes nothing: the program is given its time to clean up.
    void shutdown();

    // Kills the program of the run in progress, for a user who will not
    // wait for it (a second Ctrl+C).
    void killRun();

    // shutdown(), then waits for the run in progress to end; the lock of the
    // directory is held until then.
    void close();

private:
    struct RunState {
        std::uint64_t id = 0;
        const ViewedProgram* program = nullptr;
        std::vector<bool> ready;  // the result counts, per result
        std::string errorText;    // the program's standard error
        bool finished = false;
        bool stopAsked = false;   // its program was asked to stop
    };
    struct QueryState {
        int width = 0;
        int height = 0;
        std::uint64_t version = 0;
        std::string name;  // the upload's own name, sanitised; may be empty
    };
    class RunObserver;

    void restoreEarlierQuery();
    void restoreEarlierRuns();
    // The name of the image whose results `program` left (`found`: which of
    // its results are there), or "" when no done record proves it.
    std::string earlierImageName(const ViewedProgram& program, const std::vector<bool>& found) const;
    // With mutex_ held: the run numbered `runId` whose results the page may
    // ask for (the latest run, or one of the earlier runs shown at start),
    // when result `index` counts as its.
    const RunState* servedRun(std::uint64_t runId, std::size_t index) const;
    // Why a run cannot start now, if it cannot.
    std::optional<Answer> refuseToStart(std::string_view command) const;
    ViewEvent queryEvent() const;  // with mutex_ held
    void pushEvent(std::string type, std::string data);
    // With mutex_ held and no run going: the latest run's results are no
    // longer shown or served.
    void forgetRun();
    void announceResult(std::uint64_t runId, std::size_t index, bool written);
    void noteProgramOutput(const std::string& line);
    // `source`: the query's identity when the run began, if it could be taken.
    void finishRun(std::uint64_t runId, const contour::launch::RunOutcome& ending,
                   const std::optional<contour::launch::ImageIdentity>& source);
    // With mutex_ held: leaves the done record of `run`, which completed.
    void recordDone(const RunState& run, const contour::launch::ImageIdentity& source) const;
    // With mutex_ held: where result `index` of the current run is, and how
    // its preview is reduced.
    PreviewSource resultSource(const RunState& run, std::size_t index) const;
    // The preview key and source of the query image of upload `version`.
    static std::string queryKey(std::uint64_t version);
    PreviewSource querySource() const;

    const contour::launch::WorkdirLock lock_;
    const ProgramFinder findProgram_;
    const UploadChecker checker_;
    const std::chrono::milliseconds pollInterval_;
    const contour::launch::StopSwitch stop_;
    const contour::launch::StopSwitch uploadStop_;  // kills the upload check at shutdown

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool running_ = false;
    bool storing_ = false;  // an upload is being checked and written
    std::optional<QueryState> query_;
    std::uint64_t lastQueryVersion_ = 0;
    RunState run_;
    // The results earlier runs left, of the program that did not write last,
    // shown beside run_ until a run starts or an image is chosen.
    std::vector<RunState> earlierRuns_;
    std::vector<ViewEvent> events_;  // events since the latest run started
    std::uint64_t nextEventId_ = 1;
    PreviewStore previews_;
    ContourOverlay overlay_;
    std::jthread runner_;
};

}  // namespace contour::viewer
