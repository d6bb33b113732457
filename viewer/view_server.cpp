// Routing of the viewer's HTTP requests. Every path a request may name is
// matched against a fixed list (page assets) or a strict pattern of numbers
// (run and result index); no part of a request is ever joined into a file
// path, and the files a request reaches are opened and checked as results
// are (see workdir_view.hpp), then read through that descriptor. Requests
// must name this server in their Host header and, when they change state,
// come from its own page (Origin), so another web site open in the same
// browser cannot drive the viewer.
#include "view_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <new>
#include <thread>

#include <httplib.h>

#include "connection_pool.hpp"
#include "json_text.hpp"
#include "page_assets.hpp"
#include "result_captions.hpp"
#include "sample_image.hpp"
#include "upload_body.hpp"

namespace contour::viewer {
using cli::jsonString;
namespace {

constexpr auto kKeepAliveEvery = std::chrono::seconds(10);
// A connection idle for longer between two requests is closed; it costs a
// descriptor, not a worker, meanwhile.
constexpr time_t kIdleConnectionSeconds = 2;
// Requests a connection answers before it is closed. httplib's 5 made a page
// that zooms (a screenful of tiles over the browser's six connections) open
// new connections part way through; a waiting connection holds no worker,
// so there is nothing to gain from closing it sooner.
constexpr std::size_t kRequestsPerConnection = 1000;

void sendError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content("{\"error\":" + jsonString(message) + "}", "application/json");
}

void sendAnswer(httplib::Response& res, const Answer& answer) {
    res.status = answer.status;
    res.set_content(answer.json, "application/json");
}

// The whole of an opened file, as long as it was when it was checked; nothing
// when it was cut since.
std::optional<std::string> readWhole(const contour::launch::CheckedFile& file) {
    std::string contents(file.bytes(), '\0');
    std::size_t got = 0;
    while (got < contents.size()) {
        const ssize_t n = ::pread(file.file.get(), contents.data() + got, contents.size() - got,
                                  static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return contents;
}

std::string formatEvent(const ViewEvent& event) {
    std::string text;
    if (event.id != 0) text += "id: " + std::to_string(event.id) + "\n";
    text += "event: " + event.type + "\ndata: " + event.data + "\n\n";
    return text;
}

std::string statusMessage(int status) {
    switch (status) {
    case 400: return "Bad request.";
    case 403: return "Forbidden.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 413: return "The file is too large to upload.";
    case 503: return "The viewer cannot answer this now; try again in a moment.";
    default: return "Request failed (HTTP " + std::to_string(status) + ").";
    }
}

}  // namespace

class ViewServer::Routes {
public:
    Routes(WorkdirView& view, std::size_t maxUploadBytes, const ConnectionLimits& limits,
           const int& port)
        : view_(view),
          maxUploadBytes_(maxUploadBytes),
          maxEventStreams_(limits.maxEventStreams),
          port_(port),
          server_(limits.workers, limits.maxConnections) {
        server_.set_keep_alive_timeout(kIdleConnectionSeconds);
        server_.set_keep_alive_max_count(kRequestsPerConnection);
        // httplib's default adds SO_REUSEPORT, which would let a second viewer
        // (or any program of the same user) listen on the same port and take
        // a share of this viewer's connections.
        server_.set_socket_options([](int socket) {
            const int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server_.set_payload_max_length(maxUploadBytes_);
        server_.set_pre_routing_handler([this](const auto& req, auto& res) {
            return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
        });
        server_.set_post_routing_handler([](const auto&, auto& res) {
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-store");
            // After a refusal the connection is closed: a client told to go
            // away (503) keeps no worker or place, and a body the handler
            // did not read is never taken for the next request.
            if (res.status >= 400) {
                res.headers.erase("Keep-Alive");
                res.headers.erase("Connection");
                res.set_header("Connection", "close");
                PooledHttpServer::closeAfterAnswer();
            }
        });
        server_.set_error_handler([](const auto&, auto& res) {
            if (res.body.empty()) sendError(res, res.status, statusMessage(res.status));
        });
        server_.set_exception_handler([](const auto&, auto& res, std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::bad_alloc&) {
                sendError(res, 503, "The viewer is short of memory; try again in a moment.");
            } catch (...) {
                sendError(res, 500, "The viewer failed to answer this request.");
            }
        });
        addPageRoutes();
        addApiRoutes();
    }

    PooledHttpServer& server() { return server_; }

private:
    // Host must be this server's loopback address; a state-changing request
    // must come from the viewer's own page when a browser says where from.
    bool admit(const httplib::Request& req, httplib::Response& res) const {
        const std::string port = std::to_string(port_);
        const std::string host = req.get_header_value("Host");
        if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
            sendError(res, 403, "Unknown host; open the address that contour view printed.");
            return false;
        }
        if (req.method != "GET" && req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
                sendError(res, 403, "Requests from other sites are refused.");
                return false;
            }
        }
        return true;
    }

    void addPageRoutes() {
        server_.Get(R"(/[A-Za-z0-9._-]*)", [](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/sample.png") {
                const auto sample = sampleImage();
                res.set_content(reinterpret_cast<const char*>(sample.data()), sample.size(),
                                "image/png");
                return;
            }
            for (const PageAsset& asset : pageAssets()) {
                if (asset.path != req.path) continue;
                res.set_content(std::string(asset.body), std::string(asset.contentType));
                res.set_header("Content-Security-Policy",
                               "default-src 'self'; img-src 'self' blob:; object-src 'none'; "
                               "base-uri 'none'; frame-ancestors 'none'");
                return;
            }
            sendError(res, 404, "Not found.");
        });
    }

    void addApiRoutes() {
        server_.Post("/api/query", [this](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& content) {
            const auto body = readUploadBody(req, content, maxUploadBytes_);
            if (!body) return sendError(res, 413, statusMessage(413));
            sendAnswer(res, view_.storeQuery(*body, req.get_param_value("name")));
        });
        server_.Get("/api/query", [this](const httplib::Request&, httplib::Response& res) {
            sendFile(res, view_.openQuery(), "image/png");
        });
        server_.Post("/api/run/stop", [this](const httplib::Request&, httplib::Response& res) {
            sendAnswer(res, view_.stopRun());
        });
        server_.Post(R"(/api/run/(levels|patterns))",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         sendAnswer(res, view_.startRun(req.matches[1].str()));
                     });
        server_.Get(R"(/api/run/(\d{1,15})/result/(\d{1,3}))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        sendResult(req, res);
                    });
        server_.Get(R"(/api/run/(\d{1,15})/preview/(\d{1,3}))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        const auto size = requestedSize(req);
                        if (!size) return sendError(res, 400, kSizeWords);
                        sendPreview(res, view_.resultPreview(std::stoull(req.matches[1].str()),
                                                             std::stoul(req.matches[2].str()), *size));
                    });
        server_.Get("/api/query/preview", [this](const httplib::Request& req, httplib::Response& res) {
            const auto size = requestedSize(req);
            if (!size) return sendError(res, 400, kSizeWords);
            sendPreview(res, view_.queryPreview(*size));
        });
        server_.Get("/api/overlay", [this](const httplib::Request& req, httplib::Response& res) {
            const auto size = requestedSize(req);
            const auto choice = overlayChoiceFrom(req.get_param_value("level"),
                                                  req.get_param_value("pairs"));
            if (!size) return sendError(res, 400, kSizeWords);
            if (!choice) return sendError(res, 400, kChoiceWords);
            sendPreview(res, view_.overlay(*choice, *size));
        });
        server_.Get(R"(/api/run/(\d{1,15})/tile/(\d{1,3}))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        const auto tile = requestedTile(req);
                        if (!tile) return sendError(res, 400, kTileWords);
                        sendPreview(res, view_.resultTile(std::stoull(req.matches[1].str()),
                                                          std::stoul(req.matches[2].str()), *tile));
                    });
        server_.Get("/api/query/tile", [this](const httplib::Request& req, httplib::Response& res) {
            const auto tile = requestedTile(req);
            const auto version = uploadVersion(req);
            if (!tile) return sendError(res, 400, kTileWords);
            if (!version) return sendError(res, 400, kVersionWords);
            sendPreview(res, view_.queryTile(*version, nullptr, *tile));
        });
        server_.Get("/api/overlay/tile", [this](const httplib::Request& req, httplib::Response& res) {
            const auto tile = requestedTile(req);
            const auto version = uploadVersion(req);
            const auto choice = overlayChoiceFrom(req.get_param_value("level"),
                                                  req.get_param_value("pairs"));
            if (!tile) return sendError(res, 400, kTileWords);
            if (!version) return sendError(res, 400, kVersionWords);
            if (!choice) return sendError(res, 400, kChoiceWords);
            sendPreview(res, view_.queryTile(*version, &*choice, *tile));
        });
        server_.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
            streamEvents(req, res);
        });
    }

    static void sendFile(httplib::Response& res, const ServedFile& served,
                         const std::string& contentType) {
        if (served.status != 200) return sendError(res, served.status, served.message);
        auto contents = readWhole(served.file);
        if (!contents)
            return sendError(res, 409, served.name + " cannot be shown: it was cut while it was read.");
        res.set_content(std::move(*contents), contentType);
    }

    static constexpr const char* kSizeWords = "size must be card, large or full.";
    static constexpr const char* kChoiceWords =
        "Name a vote level (level=1 to 4) or grey-level pairs (pairs=1 to 14, separated by commas).";
    static constexpr const char* kTileWords =
        "Name a tile by z (0 to 12), x and y: whole numbers of at most 7 digits.";
    static constexpr const char* kVersionWords = "v must be the image's version, a whole number.";

    static std::optional<TileRequest> requestedTile(const httplib::Request& req) {
        return tileRequestFrom(req.get_param_value("z"), req.get_param_value("x"),
                               req.get_param_value("y"));
    }

    // The upload version a request names (v=), a plain decimal number.
    static std::optional<std::uint64_t> uploadVersion(const httplib::Request& req) {
        const std::string text = req.get_param_value("v");
        std::uint64_t version = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return version;
    }

    static std::optional<PreviewSize> requestedSize(const httplib::Request& req) {
        if (!req.has_param("size")) return PreviewSize::Card;
        return previewSizeNamed(req.get_param_value("size"));
    }

    static void sendPreview(httplib::Response& res, const Preview& preview) {
        if (!preview) return sendError(res, preview.status, preview.refusal);
        // The page places a preview's tiles by the size of the whole image.
        if (preview.source.width > 0) {
            res.set_header("X-Image-Width", std::to_string(preview.source.width));
            res.set_header("X-Image-Height", std::to_string(preview.source.height));
        }
        res.set_content(reinterpret_cast<const char*>(preview.png->data()), preview.png->size(),
                        "image/png");
    }

    void sendResult(const httplib::Request& req, httplib::Response& res) {
        const std::uint64_t run = std::stoull(req.matches[1].str());
        const std::size_t index = std::stoul(req.matches[2].str());
        const ServedFile result = view_.openResult(run, index);
        sendFile(res, result, "image/bmp");
        if (res.status == 200 && req.has_param("download"))
            res.set_header("Content-Disposition", "attachment; filename=\"" + result.name + "\"");
    }

    void streamEvents(const httplib::Request& req, httplib::Response& res) {
        if (++openStreams_ > maxEventStreams_) {
            --openStreams_;
            res.set_header("Retry-After", "10");
            return sendError(res, 503,
                             "Too many pages are following this viewer (at most " +
                                 std::to_string(maxEventStreams_) +
                                 " at once); close another tab of it and reload this one.");
        }
        std::uint64_t cursor = 0;
        if (req.has_header("Last-Event-ID")) {
            try {
                cursor = std::stoull(req.get_header_value("Last-Event-ID"));
            } catch (const std::exception&) {
                cursor = 0;  // not a number: replay the whole run
            }
        }
        auto state = std::make_shared<StreamState>(StreamState{cursor, false});
        res.set_chunked_content_provider(
            "text/event-stream", [this, state](std::size_t, httplib::DataSink& sink) {
                std::string text;
                if (!state->greeted) {
                    text = "retry: 1000\n\n" +
                           formatEvent({0, "limits",
                                        "{\"maxUploadBytes\":" +
                                            std::to_string(maxUploadBytes_) +
                                            ",\"pairs\":" + pairLevelsJson() + "}"}) +
                           formatEvent(view_.querySnapshot());
                    state->greeted = true;
                }
                const auto wait = text.empty() ? std::chrono::milliseconds(kKeepAliveEvery)
                                               : std::chrono::milliseconds(0);
                const auto events = view_.waitEvents(state->cursor, wait);
                if (!events) {
                    sink.done();
                    return true;
                }
                for (const ViewEvent& event : *events) text += formatEvent(event);
                if (text.empty()) text = ": keep-alive\n\n";  // also finds closed connections
                return sink.write(text.data(), text.size());
            },
            [this](bool) { --openStreams_; });
    }

    struct StreamState {
        std::uint64_t cursor;
        bool greeted;
    };

    WorkdirView& view_;
    const std::size_t maxUploadBytes_;
    const int maxEventStreams_;
    const int& port_;
    std::atomic<int> openStreams_ = 0;
    PooledHttpServer server_;
};

ViewServer::ViewServer(ViewOptions options)
    : view_(std::move(options.lock), std::move(options.findProgram),
            std::move(options.uploadChecker)),
      routes_(std::make_unique<Routes>(view_, options.maxUploadBytes, options.connections, port_)) {}

ViewServer::~ViewServer() { stop(); }

int ViewServer::bind(int port) {
    auto& server = routes_->server();
    if (port == 0)
        port_ = server.bind_to_any_port("127.0.0.1");
    else
        port_ = server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (port_ > 0) server.widenBacklog();
    return port_;
}

bool ViewServer::serve() {
    serveEntered_ = true;
    if (stopRequested_) return serveReturned_ = true;
    const bool ok = routes_->server().listen_after_bind();
    serveReturned_ = true;
    return ok;
}

// httplib's stop() only acts on a server that already listens; a stop that
// comes between bind() and the start of listening waits for it, or for
// serve() to see the request and return, so serve() never outlives stop().
void ViewServer::stop() {
    stopRequested_ = true;
    view_.shutdown();
    auto& server = routes_->server();
    while (serveEntered_ && !serveReturned_ && !server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    server.closeConnections();
}

void ViewServer::killRun() { view_.killRun(); }

void ViewServer::close() {
    stop();
    view_.close();
}

}  // namespace contour::viewer
