// The viewer's HTTP server, with connections that wait for their requests
// without holding a thread. cpp-httplib gives each connection a worker for
// its whole life, waiting on it for each request's head: a few dozen idle
// connections (a browser's spares, or someone who opens them on purpose)
// then leave no worker for the page. Here one thread watches every waiting
// connection and hands it to a worker only once a whole request head has
// come; the worker answers that request with httplib's own request handling
// and hands the connection back, or closes it.
//
// Open connections are capped. A connection beyond the cap makes room by
// closing the one that has waited longest for a request; when every open
// connection has a request being answered or queued, the newcomer is
// answered 503 at once and closed. Answers the watcher writes itself (503,
// 408 for a head that does not come in time, 431 for one too long) close
// their connection after reading what the client still sends for a moment,
// so that the answer is not lost to a reset.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "file_descriptor.hpp"

namespace contour::viewer {

class PooledHttpServer : public httplib::Server {
public:
    PooledHttpServer(std::size_t workers, std::size_t maxConnections);
    ~PooledHttpServer() override;
    PooledHttpServer(const PooledHttpServer&) = delete;
    PooledHttpServer& operator=(const PooledHttpServer&) = delete;

    // httplib listens with a backlog of 5: a burst of connections beyond it
    // waits a second or more for the client's kernel to try again. Call once
    // bound: the backlog becomes the cap.
    void widenBacklog();

    // Closes the connections that wait, and each other one once its answer
    // is written; no connection is taken any more. Call after stop().
    void closeConnections();

    // For a handler: the connection of the request being answered on this
    // thread is closed once its answer is written.
    static void closeAfterAnswer();

private:
    struct Connection;
    using OwnedConnection = std::unique_ptr<Connection>;
    enum class AfterAnswer { Keep, Linger, Close };

    // Called by httplib's accepting thread for each new connection (through
    // a task queue that runs it at once): hands it to the watcher.
    bool process_and_close_socket(socket_t sock) override;

    void watch();
    void work();
    AfterAnswer answer(Connection& connection);
    // Moves what the workers and the accepting thread handed over into
    // `waiting`, admitting new connections under the cap.
    bool takeHandedOver(std::vector<OwnedConnection>& waiting);
    void admit(OwnedConnection connection, std::vector<OwnedConnection>& waiting);
    void readRequestHead(OwnedConnection& connection);
    void expire(OwnedConnection& connection);
    void dispatch(OwnedConnection connection);
    void handOver(OwnedConnection connection);

    const std::size_t maxConnections_;
    posix::FileDescriptor wakeRead_, wakeWrite_;
    std::mutex mutex_;
    std::condition_variable requestReady_;
    bool closing_ = false;
    std::vector<OwnedConnection> handedOver_;  // new, answered or to linger
    std::deque<OwnedConnection> ready_;        // a whole head has come
    std::size_t answering_ = 0;                // connections with a worker
    std::vector<std::thread> workers_;
    std::thread watcher_;
};

}  // namespace contour::viewer
