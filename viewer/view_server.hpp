// The viewer's HTTP server: the page, the upload, the run requests, the
// result images of the current run and the event stream, on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "workdir_view.hpp"

namespace contour::viewer {

struct ViewOptions {
    contour::launch::WorkdirLock lock;                     // of the working directory served
    std::size_t maxUploadBytes = 64 * 1024 * 1024;  // larger uploads get 413
    ProgramFinder findProgram;                     // where the contour programs are
    UploadChecker uploadChecker;                   // the process that checks uploads
};

class ViewServer {
public:
    explicit ViewServer(ViewOptions options);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds to 127.0.0.1:`port`, or to a free port when `port` is 0. Returns
    // the port, or -1 when it cannot be bound.
    int bind(int port);

    // Serves until stop() is called (from another thread or a signal
    // watcher), at once when stop() came first. Returns false when serving
    // failed.
    bool serve();

    // Ends the run in progress, the event streams and serve().
    void stop();

    int port() const { return port_; }

private:
    class Routes;
    WorkdirView view_;
    std::unique_ptr<Routes> routes_;
    int port_ = -1;
    std::atomic<bool> serveEntered_ = false;
    std::atomic<bool> serveReturned_ = false;
    std::atomic<bool> stopRequested_ = false;
};

}  // namespace contour::viewer
