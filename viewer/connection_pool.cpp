// The watcher of waiting connections and the workers that answer requests;
// see connection_pool.hpp.
#include "connection_pool.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "json_text.hpp"

namespace contour::viewer {
namespace {

using Clock = std::chrono::steady_clock;

// Longer request heads are refused (431); httplib takes request lines of up
// to 8 KB.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// How long what a client still sends is read after the watcher's own answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
// Connections lingering at once beyond this are closed right after their
// answer: a flood of refused connections must not use up the descriptors.
constexpr std::size_t kMaxLingering = 64;

thread_local bool tCloseAfterAnswer = false;

std::chrono::milliseconds timeout(time_t seconds, time_t microseconds) {
    return std::chrono::milliseconds(seconds * 1000 + microseconds / 1000);
}

// Waits up to `limit` for `events` on `fd`; true when they (or a hang-up,
// which the next read or write reports) came.
bool waitFor(int fd, short events, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready >= 0 || errno != EINTR) return ready > 0;
    }
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
    }
}

// An answer written by the watcher itself, in one non-blocking send: it is
// small enough for the socket's buffer.
void sendOwnAnswer(int socket, int status, const std::string& message) {
    const std::string body = "{\"error\":" + cli::jsonString(message) + "}";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) +
                       "\r\nConnection: close\r\nCache-Control: no-store\r\n"
                       "X-Content-Type-Options: nosniff\r\n";
    if (status == 503) text += "Retry-After: 1\r\n";
    text += "\r\n" + body;
    (void)!::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_WR);
}

void describeAddress(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

struct PooledHttpServer::Connection {
    explicit Connection(int accepted) : socket(accepted) {}

    posix::FileDescriptor socket;
    std::string pending;        // read ahead: the head of the next request, or more
    std::size_t answered = 0;   // requests answered on it
    Clock::time_point since;    // when it began to wait: the longest waiting goes first
    Clock::time_point deadline;
    bool lingering = false;     // answered for the last time; the rest is read and dropped

    bool hasWholeHead() const { return pending.find("\r\n\r\n") != std::string::npos; }

    void waitFrom(Clock::time_point now, std::chrono::milliseconds idle) {
        since = now;
        deadline = now + idle;
    }

    void linger(int status, const std::string& message) {
        sendOwnAnswer(socket.get(), status, message);
        pending.clear();
        lingering = true;
        deadline = Clock::now() + kLingerTime;
    }
};

namespace {

// httplib's request handling over a connection: the head the watcher read
// ahead first, then the socket, with httplib's own timeouts.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(std::string& pending, int socket, std::chrono::milliseconds readTimeout,
                     std::chrono::milliseconds writeTimeout)
        : pending_(pending), socket_(socket), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    bool is_readable() const override {
        return consumed_ < pending_.size() || waitFor(socket_, POLLIN, readTimeout_);
    }
    bool is_writable() const override { return waitFor(socket_, POLLOUT, writeTimeout_); }

    ssize_t read(char* into, size_t size) override {
        if (consumed_ < pending_.size()) {
            const std::size_t count = std::min(size, pending_.size() - consumed_);
            std::memcpy(into, pending_.data() + consumed_, count);
            consumed_ += count;
            return static_cast<ssize_t>(count);
        }
        for (;;) {
            if (!waitFor(socket_, POLLIN, readTimeout_)) return -1;
            const ssize_t got = ::recv(socket_, into, size, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return got;
        }
    }

    // Writes it all (httplib does not retry the rest of a response head).
    ssize_t write(const char* bytes, size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            if (!waitFor(socket_, POLLOUT, writeTimeout_)) return -1;
            const ssize_t n = ::send(socket_, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n < 0) return -1;
            sent += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describeAddress(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describeAddress(address, ip, port);
    }
    socket_t socket() const override { return socket_; }

    // Drops what the request used of the bytes read ahead.
    void keepTheRest() { pending_.erase(0, consumed_); }

private:
    std::string& pending_;
    std::size_t consumed_ = 0;
    int socket_;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
};

// httplib hands each accepted connection to its task queue; this one hands
// it on at once, on the accepting thread (to the watcher, which never
// blocks on it).
class HandOnAtOnce final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

}  // namespace

PooledHttpServer::PooledHttpServer(std::size_t workers, std::size_t maxConnections)
    : maxConnections_(std::max<std::size_t>(1, maxConnections)) {
    new_task_queue = [] { return std::make_unique<HandOnAtOnce>().release(); };  // httplib owns it
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = posix::FileDescriptor(ends[0]);
        wakeWrite_ = posix::FileDescriptor(ends[1]);
    }
    watcher_ = std::thread([this] { watch(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(1, workers); ++i)
        workers_.emplace_back([this] { work(); });
}

PooledHttpServer::~PooledHttpServer() {
    stop();
    closeConnections();
    watcher_.join();
    for (std::thread& worker : workers_) worker.join();
}

void PooledHttpServer::widenBacklog() {
    // listen() again on a listening socket only sets its backlog.
    ::listen(svr_sock_, static_cast<int>(std::min<std::size_t>(maxConnections_, SOMAXCONN)));
}

void PooledHttpServer::closeConnections() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    requestReady_.notify_all();
    const char byte = 0;
    (void)!::write(wakeWrite_.get(), &byte, 1);
}

void PooledHttpServer::closeAfterAnswer() { tCloseAfterAnswer = true; }

bool PooledHttpServer::process_and_close_socket(socket_t sock) {
    handOver(std::make_unique<Connection>(sock));
    return true;
}

void PooledHttpServer::handOver(OwnedConnection connection) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;  // closed with the object
        handedOver_.push_back(std::move(connection));
    }
    const char byte = 0;
    (void)!::write(wakeWrite_.get(), &byte, 1);  // a full pipe is a pending wake-up already
}

void PooledHttpServer::dispatch(OwnedConnection connection) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(connection));
    }
    requestReady_.notify_one();
}

void PooledHttpServer::watch() {
    std::vector<OwnedConnection> waiting;
    std::vector<pollfd> entries;
    for (;;) {
        if (!takeHandedOver(waiting)) return;
        auto nearest = Clock::now() + std::chrono::hours(1);
        entries.assign(1, pollfd{wakeRead_.get(), POLLIN, 0});
        for (const OwnedConnection& connection : waiting) {
            entries.push_back({connection->socket.get(), POLLIN, 0});
            nearest = std::min(nearest, connection->deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now());
        ::poll(entries.data(), entries.size(), static_cast<int>(std::max<long long>(0, wait.count()) + 1));
        char drained[64];
        while (::read(wakeRead_.get(), drained, sizeof drained) > 0) {
        }
        // `waiting` has not changed since `entries` was made from it.
        for (std::size_t k = 0; k < waiting.size(); ++k)
            if (entries[k + 1].revents != 0) readRequestHead(waiting[k]);
        const auto now = Clock::now();
        for (OwnedConnection& connection : waiting)
            if (connection && connection->deadline <= now) expire(connection);
        std::erase(waiting, nullptr);
    }
}

// Reads what has come without waiting. A connection whose head is whole
// goes to the workers; one that ended, or that lingers and has nothing more
// to say, is closed (reset to null).
void PooledHttpServer::readRequestHead(OwnedConnection& connection) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(connection->socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {
            connection.reset();
            return;
        }
        if (connection->lingering) continue;
        if (connection->pending.empty()) {
            // The head has begun: it has httplib's read timeout to come whole.
            connection->deadline = Clock::now() + timeout(read_timeout_sec_, read_timeout_usec_);
        }
        connection->pending.append(buffer, static_cast<std::size_t>(got));
        // The body, if any, is the worker's to read.
        if (connection->hasWholeHead()) {
            dispatch(std::move(connection));
            return;
        }
        if (connection->pending.size() > kMaxHeadBytes) {
            connection->linger(431, "The request's head is too long.");
            return;
        }
    }
}

// A connection past its deadline: one that waited for nothing, or lingered,
// is closed; one whose head did not come whole in time is told so.
void PooledHttpServer::expire(OwnedConnection& connection) {
    if (connection->lingering || connection->pending.empty()) {
        connection.reset();
        return;
    }
    connection->linger(408, "The request did not arrive in time.");
}

bool PooledHttpServer::takeHandedOver(std::vector<OwnedConnection>& waiting) {
    std::vector<OwnedConnection> handed;
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            ready_.clear();
            return false;  // `waiting` goes with the thread's end
        }
        handed.swap(handedOver_);
    }
    for (OwnedConnection& connection : handed) {
        // Read only once a connection came: the settings are made before
        // the server listens, not before this thread starts.
        const auto idle = std::chrono::seconds(keep_alive_timeout_sec_);
        if (connection->lingering) {
            waiting.push_back(std::move(connection));
        } else if (connection->answered > 0) {
            connection->waitFrom(Clock::now(), idle);  // already counted under the cap
            if (connection->hasWholeHead())
                dispatch(std::move(connection));
            else
                waiting.push_back(std::move(connection));
        } else {
            connection->waitFrom(Clock::now(), idle);
            admit(std::move(connection), waiting);
        }
    }
    // Lingering is a courtesy: beyond the bound, the oldest are closed now.
    std::size_t lingering = 0;
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
        if (*it && (*it)->lingering && ++lingering > kMaxLingering) it->reset();
    std::erase(waiting, nullptr);
    return true;
}

// A new connection under the cap waits; beyond it, the connection that has
// waited longest for a request is closed to make room (one whose request has
// come meanwhile goes to the workers instead), and when none waits, the
// newcomer is told at once.
void PooledHttpServer::admit(OwnedConnection connection, std::vector<OwnedConnection>& waiting) {
    for (;;) {
        std::size_t open = 0;
        {
            std::lock_guard lock(mutex_);
            open = ready_.size() + answering_;
        }
        OwnedConnection* longest = nullptr;
        for (OwnedConnection& candidate : waiting) {
            if (!candidate || candidate->lingering) continue;
            ++open;
            if (longest == nullptr || candidate->since < (*longest)->since) longest = &candidate;
        }
        if (open < maxConnections_) break;
        if (longest == nullptr) {
            connection->linger(503, "Too many connections to this viewer are busy; try again in a moment.");
            break;
        }
        readRequestHead(*longest);
        if (!*longest || (*longest)->lingering) continue;  // its request came, or it ended: count again
        if ((*longest)->pending.empty())
            longest->reset();
        else
            (*longest)->linger(503, "Too many connections to this viewer are open; try again.");
        break;
    }
    std::erase(waiting, nullptr);
    waiting.push_back(std::move(connection));
}

void PooledHttpServer::work() {
    for (;;) {
        OwnedConnection connection;
        {
            std::unique_lock lock(mutex_);
            requestReady_.wait(lock, [this] { return closing_ || !ready_.empty(); });
            if (closing_) return;
            connection = std::move(ready_.front());
            ready_.pop_front();
            ++answering_;
        }
        const AfterAnswer after = answer(*connection);
        {
            std::lock_guard lock(mutex_);
            --answering_;
        }
        if (after == AfterAnswer::Close) continue;
        if (after == AfterAnswer::Linger) {
            ::shutdown(connection->socket.get(), SHUT_WR);
            connection->pending.clear();
            connection->lingering = true;
            connection->deadline = Clock::now() + kLingerTime;
        }
        handOver(std::move(connection));
    }
}

PooledHttpServer::AfterAnswer PooledHttpServer::answer(Connection& connection) {
    bool closing = false;
    {
        std::lock_guard lock(mutex_);
        closing = closing_;
    }
    tCloseAfterAnswer = false;
    ConnectionStream stream(connection.pending, connection.socket.get(),
                            timeout(read_timeout_sec_, read_timeout_usec_),
                            timeout(write_timeout_sec_, write_timeout_usec_));
    // The last request of a connection is answered with "Connection: close".
    const bool last = closing || connection.answered + 1 >= keep_alive_max_count_;
    bool clientCloses = false;
    const bool answered = process_request(stream, last, clientCloses, nullptr);
    stream.keepTheRest();
    ++connection.answered;
    if (!answered) return AfterAnswer::Close;
    if (last || clientCloses || tCloseAfterAnswer) return AfterAnswer::Linger;
    return AfterAnswer::Keep;
}

}  // namespace contour::viewer
