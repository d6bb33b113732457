// The viewer's HTTP server: the page, the upload, the run requests, the
// result images of the current run and the event stream, on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "workdir_view.hpp"

namespace contour::viewer {

// How many connections the server takes on. Each open page holds a worker
// for its event stream, so the streams are capped below the workers: those
// left over always answer the page, its images and its uploads. Connections
// that wait for a request hold no worker (see connection_pool.hpp).
struct ConnectionLimits {
    std::size_t workers = 24;
    int maxEventStreams = 16;
    std::size_t maxConnections = 128;  // open at once, waiting or answered
};

struct ViewOptions {
    contour::launch::WorkdirLock lock;                     // of the working directory served
    std::size_t maxUploadBytes = 64 * 1024 * 1024;  // larger uploads get 413
    ProgramFinder findProgram;                     // where the contour programs are
    UploadChecker uploadChecker;                   // the process that checks uploads
    ConnectionLimits connections{};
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

    // Asks the run in progress to stop, and ends the event streams, the
    // connections and serve(). Safe to call from any thread, more than once.
    void stop();

    // Kills the program of the run in progress (a user who will not wait).
    void killRun();

    // stop(), then waits for the run in progress to end. The working
    // directory's lock is held until the object goes.
    void close();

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
