// The viewer tests' HTTP client over plain sockets.
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace httptest {

using namespace std::chrono_literals;

// Talks HTTP/1.1 to a server on the loopback address, either step by step through a Connection or
// in one go through request(), which connects, sends, reads until the stream ends and parses the
// reply. A Connection owns its socket from constructor to destructor. A failed connect is only
// remembered, and shows when send() returns false.
Connection::Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

Connection::~Connection() { ::close(fd_); }

bool Connection::send(const std::string& data) {
    std::size_t sent = 0;
    while (connected_ && sent < data.size()) {
        // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return connected_;
}

// False means a timeout, a closed connection or an error alike; readToClose() tells a timeout from
// the rest.
bool Connection::receive(std::string& into, std::chrono::milliseconds wait) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[8192];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// `wait` limits each silence, not the whole read: it starts afresh after every chunk.
bool Connection::readToClose(std::string& into, std::chrono::milliseconds wait) {
    for (;;) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[8192];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return true;  // closed, or reset: either way it is gone
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string Connection::readHead(std::chrono::milliseconds wait) {
    std::string head;
    // May return body bytes that arrived with the head, or a partial head when data stops coming.
    while (head.find("\r\n\r\n") == std::string::npos && receive(head, wait)) {
    }
    return head;
}

Reply parseReply(const std::string& raw) {
    Reply reply;
    const auto headerEnd = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || headerEnd == std::string::npos) return reply;
    // The prefix is nine characters long, so the three status digits start at index 9.
    reply.status = std::stoi(raw.substr(9, 3));
    reply.headers = raw.substr(0, headerEnd);
    reply.body = raw.substr(headerEnd + 4);
    return reply;
}

Reply request(int port, const std::string& method, const std::string& target,
              const std::string& body, const std::string& extraHeaders) {
    Connection connection(port);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(port) + "\r\nConnection: close\r\n" + extraHeaders;
    // Any extra headers replace this default type; they must bring their own line ends.
    if (method == "POST" && extraHeaders.empty())
        text += "Content-Type: application/octet-stream\r\n";
    if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    std::string raw;
    // The "Connection: close" header asks the server to end the stream, which ends this loop;
    // otherwise 30 seconds of silence do.
    if (connection.send(text))
        while (connection.receive(raw, 30s)) {
        }
    return parseReply(raw);
}

}  // namespace httptest
