// A bare HTTP/1.1 client for the viewer tests: requests sent exactly as
// written (no re-encoding of the target, any header), over connections the
// test holds open or leaves idle as a hostile client would.
#pragma once

#include <chrono>
#include <string>

namespace httptest {

struct Reply {
    int status = 0;  // 0 when no whole response head came
    std::string headers;
    std::string body;
};

// A connected TCP socket to 127.0.0.1:port, closed with the object.
class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(const std::string& data);

    // Appends what arrives within `wait` to `into`; false once the peer closed
    // or nothing came in time.
    bool receive(std::string& into, std::chrono::milliseconds wait);

    // Reads until the peer closes the connection (true) or nothing comes
    // within `wait` (false); what came is appended to `into`.
    bool readToClose(std::string& into, std::chrono::milliseconds wait);

    // Reads until a whole response head has come (or `wait` passes without
    // anything new) and returns what came.
    std::string readHead(std::chrono::milliseconds wait);

private:
    int fd_;
    bool connected_ = false;
};

Reply parseReply(const std::string& raw);

// Sends one request exactly as written (the target is not re-encoded) and
// reads the reply until the server closes the connection.
Reply request(int port, const std::string& method, const std::string& target,
              const std::string& body = {}, const std::string& extraHeaders = {});

}  // namespace httptest
