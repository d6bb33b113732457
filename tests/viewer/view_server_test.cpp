// HTTP-level tests of the viewer server, run in-process on a free loopback
// port with a temporary working directory: what a request can reach (no path
// outside the fixed routes, whatever the encoding, and no file but the one
// written under a result's name), what an upload must be, one run at a
// time, the event stream of a real run, where it listens, and the
// connections it takes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <contour/contour.hpp>

#include "done_manifest.hpp"
#include "handoff_protocol.hpp"
#include "image_codecs.hpp"
#include "hostile_files.hpp"
#include "http_client.hpp"
#include "query_image.hpp"
#include "test_support.hpp"
#include "view_server.hpp"

namespace {

using namespace testsupport;
using namespace httptest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: a loaded machine may be slow, but a run of a tiny image is short.
constexpr auto kEventTimeout = 120s;

std::string pngBytes(const cv::Mat& image) {
    std::vector<uchar> bytes;
    codecs::encodeImage(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string bmpBytes(const cv::Mat& image) {
    std::vector<uchar> bytes;
    codecs::encodeImage(".bmp", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

cv::Mat decode(const std::string& bytes) {
    const std::vector<uchar> data(bytes.begin(), bytes.end());
    return codecs::decodeImage(data, cv::IMREAD_UNCHANGED);
}

struct StreamEvent {
    std::string type;
    std::string data;
};

// Follows /api/events until an event of type `last` arrives whose data
// contains `lastMark`; returns the events seen, in order.
std::vector<StreamEvent> followEventsUntil(int port, const std::string& last,
                                           const std::string& lastMark) {
    Connection connection(port);
    connection.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\n\r\n");
    std::vector<StreamEvent> events;
    std::string raw;
    std::size_t parsed = 0;
    const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    static const std::regex eventPattern("event: ([a-z]+)\ndata: ([^\n]*)\n\n");
    while (std::chrono::steady_clock::now() < deadline) {
        if (!connection.receive(raw, 1s)) continue;
        // Chunk framing lines never match the pattern, so searching the raw
        // text is enough.
        std::smatch match;
        std::string rest = raw.substr(parsed);
        while (std::regex_search(rest, match, eventPattern)) {
            events.push_back({match[1].str(), match[2].str()});
            parsed += static_cast<std::size_t>(match.position(0) + match.length(0));
            rest = raw.substr(parsed);
            if (events.back().type == last && events.back().data.find(lastMark) != std::string::npos)
                return events;
        }
    }
    ADD_FAILURE() << "no '" << last << "' event with " << lastMark << " in time";
    return events;
}

// Stand-in programs write their results as the real ones do (see
// testsupport::standInPrelude).

// Holds its run open until the test creates the file "release" in the
// working directory, counting its starts in "starts.log".
constexpr const char* kHeldProgram = R"(
echo started >> starts.log
while [ ! -e release ]; do sleep 0.02; done
result ContoursL4.bmp pass4; result ContoursL3.bmp pass3
result ContoursL2.bmp pass2; result ContoursL1.bmp pass1
)";

// Announces its first result at once and holds the rest until "release"
// appears.
constexpr const char* kFirstThenHeldProgram = R"(
rm -f src
result ContoursL4.bmp pass4
while [ ! -e release ]; do sleep 0.02; done
result ContoursL3.bmp pass3; result ContoursL2.bmp pass2; result ContoursL1.bmp pass1
)";

class ViewServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        workdir_ = root_.path() / "work";
        fs::create_directory(workdir_);
        writeFile(root_.path() / "secret.txt", "SECRET-OUTSIDE");
        writeFile(workdir_ / "notes.txt", "SECRET-INSIDE");
    }

    void TearDown() override { stopServers(); }

    // Starts a server on `workdir_` whose programs are the real ones, or all
    // the stand-in `script` when one is given; uploads are checked by
    // `checker`, the real checker unless a test gives another.
    int startServer(const char* script = nullptr, std::size_t maxUploadBytes = 1 << 20,
                    contour::viewer::UploadChecker checker = realChecker()) {
        std::string error;
        auto lock = contour::launch::WorkdirLock::take(workdir_, error);
        if (!lock) {
            ADD_FAILURE() << error;
            return -1;
        }
        contour::viewer::ProgramFinder finder = [](const std::string& name) -> std::optional<fs::path> {
            if (name == "contour_levels") return fs::path(CONTOUR_LEVELS_BIN);
            if (name == "contour_patterns") return fs::path(CONTOUR_PATTERNS_BIN);
            return std::nullopt;
        };
        if (script != nullptr) {
            const fs::path program = root_.path() / "stand_in_program";
            const fs::path bmp = root_.path() / "stand_in_result.bmp";
            writeImage(bmp, randomImage(6, 5, CV_8UC3, 9));
            writeFile(program,
                      standInPrelude("Result Contour detection 4 Levels Without Masque", bmp) + script);
            fs::permissions(program, fs::perms::owner_all);
            finder = [program](const std::string&) { return std::optional<fs::path>(program); };
        }
        auto& server = servers_.emplace_back(std::make_unique<contour::viewer::ViewServer>(contour::viewer::ViewOptions{
            std::move(*lock), maxUploadBytes, finder, std::move(checker), limits_}));
        const int port = server->bind(0);
        EXPECT_GT(port, 0);
        threads_.emplace_back([running = server.get()] { running->serve(); });
        return port;
    }

    static contour::viewer::UploadChecker realChecker() {
        contour::viewer::UploadChecker checker;
        checker.program = CONTOUR_VIEW_BIN;
        return checker;
    }

    // A checker made of the shell `script`, run as the real one would be.
    contour::viewer::UploadChecker standInChecker(const std::string& script, rlim_t cpuSeconds = 30) {
        const fs::path program = root_.path() / "stand_in_checker";
        writeFile(program, "#!/bin/sh\n" + script);
        fs::permissions(program, fs::perms::owner_all);
        contour::viewer::UploadChecker checker;
        checker.program = program;
        checker.cpuSeconds = cpuSeconds;
        return checker;
    }

    // Whether an upload's file was left in the working directory.
    bool uploadFileLeft() const {
        for (const auto& entry : fs::directory_iterator(workdir_))
            if (entry.path().filename().string().starts_with(contour::viewer::kUploadFilePrefix)) return true;
        return false;
    }

    void stopServers() {
        for (auto& server : servers_) server->stop();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
        servers_.clear();
    }

    void upload(int port, const cv::Mat& image) {
        ASSERT_EQ(request(port, "POST", "/api/query", pngBytes(image)).status, 200);
    }

    // Runs a real program to its end and returns its events.
    std::vector<StreamEvent> runToEnd(int port, const std::string& key, int run) {
        EXPECT_EQ(request(port, "POST", "/api/run/" + key).status, 202);
        return followEventsUntil(port, "done", "\"run\":" + std::to_string(run) + ",");
    }

    TempDir root_;
    fs::path workdir_;
    contour::viewer::ConnectionLimits limits_;  // of the servers started next
    std::vector<std::unique_ptr<contour::viewer::ViewServer>> servers_;
    std::vector<std::thread> threads_;
};

TEST_F(ViewServerTest, RequestsReachOnlyThePageAndTheCurrentRunsResults) {
    const int port = startServer();
    upload(port, randomImage(21, 33, CV_8UC3, 7));
    runToEnd(port, "levels", 1);

    // The routes exist, so that the refusals below mean something.
    EXPECT_EQ(request(port, "GET", "/").status, 200);
    EXPECT_EQ(request(port, "GET", "/app.js").status, 200);
    EXPECT_EQ(request(port, "GET", "/api/run/1/result/0").body.substr(0, 2), "BM");

    const std::vector<std::string> attempts = {
        "/../secret.txt",
        "/..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/%252e%252e%252fsecret.txt",
        "/notes.txt",
        "/work/notes.txt",
        "//etc/passwd",
        "/etc/passwd",
        "/%2fetc%2fpasswd",
        "/src",
        "/contour-view-query.png",
        "/Result%20Contour%20detection%204%20Levels%20Without%20Masque/ContoursL1.bmp",
        "/api/query/../notes.txt",
        "/api/query%2f..%2fnotes.txt",
        "/api/run/1/result/0/../../../notes.txt",
        "/api/run/1/result/..%2f..%2fnotes.txt",
        "/api/run/1/result/%2e%2e%2fnotes.txt",
        "/api/run/1/result/0%2f..%2f..%2fnotes.txt",
        "/api/run/1/result/0%00.txt",
        "/api/run/1/result/-1",
        "/api/run/1/result/4",
        "/api/run/2/result/0",
        "/api/run/0/result/0",
        "/api/run/1/result/99999999999999999999",
        "/api/run/levels/../../notes.txt",
    };
    for (const std::string& target : attempts) {
        SCOPED_TRACE(target);
        const Reply reply = request(port, "GET", target);
        EXPECT_GE(reply.status, 400);
        EXPECT_LT(reply.status, 500);
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
        EXPECT_EQ(reply.body.find("root:"), std::string::npos);
        EXPECT_NE(reply.body.substr(0, 2), "BM");
    }
}

TEST_F(ViewServerTest, UploadsAreLimitedInSizeAndMustDecodeAsImages) {
    const std::size_t limit = 64 * 1024;
    const int port = startServer(nullptr, limit);
    const cv::Mat image = randomImage(13, 29, CV_8UC3, 3);
    const std::string png = pngBytes(image);
    const std::string oversized = bmpBytes(randomImage(200, 200, CV_8UC3, 4));
    ASSERT_GT(oversized.size(), limit);

    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    const std::vector<Case> refused = {
        {"over the size limit, though a valid image", oversized, 413},
        {"plain text", "these are not pixels\n", 415},
        {"a PNG cut in half", png.substr(0, png.size() / 2), 415},
        {"empty", "", 415},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const Reply reply = request(port, "POST", "/api/query", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.body.find("\"error\""), std::string::npos);
        EXPECT_FALSE(fs::exists(workdir_ / contour::viewer::kQueryFileName));
    }
    EXPECT_EQ(request(port, "POST", "/api/run/levels").status, 400) << "a run without a query";

    const Reply accepted = request(port, "POST", "/api/query", png);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_NE(accepted.body.find("\"width\":29,\"height\":13"), std::string::npos) << accepted.body;
    EXPECT_TRUE(sameImage(readImage(workdir_ / contour::viewer::kQueryFileName), image));
    EXPECT_TRUE(sameImage(decode(request(port, "GET", "/api/query?v=1").body), image));
}

TEST_F(ViewServerTest, OneRunAtATimePerWorkingDirectory) {
    const int port = startServer(kHeldProgram);
    upload(port, randomImage(8, 8, CV_8UC3, 1));
    writeFile(workdir_ / "pass4", "");  // left by an earlier run

    ASSERT_EQ(request(port, "POST", "/api/run/levels").status, 202);
    EXPECT_FALSE(fs::exists(workdir_ / "pass4")) << "a stale marker would announce a result early";
    EXPECT_EQ(request(port, "GET", "/api/run/1/result/0").status, 404);

    struct Case {
        const char* name;
        int port;
        std::string method;
        std::string target;
        std::string body;
    };
    const std::vector<Case> refused = {
        {"the same program again", port, "POST", "/api/run/levels", ""},
        {"the other program", port, "POST", "/api/run/patterns", ""},
        {"a new image", port, "POST", "/api/query", pngBytes(randomImage(8, 8, CV_8UC3, 2))},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const Reply reply = request(c.port, c.method, c.target, c.body);
        EXPECT_EQ(reply.status, 409);
        EXPECT_NE(reply.body.find("\"error\""), std::string::npos);
    }

    writeFile(workdir_ / "release", "");
    followEventsUntil(port, "done", "\"run\":1,");
    EXPECT_EQ(readFile(workdir_ / "starts.log"), "started\n") << "only the first request ran";
    EXPECT_FALSE(fs::exists(workdir_ / "src")) << "the run's own request file stays behind";

    EXPECT_EQ(request(port, "POST", "/api/run/levels").status, 202)
        << "the viewer can run again in its own directory once the run ended";
}

// What the viewer must never do to the user's files, whatever it runs: a
// waiting "src" is not overwritten, a marker-named file that holds data is
// neither deleted nor emptied, and the upload is never written through a link
// that stands under the query's name.
TEST_F(ViewServerTest, UserFilesInTheWayAreLeftAlone) {
    const int port = startServer(kHeldProgram);
    const fs::path outside = root_.path() / "outside.txt";
    writeFile(outside, "the user's own file");
    fs::create_symlink(outside, workdir_ / contour::viewer::kQueryFileName);
    fs::create_symlink(outside, workdir_ / (std::string(contour::viewer::kQueryFileName) + ".part"));
    upload(port, randomImage(8, 8, CV_8UC3, 1));
    EXPECT_EQ(readFile(outside), "the user's own file");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(workdir_ / contour::viewer::kQueryFileName)));

    writeFile(workdir_ / "pass3", "my notes");
    const Reply refused = request(port, "POST", "/api/run/levels");
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("pass3"), std::string::npos) << refused.body;
    EXPECT_EQ(readFile(workdir_ / "pass3"), "my notes");
    EXPECT_FALSE(fs::exists(workdir_ / "src"));
    EXPECT_FALSE(fs::exists(workdir_ / "starts.log"));
}

TEST_F(ViewServerTest, AWaitingRequestFileIsNotOverwritten) {
    const int port = startServer(kHeldProgram);
    upload(port, randomImage(8, 8, CV_8UC3, 1));
    writeFile(workdir_ / "src", "someone-elses-image.png\n");
    EXPECT_EQ(request(port, "POST", "/api/run/levels").status, 409);
    EXPECT_EQ(readFile(workdir_ / "src"), "someone-elses-image.png\n");
    EXPECT_FALSE(fs::exists(workdir_ / "starts.log"));
}

TEST_F(ViewServerTest, EventsAnnounceEachResultOfARealRunInMarkerOrder) {
    const int port = startServer();
    const cv::Mat image = randomImage(21, 33, CV_8UC3, 11);
    upload(port, image);
    writeFile(workdir_ / "pass9", "");  // the user's files stay as they are

    const auto events = runToEnd(port, "levels", 1);
    std::vector<std::string> announced;
    for (const StreamEvent& event : events)
        if (event.type == "result") announced.push_back(event.data);
    const std::vector<std::string> files = {"ContoursL4.bmp", "ContoursL3.bmp", "ContoursL2.bmp",
                                            "ContoursL1.bmp"};
    ASSERT_EQ(announced.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_NE(announced[i].find("\"index\":" + std::to_string(i) + ",\"file\":\"" + files[i] +
                                    "\",\"written\":true"),
                  std::string::npos)
            << announced[i];
        const cv::Mat served = decode(request(port, "GET", "/api/run/1/result/" + std::to_string(i)).body);
        EXPECT_EQ(served.size(), image.size());
        const cv::Mat written =
            readImage(workdir_ / "Result Contour detection 4 Levels Without Masque" / files[i]);
        EXPECT_TRUE(sameImage(served, written));
        // An image this small fits the card: its preview is the result itself.
        const Reply preview = request(port, "GET", "/api/run/1/preview/" + std::to_string(i));
        EXPECT_NE(preview.headers.find("image/png"), std::string::npos);
        EXPECT_TRUE(sameImage(decode(preview.body), written));
    }
    EXPECT_NE(events.back().data.find("\"status\":0"), std::string::npos) << events.back().data;
    EXPECT_TRUE(sameImage(decode(request(port, "GET", "/api/query/preview?size=large").body), image));
    EXPECT_EQ(request(port, "GET", "/api/run/1/preview/0?size=huge").status, 400);
    EXPECT_EQ(request(port, "GET", "/api/run/2/preview/0").status, 404);
    EXPECT_TRUE(fs::exists(workdir_ / "pass9"));
    EXPECT_EQ(readFile(workdir_ / "notes.txt"), "SECRET-INSIDE");
}

// A result is announced when its marker appears, while the program still runs.
TEST_F(ViewServerTest, AResultIsAnnouncedBeforeTheRunEnds) {
    const int port = startServer(kFirstThenHeldProgram);
    upload(port, randomImage(8, 8, CV_8UC3, 1));
    ASSERT_EQ(request(port, "POST", "/api/run/levels").status, 202);

    const auto early = followEventsUntil(port, "result", "\"index\":0,");
    for (const StreamEvent& event : early) EXPECT_NE(event.type, "done");
    EXPECT_EQ(request(port, "POST", "/api/run/levels").status, 409) << "the run is still going";

    writeFile(workdir_ / "release", "");
    const auto all = followEventsUntil(port, "done", "\"run\":1,");
    EXPECT_NE(all.back().data.find("\"ready\":4"), std::string::npos) << all.back().data;
}

TEST_F(ViewServerTest, AFailedSaveEndsTheRunWithTheProgramsMessage) {
    const int port = startServer();
    upload(port, randomImage(9, 14, CV_8UC3, 5));
    // A directory in the way of ContoursL2.bmp: the viewer leaves it, the save fails.
    const fs::path blocker = workdir_ / "Result Contour detection 4 Levels Without Masque" / "ContoursL2.bmp";
    fs::create_directories(blocker);

    const auto events = runToEnd(port, "levels", 1);
    EXPECT_TRUE(fs::is_directory(blocker));
    bool reportedUnwritten = false;
    for (const StreamEvent& event : events)
        reportedUnwritten |= event.type == "result" &&
                             event.data.find("\"file\":\"ContoursL2.bmp\",\"written\":false") !=
                                 std::string::npos;
    EXPECT_TRUE(reportedUnwritten);
    const std::string& done = events.back().data;
    EXPECT_NE(done.find("\"status\":1"), std::string::npos) << done;
    EXPECT_NE(done.find("\"ending\":\"failed\",\"signal\":0"), std::string::npos) << done;
    EXPECT_NE(done.find("cannot write result image"), std::string::npos) << done;
    EXPECT_EQ(request(port, "GET", "/api/run/1/result/2").status, 404)
        << "a result that was not written is not served";
}

TEST_F(ViewServerTest, RequestsFromOtherHostsAndSitesAreRefused) {
    const int port = startServer(kHeldProgram);
    const std::string self = "http://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        std::string method;
        std::string headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"another site's page starting a run", "POST", "Origin: http://evil.example\r\n", 403},
        {"another site's page uploading", "POST", "Origin: null\r\n", 403},
        {"the viewer's own page", "POST", "Origin: " + self + "\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request(port, c.method, "/api/run/levels", "", c.headers).status, c.status);
    }

    // A name that resolves to 127.0.0.1 in someone's DNS is not this server.
    Connection connection(port);
    connection.send("GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                    "\r\nConnection: close\r\n\r\n");
    std::string raw;
    while (connection.receive(raw, 30s)) {
    }
    EXPECT_EQ(parseReply(raw).status, 403);
}

// A port in use is refused, never shared with the viewer already there.
TEST_F(ViewServerTest, APortInUseIsNotShared) {
    const int port = startServer();
    const fs::path otherDir = root_.path() / "other";
    fs::create_directory(otherDir);
    std::string error;
    auto otherLock = contour::launch::WorkdirLock::take(otherDir, error);
    ASSERT_TRUE(otherLock) << error;
    contour::viewer::ViewServer second({std::move(*otherLock), 1 << 20,
                               [](const std::string&) { return std::optional<fs::path>(); },
                               realChecker()});
    EXPECT_EQ(second.bind(port), -1);
}

// Every socket listening on the server's port is bound to 127.0.0.1 (the
// kernel's tables list local addresses in hex, 0100007F being 127.0.0.1).
TEST_F(ViewServerTest, ListensOnLoopbackOnly) {
    const int port = startServer();
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    int listening = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state != "0A" || local.substr(local.find(':') + 1) != portHex) continue;
            ++listening;
            EXPECT_EQ(local, std::string("0100007F:") + portHex) << table;
        }
    }
    EXPECT_EQ(listening, 1);
}

// The uploads that once got past the checks or stalled the server: each is
// refused with its reason, nothing is stored, and the server answers the
// next request.
TEST_F(ViewServerTest, HostileUploadsAreRefusedAndTheServerAnswersOn) {
    const int port = startServer();
    const cv::Mat image = randomImage(16, 16, CV_8UC3, 4);
    const std::string repeatedScans = hostile::jpegWithScans(image, 2000);
    ASSERT_EQ(hostile::countScans(repeatedScans), 2000);
    struct Case {
        const char* name;
        std::string body;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a progressive JPEG whose last scan is repeated", repeatedScans, "scans"},
        {"a TIFF repeating its size tags, the first ones huge",
         hostile::tiffWithRepeatedSizeTags(60000, 60000), "too many pixels"},
        {"a PNG declaring the largest size a header can hold",
         hostile::pngDeclaring(image, 0xFFFFFFFF, 0xFFFFFFFF), "too many pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = request(port, "POST", "/api/query", c.body);
        EXPECT_EQ(reply.status, 415);
        EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
        EXPECT_FALSE(fs::exists(workdir_ / contour::viewer::kQueryFileName));
        EXPECT_FALSE(uploadFileLeft());
        EXPECT_EQ(request(port, "GET", "/").status, 200);
    }
}

// What the programs read the viewer must take too, whatever the body type:
// a tiled TIFF (decoded from the file, as the programs decode it), a JPEG
// sent as curl --data-binary sends it (form-encoded), with no type at all,
// and as a browser form's file.
TEST_F(ViewServerTest, EveryImageTheProgramsReadIsAcceptedInAnyBodyType) {
    const int port = startServer();
    const cv::Mat grey = randomImage(16, 16, CV_8UC1, 8);
    cv::Mat tiledExpected;
    cv::cvtColor(grey, tiledExpected, cv::COLOR_GRAY2BGR);
    const cv::Mat photo = randomImage(90, 90, CV_8UC3, 5);
    std::vector<uchar> jpegBytes;
    codecs::encodeImage(".jpg", photo, jpegBytes, {cv::IMWRITE_JPEG_QUALITY, 95});
    const std::string jpeg(jpegBytes.begin(), jpegBytes.end());
    ASSERT_GT(jpeg.size(), 8192u) << "larger than the HTTP library's own cap on form bodies";
    const cv::Mat jpegExpected = decode(jpeg);
    const std::string boundary = "----contour-test-boundary";
    const std::string multipart = "--" + boundary +
                                  "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
                                  "--" + boundary +
                                  "\r\nContent-Disposition: form-data; name=\"image\"; "
                                  "filename=\"photo.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
                                  jpeg + "\r\n--" + boundary + "--\r\n";
    struct Case {
        const char* name;
        std::string body;
        std::string headers;
        cv::Mat expected;
    };
    const std::vector<Case> cases = {
        {"a tiled TIFF", hostile::tiledTiff(grey), "", tiledExpected},
        {"a JPEG sent form-encoded", jpeg,
         "Content-Type: application/x-www-form-urlencoded\r\n", jpegExpected},
        {"a JPEG with no content type", jpeg, "Accept: */*\r\n", jpegExpected},
        {"a JPEG as a form's file", multipart,
         "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", jpegExpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = request(port, "POST", "/api/query", c.body, c.headers);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(sameImage(readImage(workdir_ / contour::viewer::kQueryFileName), c.expected));
        fs::remove(workdir_ / contour::viewer::kQueryFileName);
    }
    const Reply tooLarge = request(port, "POST", "/api/query", std::string(2 << 20, 'x'),
                                   "Content-Type: application/x-www-form-urlencoded\r\n");
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_NE(tooLarge.body.find("too large"), std::string::npos) << tooLarge.body;
}

// While one upload is being checked, however long that takes, the page and
// its requests are served, a second upload is told the viewer is busy, and
// a shutdown kills the check instead of waiting for it.
TEST_F(ViewServerTest, ALongCheckStallsNothingAndEndsWithTheServer) {
    const int port = startServer(nullptr, 1 << 20, standInChecker("echo $$ > checker.pid\nexec sleep 600\n"));
    Reply first;
    std::thread uploader([&] { first = request(port, "POST", "/api/query", "image bytes"); });
    const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    while (readFile(workdir_ / "checker.pid").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::string pidText = readFile(workdir_ / "checker.pid");
    ASSERT_FALSE(pidText.empty()) << "the checker never started";
    const pid_t checker = std::stoi(pidText);

    EXPECT_TRUE(uploadFileLeft()) << "the upload waits for its check in a file of its own";
    EXPECT_EQ(request(port, "GET", "/").status, 200);
    EXPECT_EQ(request(port, "GET", "/api/query").status, 404);
    const Reply second = request(port, "POST", "/api/query", "other bytes");
    EXPECT_EQ(second.status, 409);
    EXPECT_NE(second.body.find("busy"), std::string::npos) << second.body;

    stopServers();
    uploader.join();
    EXPECT_NE(first.status, 200);
    EXPECT_EQ(::kill(checker, 0), -1) << "the checker outlived the server";
    EXPECT_FALSE(uploadFileLeft());
}

// A check that computes without end is stopped by its processor limit.
TEST_F(ViewServerTest, ACheckThatSpinsIsStoppedByItsProcessorLimit) {
    const int port = startServer(nullptr, 1 << 20, standInChecker("while :; do :; done\n", 1));
    const Reply reply = request(port, "POST", "/api/query", "image bytes");
    EXPECT_EQ(reply.status, 415);
    EXPECT_NE(reply.body.find("too long"), std::string::npos) << reply.body;
    EXPECT_EQ(request(port, "POST", "/api/query", pngBytes(randomImage(5, 5, CV_8UC3, 1))).status,
              415)
        << "the next check runs again (and spins again)";
}

// Open event streams are capped below the server's workers: beyond the cap
// a page is told why (503), and the page, the query and uploads are served
// while the streams stay open; a closed stream frees its place.
TEST_F(ViewServerTest, EventStreamsAreCappedSoOtherRequestsAreServed) {
    const int port = startServer();
    std::vector<std::unique_ptr<Connection>> streams;
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
        auto& stream = streams.emplace_back(std::make_unique<Connection>(port));
        stream->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && stream->receive(head, 30s)) {
        }
        if (parseReply(head).status == 503) {
            ++refused;
            EXPECT_NE(head.find("Retry-After"), std::string::npos);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 30);
    EXPECT_EQ(request(port, "GET", "/").status, 200);
    upload(port, randomImage(8, 8, CV_8UC3, 3));
    EXPECT_EQ(request(port, "GET", "/api/query").status, 200);

    streams.clear();
    // The server notices a closed stream at its next write (a keep-alive at
    // the latest), so a new stream may wait for a place.
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        Connection stream(port);
        stream.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
        head.clear();
        while (head.find("\r\n\r\n") == std::string::npos && stream.receive(head, 30s)) {
        }
        if (parseReply(head).status == 200) break;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(parseReply(head).status, 200);
}

// A run stopped from the page ends as an interrupted one, its unwritten
// results reported, and the viewer can run again.
TEST_F(ViewServerTest, ARunStoppedFromThePageEndsInterrupted) {
    const int port = startServer(kFirstThenHeldProgram);
    upload(port, randomImage(8, 8, CV_8UC3, 1));
    EXPECT_EQ(request(port, "POST", "/api/run/stop").status, 409) << "nothing runs yet";
    ASSERT_EQ(request(port, "POST", "/api/run/levels").status, 202);
    followEventsUntil(port, "result", "\"index\":0,");

    EXPECT_EQ(request(port, "POST", "/api/run/stop").status, 202);
    const auto events = followEventsUntil(port, "done", "\"run\":1,");
    EXPECT_NE(events.back().data.find("\"interrupted\":true"), std::string::npos) << events.back().data;
    EXPECT_NE(events.back().data.find("\"ready\":1"), std::string::npos) << events.back().data;
    EXPECT_NE(events.back().data.find("stopped"), std::string::npos) << events.back().data;
    EXPECT_NE(events.back().data.find("\"ending\":\"stopped\",\"signal\":0"), std::string::npos)
        << events.back().data;
    EXPECT_EQ(request(port, "POST", "/api/run/stop").status, 409) << "the run has ended";
    EXPECT_EQ(request(port, "POST", "/api/run/levels").status, 202);
}

// A program that dies of a signal it was not sent by the viewer is told
// apart from one that fails: the page words it as a crash with its signal.
TEST_F(ViewServerTest, AProgramKilledBySignalEndsCrashedWithTheSignal) {
    const int port = startServer("result ContoursL4.bmp pass4\nkill -9 $$\n");
    upload(port, randomImage(8, 8, CV_8UC3, 1));
    ASSERT_EQ(request(port, "POST", "/api/run/levels").status, 202);
    const auto events = followEventsUntil(port, "done", "\"run\":1,");
    const std::string& done = events.back().data;
    EXPECT_NE(done.find("\"status\":137"), std::string::npos) << done;
    EXPECT_NE(done.find("\"interrupted\":false,\"ending\":\"crashed\",\"signal\":9"), std::string::npos)
        << done;
    EXPECT_NE(done.find("\"ready\":1"), std::string::npos) << done;
}

// A viewer started on a directory where an earlier run left its query and
// results shows them, marked as earlier, with their previews.
TEST_F(ViewServerTest, AnEarlierRunsQueryAndResultsAreShownAtStart) {
    const cv::Mat image = randomImage(12, 17, CV_8UC3, 6);
    {
        const int port = startServer();
        upload(port, image);
        runToEnd(port, "levels", 1);
        stopServers();
    }
    const fs::path folder = workdir_ / "Result Contour detection 4 Levels Without Masque";
    fs::remove(folder / "ContoursL3.bmp");  // the user deleted one

    const int port = startServer();
    const auto events = followEventsUntil(port, "done", "\"run\":1,");
    std::vector<std::string> shown;
    int queries = 0;
    for (const StreamEvent& event : events) {
        if (event.type == "query") {
            ++queries;
            EXPECT_NE(event.data.find("\"width\":17,\"height\":12"), std::string::npos) << event.data;
        } else if (event.type == "run") {
            EXPECT_NE(event.data.find("\"earlier\":true"), std::string::npos) << event.data;
        } else if (event.type == "result") {
            shown.push_back(event.data);
        }
    }
    EXPECT_EQ(queries, 1);
    ASSERT_EQ(shown.size(), 3u) << "ContoursL3.bmp is gone";
    EXPECT_NE(shown[1].find("ContoursL2.bmp"), std::string::npos);
    EXPECT_TRUE(sameImage(decode(request(port, "GET", "/api/run/1/preview/2").body),
                          readImage(folder / "ContoursL2.bmp")));
    EXPECT_EQ(request(port, "GET", "/api/run/1/preview/1").status, 404);
    EXPECT_TRUE(sameImage(decode(request(port, "GET", "/api/query").body), image));
    EXPECT_EQ(request(port, "POST", "/api/run/levels").status, 202) << "and runs go on from there";
    followEventsUntil(port, "done", "\"run\":2,");
}

// Results belong to the photograph they were found on: another upload takes
// them off the page and out of reach, and the page names the photograph by
// the name it had, also at the next start.
TEST_F(ViewServerTest, ANewPhotographTakesThePreviousResultsAwayAndIsNamed) {
    {
        const int port = startServer();
        const Reply first = request(port, "POST", "/api/query?name=%2Ftmp%2Fbeach%0A.png",
                                    pngBytes(randomImage(9, 11, CV_8UC3, 2)));
        ASSERT_EQ(first.status, 200);
        EXPECT_NE(first.body.find("\"name\":\"beach.png\""), std::string::npos) << first.body;
        runToEnd(port, "levels", 1);
        ASSERT_EQ(request(port, "GET", "/api/run/1/preview/0").status, 200);

        const Reply second = request(port, "POST", "/api/query?name=Caf%C3%A9.jpg",
                                     pngBytes(randomImage(10, 12, CV_8UC3, 3)));
        ASSERT_EQ(second.status, 200);
        EXPECT_NE(second.body.find("\"name\":\"Café.jpg\""), std::string::npos) << second.body;
        EXPECT_EQ(request(port, "GET", "/api/run/1/preview/0").status, 404);
        EXPECT_EQ(request(port, "GET", "/api/run/1/result/0").status, 404);
        // A page that connects now is told of the photograph, not of the run.
        const auto events = followEventsUntil(port, "query", "Café.jpg");
        for (const StreamEvent& event : events) EXPECT_NE(event.type, "run") << event.data;
        // The next run is numbered on.
        runToEnd(port, "levels", 2);
        EXPECT_EQ(request(port, "GET", "/api/run/2/preview/0").status, 200);
        stopServers();
    }
    const int port = startServer();
    const auto events = followEventsUntil(port, "query", "\"name\":\"Café.jpg\"");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(readFile(workdir_ / "contour-view-query.name"), "Café.jpg");
}

// At start, the results both programs left are shown, the one written last as
// the latest run, each named by its image when a done record proves it: the
// viewer's own record of a completed run names the upload, a `contour` run's
// names its image, and a record of the earlier form, which proved nothing,
// names none.
TEST_F(ViewServerTest, EarlierResultsOfBothProgramsAreShownEachNamedByItsImage) {
    {
        const int port = startServer();
        ASSERT_EQ(request(port, "POST", "/api/query?name=dune.png", pngBytes(randomImage(9, 10, CV_8UC3, 4))).status,
                  200);
        runToEnd(port, "patterns", 1);
        runToEnd(port, "levels", 2);
        stopServers();
    }
    const auto runsAtStart = [&] {
        const int port = startServer();
        std::vector<std::string> runs;
        for (const StreamEvent& event : followEventsUntil(port, "done", "\"run\":2,"))
            if (event.type == "run") runs.push_back(event.data);
        return std::pair{port, runs};
    };
    auto [port, runs] = runsAtStart();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].find("\"run\":1,\"program\":\"contour_patterns\""), std::string::npos) << runs[0];
    EXPECT_NE(runs[0].find("\"earlier\":true,\"image\":\"dune.png\""), std::string::npos) << runs[0];
    EXPECT_NE(runs[1].find("\"run\":2,\"program\":\"contour_levels\""), std::string::npos) << runs[1];
    EXPECT_NE(runs[1].find("\"image\":\"dune.png\""), std::string::npos) << runs[1];
    EXPECT_EQ(request(port, "GET", "/api/run/1/preview/13").status, 200);
    EXPECT_EQ(request(port, "GET", "/api/run/2/result/3").body.substr(0, 2), "BM");
    EXPECT_EQ(request(port, "GET", "/api/run/3/result/0").status, 404);
    stopServers();

    // The same results recorded by a `contour` run of contour_patterns on
    // another image; and a record of the earlier form for contour_levels.
    const fs::path coast = root_.path() / "coast.jpg";
    writeFile(coast, "the coast's bytes");
    const contour::launch::DoneRecord patterns{&protocol::patternsProgram(), workdir_, coast,
                                               contour::launch::ResultFormat::Bmp, {}, {}, {}};
    ASSERT_TRUE(contour::launch::writeDoneManifest(patterns, *contour::launch::identifyImage(coast)));
    writeFile(workdir_ / "contour-levels.done", "contour done 1\nprogram levels\nimage /photos/old.jpg\n");
    std::tie(port, runs) = runsAtStart();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].find("\"image\":\"coast.jpg\""), std::string::npos) << runs[0];
    EXPECT_NE(runs[1].find("\"image\":\"\""), std::string::npos) << runs[1];

    // A run takes their place.
    runToEnd(port, "levels", 3);
    EXPECT_EQ(request(port, "GET", "/api/run/1/preview/0").status, 404);
    EXPECT_EQ(request(port, "GET", "/api/run/3/preview/0").status, 200);
}

// What happened in the directory after a run of contour_levels by the viewer
// on an upload named "dune.png", and the name its results get at the next
// start: the upload's, only while the done record proves itself.
struct NamingCase {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& workdir)> change;
    const char* shownName;
};

void PrintTo(const NamingCase& naming, std::ostream* out) { *out << naming.name; }

class EarlierRunNaming : public ViewServerTest, public ::testing::WithParamInterface<NamingCase> {
protected:
    // The name the run of the results found at start carries.
    std::string nameShownAtStart() {
        const int port = startServer();
        static const std::regex image("\"earlier\":true,\"image\":\"([^\"]*)\"");
        for (const StreamEvent& event : followEventsUntil(port, "done", "\"run\":1,")) {
            std::smatch match;
            if (event.type == "run" && std::regex_search(event.data, match, image)) return match[1].str();
        }
        ADD_FAILURE() << "no earlier run at start";
        return "(none)";
    }
};

fs::path levelsResult(const fs::path& workdir, const char* file) {
    return workdir / protocol::levelsProgram().resultFolder / file;
}

// Sets a file's modification time, and so its change time, to another moment.
void touch(const fs::path& file) {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Writes `bytes` to a new file renamed over `file`, as every writer of
// results does.
void replaceFile(const fs::path& file, const std::string& bytes) {
    const fs::path fresh = file.string() + ".new";
    writeFile(fresh, bytes);
    fs::rename(fresh, file);
}

// Writes a `contour` run's done record of contour_levels on `image` for the
// results in `workdir` (those numbered in `only`, or all).
void recordContourRun(const fs::path& workdir, const fs::path& image, std::set<int> only = {}) {
    const contour::launch::DoneRecord record{&protocol::levelsProgram(), workdir, image,
                                             contour::launch::ResultFormat::Bmp, std::move(only), {}, {}};
    const auto source = contour::launch::identifyImage(image);
    ASSERT_TRUE(source);
    ASSERT_TRUE(contour::launch::writeDoneManifest(record, *source));
}

TEST_P(EarlierRunNaming, NamesTheResultsOnlyOnProof) {
    {
        const int port = startServer();
        ASSERT_EQ(request(port, "POST", "/api/query?name=dune.png", pngBytes(randomImage(9, 10, CV_8UC3, 4))).status,
                  200);
        runToEnd(port, "levels", 1);
        stopServers();
    }
    ASSERT_TRUE(fs::is_regular_file(workdir_ / "contour-levels.done")) << "the completed run left its record";
    GetParam().change(root_.path(), workdir_);
    EXPECT_EQ(nameShownAtStart(), GetParam().shownName);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EarlierRunNaming,
    ::testing::Values(
        NamingCase{"NothingChanged", [](const fs::path&, const fs::path&) {}, "dune.png"},
        // Touched or copied back: other times, the content is the same.
        NamingCase{"QueryTouched", [](const fs::path&, const fs::path& workdir) {
                       touch(workdir / "contour-view-query.png");
                   }, "dune.png"},
        // A program run by hand wrote a result again, renamed into place.
        NamingCase{"ResultRenamedIntoPlace", [](const fs::path&, const fs::path& workdir) {
                       const fs::path result = levelsResult(workdir, "ContoursL2.bmp");
                       replaceFile(result, readFile(result));
                   }, ""},
        // ... or over the same file: the same inode, another time.
        NamingCase{"ResultRewrittenInPlace", [](const fs::path&, const fs::path& workdir) {
                       const fs::path result = levelsResult(workdir, "ContoursL3.bmp");
                       writeFile(result, readFile(result));
                   }, ""},
        // A result removed: the record keeps one that is not shown.
        NamingCase{"ResultRemoved", [](const fs::path&, const fs::path& workdir) {
                       fs::remove(levelsResult(workdir, "ContoursL1.bmp"));
                   }, ""},
        // Another image stored as the query after the run.
        NamingCase{"QueryReplaced", [](const fs::path&, const fs::path& workdir) {
                       replaceFile(workdir / "contour-view-query.png", pngBytes(randomImage(9, 10, CV_8UC3, 5)));
                   }, ""},
        // A `contour` run's record names its image...
        NamingCase{"ContourRunsRecord", [](const fs::path& root, const fs::path& workdir) {
                       writeFile(root / "coast.jpg", "the coast's bytes");
                       recordContourRun(workdir, root / "coast.jpg");
                   }, "coast.jpg"},
        // A `contour --only 4` run's record names its image for that one
        // result...
        NamingCase{"ContourRunOfOneResult", [](const fs::path& root, const fs::path& workdir) {
                       for (const char* file : {"ContoursL3.bmp", "ContoursL2.bmp", "ContoursL1.bmp"})
                           fs::remove(levelsResult(workdir, file));
                       writeFile(root / "coast.jpg", "the coast's bytes");
                       recordContourRun(workdir, root / "coast.jpg", {4});
                   }, "coast.jpg"},
        // ... not for the others found beside it, of another run.
        NamingCase{"ContourRunOfOneResultAmongOthers", [](const fs::path& root, const fs::path& workdir) {
                       writeFile(root / "coast.jpg", "the coast's bytes");
                       recordContourRun(workdir, root / "coast.jpg", {4});
                   }, ""},
        // A `contour` run's record of an image that is gone since.
        NamingCase{"ContourRunsImageGone", [](const fs::path& root, const fs::path& workdir) {
                       writeFile(root / "coast.jpg", "the coast's bytes");
                       recordContourRun(workdir, root / "coast.jpg");
                       fs::remove(root / "coast.jpg");
                   }, ""},
        // A record whose hash is not the image's: the times differ, so the
        // content decides, and it says no.
        NamingCase{"RecordWithAnotherHash", [](const fs::path&, const fs::path& workdir) {
                       const fs::path record = workdir / "contour-levels.done";
                       std::string text = readFile(record);
                       static const std::regex hash("( [0-9a-f]{16})\n");
                       std::smatch match;
                       ASSERT_TRUE(std::regex_search(text, match, hash)) << text;
                       const auto at = static_cast<std::size_t>(match.position(1)) + 1;
                       text[at] = text[at] == '0' ? '1' : '0';
                       writeFile(record, text);
                       touch(workdir / "contour-view-query.png");
                   }, ""},
        // A record of a run of the other program under this one's name.
        NamingCase{"RecordOfAnotherProgram", [](const fs::path&, const fs::path& workdir) {
                       const fs::path record = workdir / "contour-levels.done";
                       std::string text = readFile(record);
                       text.replace(text.find("program levels"), 14, "program patterns");
                       writeFile(record, text);
                   }, ""}),
    [](const ::testing::TestParamInfo<NamingCase>& naming) { return std::string(naming.param.name); });

// Tiles of a result, of the photograph and of the overlay: the part of the
// image a request names, and for numbers out of range, negative, overflowing
// or not numbers at all, a refusal of the request (4xx), never a failure of
// the server or an allocation of their size.
TEST_F(ViewServerTest, TilesAreCutForTheirRegionAndHostileNumbersAreRefused) {
    const int port = startServer();
    const cv::Mat image = randomImage(300, 520, CV_8UC3, 8);
    upload(port, image);
    runToEnd(port, "levels", 1);
    // Enlarged views opened at once start the photograph's decode once; the
    // tiles wait for it or find it done.
    std::vector<std::thread> views;
    for (int i = 0; i < 6; ++i)
        views.emplace_back([port] {
            EXPECT_EQ(request(port, "GET", "/api/query/preview?v=1&size=large").status, 200);
            EXPECT_EQ(request(port, "GET", "/api/query/tile?v=1&z=0&x=0&y=0").status, 200);
        });
    for (std::thread& view : views) view.join();
    const Reply photoTile = request(port, "GET", "/api/query/tile?v=1&z=0&x=2&y=1");
    ASSERT_EQ(photoTile.status, 200) << photoTile.body;
    EXPECT_TRUE(sameImage(decode(photoTile.body), image(cv::Rect(512, 256, 8, 44))));
    EXPECT_NE(photoTile.headers.find("X-Image-Width: 520"), std::string::npos) << photoTile.headers;
    const cv::Mat level = readImage(workdir_ / "Result Contour detection 4 Levels Without Masque" / "ContoursL4.bmp");
    EXPECT_TRUE(sameImage(decode(request(port, "GET", "/api/run/1/tile/0?z=0&x=1&y=0").body),
                          level(cv::Rect(256, 0, 256, 256))));

    struct Case {
        const char* query;
        int status;
    };
    const std::vector<Case> cases = {
        {"z=0&x=0&y=0", 200},
        {"z=4&x=0&y=0", 200},
        {"z=12&x=0&y=0", 200},
        {"z=0&x=3&y=0", 404},
        {"z=0&x=0&y=2", 404},
        {"z=0&x=9999999&y=9999999", 404},
        {"z=12&x=9999999&y=9999999", 404},
        {"z=13&x=0&y=0", 400},
        {"z=-1&x=0&y=0", 400},
        {"z=0&x=-1&y=0", 400},
        {"z=0&x=0&y=-256", 400},
        {"z=0&x=99999999999999999999&y=0", 400},
        {"z=0&x=18446744073709551617&y=0", 400},
        {"z=4294967296&x=0&y=0", 400},
        {"z=0&x=1e9&y=0", 400},
        {"z=0&x=%2B1&y=0", 400},
        {"z=0&x=0", 400},
        {"z=0&x=0&y=0%00", 400},
        {"", 400},
    };
    for (const std::string base : {"/api/run/1/tile/0?", "/api/query/tile?v=1&", "/api/overlay/tile?v=1&level=2&"})
        for (const Case& c : cases) {
            SCOPED_TRACE(base + c.query);
            const Reply reply = request(port, "GET", base + c.query);
            EXPECT_EQ(reply.status, c.status) << reply.body;
            if (c.status != 200) {
                EXPECT_NE(reply.body.find("\"error\""), std::string::npos);
            }
        }
    EXPECT_EQ(request(port, "GET", "/api/run/1/tile/4?z=0&x=0&y=0").status, 404);
    EXPECT_EQ(request(port, "GET", "/api/run/2/tile/0?z=0&x=0&y=0").status, 404);
    EXPECT_EQ(request(port, "GET", "/api/query/tile?v=2&z=0&x=0&y=0").status, 404) << "not that image";
    EXPECT_EQ(request(port, "GET", "/api/query/tile?v=-1&z=0&x=0&y=0").status, 400);
    EXPECT_EQ(request(port, "GET", "/api/overlay/tile?v=1&level=9&z=0&x=0&y=0").status, 400);
}

// The sample the empty page offers is the repository's own.
TEST_F(ViewServerTest, TheSampleImageIsServed) {
    const int port = startServer();
    const Reply sample = request(port, "GET", "/sample.png");
    EXPECT_EQ(sample.status, 200);
    EXPECT_EQ(sample.body, readFile(fs::path(CONTOUR_SOURCE_DIR) / "samples" / "sample.png"));
}

// The overlay paints, over the photograph, exactly the contour pixels the
// library finds: of a vote level, or of the chosen pairs. The photograph's
// own pure red pixels stay as they are where no contour is.
TEST_F(ViewServerTest, TheOverlayDrawsTheLibrarysContoursOverThePhotograph) {
    const int port = startServer();
    cv::Mat image = randomImage(30, 41, CV_8UC3, 12);
    image(cv::Rect(5, 5, 6, 6)).setTo(cv::Scalar(0, 0, 255));  // a red patch of the photograph
    upload(port, image);

    const cv::Vec3b cyan(255, 255, 0);
    const auto expectOverlay = [&](const std::string& query, const cv::Mat& contours) {
        SCOPED_TRACE(query);
        const Reply reply = request(port, "GET", "/api/overlay?" + query + "&size=full");
        ASSERT_EQ(reply.status, 200) << reply.body;
        const cv::Mat overlay = decode(reply.body);
        ASSERT_EQ(overlay.size(), image.size());
        int painted = 0;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                const bool contour = contours.at<std::uint8_t>(y, x) != 0;
                painted += contour ? 1 : 0;
                ASSERT_EQ(overlay.at<cv::Vec3b>(y, x), contour ? cyan : image.at<cv::Vec3b>(y, x))
                    << y << "," << x;
            }
        EXPECT_GT(painted, 0) << "a random image has contours";
    };
    expectOverlay("level=2", contour::contourVotes(image) >= 2);
    expectOverlay("level=4", contour::contourVotes(image) >= 4);
    expectOverlay("pairs=4,8", contour::patternMask(image, 3) | contour::patternMask(image, 7));
    expectOverlay("pairs=10", contour::patternMask(image, 9));

    for (const char* wrong : {"", "level=0", "level=5", "pairs=15", "pairs=0", "pairs=1,,2",
                              "pairs=1,", "pairs=a", "level=1&pairs=2", "level=2&size=huge"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(request(port, "GET", std::string("/api/overlay?") + wrong).status, 400);
    }
}

// Only a PNG within the pixel cap is taken back as the query at start: the
// previews decode it in the server's own process.
TEST_F(ViewServerTest, AQueryFileThatIsNoPngWithinTheCapIsNotTakenAtStart) {
    std::vector<uchar> jpeg;
    codecs::encodeImage(".jpg", randomImage(8, 8, CV_8UC3, 2), jpeg);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a JPEG under the query's name", std::string(jpeg.begin(), jpeg.end())},
        {"a PNG declaring too many pixels",
         hostile::pngDeclaring(randomImage(4, 4, CV_8UC3, 3), 0xFFFFFFFF, 0xFFFFFFFF)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeFile(workdir_ / contour::viewer::kQueryFileName, bytes);
        const int port = startServer();
        EXPECT_EQ(request(port, "GET", "/api/query").status, 404);
        EXPECT_EQ(request(port, "GET", "/api/query/preview").status, 404);
        EXPECT_EQ(request(port, "POST", "/api/run/levels").status, 400);
        EXPECT_EQ(readFile(workdir_ / contour::viewer::kQueryFileName), bytes);
        stopServers();
    }
}

// Writes every result at once.
constexpr const char* kAllResultsProgram = R"(
rm -f src
result ContoursL4.bmp pass4; result ContoursL3.bmp pass3
result ContoursL2.bmp pass2; result ContoursL1.bmp pass1
)";

const char* const kLevelsFolder = "Result Contour detection 4 Levels Without Masque";

// Lets go of any reader blocked opening the FIFO `fifo` (there should be
// none), so that a failing test ends instead of leaving a worker stuck.
void releaseFifoReaders(const fs::path& fifo) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
}

struct PlantedResult {
    const char* name;
    std::function<void(const fs::path& result, const fs::path& root)> plant;
    const char* reason;
};

void PrintTo(const PlantedResult& planted, std::ostream* out) { *out << planted.name; }

class ViewServerPlantedResult : public ViewServerTest,
                                public ::testing::WithParamInterface<PlantedResult> {};

// Once a run wrote its results, what stands under a result's name may be
// replaced. Whatever it is, wherever the page reaches it, it is refused
// with its reason (409): never served, followed or waited on. The other
// results are served on, and a viewer started later does not list it.
TEST_P(ViewServerPlantedResult, IsRefusedWithItsReasonAndNotListed) {
    const int port = startServer(kAllResultsProgram);
    upload(port, randomImage(8, 8, CV_8UC3, 1));
    runToEnd(port, "levels", 1);
    const fs::path result = workdir_ / kLevelsFolder / "ContoursL4.bmp";
    fs::remove(result);
    GetParam().plant(result, root_.path());

    // The card preview was made from the program's own file when it was
    // written; these are read or made now.
    for (const char* target : {"/api/run/1/result/0", "/api/run/1/result/0?download",
                               "/api/run/1/preview/0?size=large", "/api/run/1/preview/0?size=full"}) {
        SCOPED_TRACE(target);
        const Reply reply = request(port, "GET", target);
        EXPECT_EQ(reply.status, 409);
        EXPECT_NE(reply.body.find(GetParam().reason), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find("ContoursL4.bmp"), std::string::npos) << reply.body;
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
    }
    releaseFifoReaders(result);
    EXPECT_EQ(request(port, "GET", "/").status, 200);
    EXPECT_EQ(request(port, "GET", "/api/run/1/result/1").body.substr(0, 2), "BM");

    stopServers();
    const int again = startServer();
    const auto events = followEventsUntil(again, "done", "\"run\":1,");
    EXPECT_NE(events.back().data.find("\"ready\":3"), std::string::npos) << events.back().data;
}

INSTANTIATE_TEST_SUITE_P(
    UnderAResultsName, ViewServerPlantedResult,
    ::testing::Values(
        PlantedResult{"a link to a file outside",
                      [](const fs::path& result, const fs::path& root) {
                          fs::create_symlink(root / "secret.txt", result);
                      },
                      "symbolic link"},
        PlantedResult{"a link to a whole BMP",
                      [](const fs::path& result, const fs::path& root) {
                          fs::create_symlink(root / "stand_in_result.bmp", result);
                      },
                      "symbolic link"},
        PlantedResult{"a FIFO",
                      [](const fs::path& result, const fs::path&) {
                          ASSERT_EQ(::mkfifo(result.c_str(), 0600), 0);
                      },
                      "FIFO"},
        PlantedResult{"54 bytes declaring 20000 x 20000",
                      [](const fs::path& result, const fs::path&) {
                          writeFile(result, hostile::bmpHeaderDeclaring(20000, 20000, 54));
                      },
                      "more than its 54 bytes hold"},
        PlantedResult{"54 bytes declaring (2^31-1) x (2^31-1)",
                      [](const fs::path& result, const fs::path&) {
                          writeFile(result, hostile::bmpHeaderDeclaring(INT32_MAX, INT32_MAX, 54));
                      },
                      "2147483647 x 2147483647 pixels"},
        PlantedResult{"an 8-bit palette BMP",
                      [](const fs::path& result, const fs::path&) {
                          writePaletteBmp(result, cv::Mat::zeros(4, 4, CV_8UC1), {{0, 0, 0}});
                      },
                      "24-bit"}));

// The stored query replaced after its upload: by a link (to a file outside,
// or to a PNG), a FIFO, or a PNG declaring more pixels than the viewer
// stores. Neither the query, nor its previews, nor the overlay read it.
TEST_F(ViewServerTest, AReplacedQueryIsRefusedWithItsReason) {
    const int port = startServer();
    upload(port, randomImage(8, 8, CV_8UC3, 1));
    const fs::path query = workdir_ / contour::viewer::kQueryFileName;
    const fs::path otherPng = root_.path() / "other.png";
    writeFile(otherPng, pngBytes(randomImage(8, 8, CV_8UC3, 2)));
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a link to a file outside",
         [&] { fs::create_symlink(root_.path() / "secret.txt", query); }, "symbolic link"},
        {"a link to a PNG", [&] { fs::create_symlink(otherPng, query); }, "symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(query.c_str(), 0600), 0); }, "FIFO"},
        {"a PNG declaring too many pixels",
         [&] {
             writeFile(query, hostile::pngDeclaring(randomImage(4, 4, CV_8UC3, 3), 0xFFFFFFFF,
                                                    0xFFFFFFFF));
         },
         "more than the viewer stores"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(query);
        c.plant();
        for (const char* target :
             {"/api/query", "/api/query/preview?size=full", "/api/overlay?level=1&size=full"}) {
            SCOPED_TRACE(target);
            const Reply reply = request(port, "GET", target);
            EXPECT_EQ(reply.status, 409);
            EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
            EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
        }
        releaseFifoReaders(query);
    }
    EXPECT_EQ(request(port, "GET", "/").status, 200);
}

std::string eventsRequest(int port) {
    return "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Idle connections hold no worker: with 64 of them open, every event stream
// the server takes (16) and 16 it refuses, the page still comes within the
// second the page needs (asserted with a wide margin, the time printed).
// Each refusal closes its connection.
TEST_F(ViewServerTest, IdleConnectionsAndEventStreamsLeaveThePageServed) {
    const int port = startServer();
    std::vector<std::unique_ptr<Connection>> connections;
    int refused = 0;
    for (int i = 0; i < 32; ++i) {
        auto& stream = connections.emplace_back(std::make_unique<Connection>(port));
        stream->send(eventsRequest(port));
        const std::string head = stream->readHead(30s);
        if (parseReply(head).status != 503) continue;
        ++refused;
        EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
        std::string rest;
        EXPECT_TRUE(stream->readToClose(rest, 30s)) << "the server keeps a refused stream open";
    }
    EXPECT_EQ(refused, 16);
    for (int i = 0; i < 64; ++i) connections.push_back(std::make_unique<Connection>(port));

    const auto start = std::chrono::steady_clock::now();
    const Reply page = request(port, "GET", "/");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(page.status, 200);
    EXPECT_LT(took, 5s) << "the page must come within a second; a loaded machine gets five";
    std::printf("[ measured ] GET / with 64 idle connections and 32 event streams open: %lld ms\n",
                static_cast<long long>(took.count()));
    RecordProperty("page_ms", static_cast<int>(took.count()));
}

// Beyond the cap of open connections, when every open one has a request
// being answered or waiting for a worker, a newcomer is told so at once
// (503, closed) instead of waiting unanswered; the waiting requests are
// answered once a worker is free. One worker, held by an upload whose check
// waits for the test.
TEST_F(ViewServerTest, AConnectionBeyondTheCapIsAnsweredAtOnce) {
    limits_ = {1, 0, 3};
    const int port = startServer(
        nullptr, 1 << 20,
        standInChecker(": > checking\nwhile [ ! -e release ]; do sleep 0.02; done\n"));
    Connection upload(port);
    const std::string body = "image bytes";
    upload.send("POST /api/query HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    while (!fs::exists(workdir_ / "checking") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(workdir_ / "checking")) << "the check never started";

    const std::string page =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    Connection first(port), second(port);
    first.send(page);
    second.send(page);
    Connection beyond(port);
    std::string refusal;
    EXPECT_TRUE(beyond.readToClose(refusal, 30s)) << refusal;
    const Reply refused = parseReply(refusal);
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.headers.find("Connection: close"), std::string::npos) << refused.headers;
    EXPECT_NE(refused.headers.find("Retry-After"), std::string::npos) << refused.headers;
    EXPECT_NE(refused.body.find("\"error\""), std::string::npos) << refused.body;

    writeFile(workdir_ / "release", "");
    for (Connection* waiting : {&first, &second}) {
        std::string raw;
        EXPECT_TRUE(waiting->readToClose(raw, 30s));
        EXPECT_EQ(parseReply(raw).status, 200);
    }
}

// At the cap, the connection that has waited longest without a request is
// closed to make room: idle connections cannot keep the page out.
TEST_F(ViewServerTest, AnIdleConnectionMakesRoomForANewOne) {
    limits_ = {1, 0, 3};
    const int port = startServer();
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Connection>(port));
    EXPECT_EQ(request(port, "GET", "/").status, 200);
    std::string nothing;
    EXPECT_TRUE(idle.front()->readToClose(nothing, 30s));
    EXPECT_TRUE(nothing.empty()) << "an idle connection is closed without an answer";
}

}  // namespace
