// The server's side of the upload check: start the checker, wait for it
// while watching the stop switch and the clock, and turn what it printed (or
// how it died) into an answer.
#include "upload_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "child_process.hpp"
#include "query_image.hpp"

namespace contour::viewer {
namespace {

using Clock = std::chrono::steady_clock;

UploadVerdict verdict(int status, std::string error) {
    UploadVerdict v;
    v.status = status;
    v.error = std::move(error);
    return v;
}

// Appends what can be read from `fd` now, without waiting.
void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // end, nothing more for now, or a pseudo-terminal closed (EIO)
    }
}

bool readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&ready, 1, 0) > 0;
}

// Waits up to `timeout` for the child to end, output to arrive or a stop.
void waitForNews(int exitFd, int outFd, int stopFd, std::chrono::milliseconds timeout) {
    pollfd watched[] = {{exitFd, POLLIN, 0}, {outFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Without a pidfd the child's end is only seen by polling; a short wait.
    const auto wait = exitFd >= 0 ? timeout : std::min(timeout, std::chrono::milliseconds(20));
    ::poll(watched, 3, static_cast<int>(wait.count()));
}

UploadVerdict readVerdict(const std::string& output) {
    std::istringstream line(output.substr(0, output.find('\n')));
    std::string word;
    line >> word;
    if (word == "ok") {
        UploadVerdict v;
        if (line >> v.width >> v.height) {
            v.status = 200;
            return v;
        }
    } else if (word == "refused") {
        std::string message;
        std::getline(line >> std::ws, message);
        if (!message.empty()) return verdict(415, message);
    }
    return verdict(415, "The file could not be checked; it may be damaged.");
}

// The upload in a file created exclusively under a unique name, so that no
// file of the user's is replaced; nothing when it cannot be written whole.
std::optional<std::filesystem::path> writeUploadFile(const std::filesystem::path& workdir,
                                                     std::string_view bytes) {
    std::string name = (workdir / kUploadFilePrefix).string();
    name += "XXXXXX";
    posix::FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    const bool written =
        posix::writeAll(file, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) &&
        file.close();
    if (written) return std::filesystem::path(name);
    ::unlink(name.c_str());
    return std::nullopt;
}

// Removes the upload's file when the check is over, however it ended.
struct RemovedAtEnd {
    std::filesystem::path file;
    ~RemovedAtEnd() { ::unlink(file.c_str()); }
};

std::string overLimitMessage(const UploadChecker& checker, const contour::launch::ExitStatus& exit) {
    if (exit.code == SIGXCPU || exit.code == SIGKILL)
        return "Decoding the image takes too long (over " + std::to_string(checker.cpuSeconds) +
               " s of processor time); it was refused.";
    if (!checker.addressSpaceBytes) return "Decoding the image failed; it may be damaged.";
    return "The image could not be decoded within the viewer's memory limit (" +
           std::to_string(*checker.addressSpaceBytes >> 20) + " MB); it may be damaged.";
}

}  // namespace

std::string verdictLine(bool ok, int width, int height, const std::string& error) {
    if (ok) return "ok " + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::string line = "refused ";
    for (const char c : error) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line + "\n";
}

UploadVerdict checkUploadInChild(const UploadChecker& checker, const std::filesystem::path& workdir,
                                 std::string_view bytes, const std::filesystem::path& destination,
                                 int stopFd) {
    const auto upload = writeUploadFile(workdir, bytes);
    if (!upload) return verdict(500, "The upload could not be written to the working directory.");
    const RemovedAtEnd removed{*upload};
    contour::launch::ChildOptions options;
    options.arguments = {"view", "--check-upload", upload->string(), destination.string()};
    options.addressSpaceBytes = checker.addressSpaceBytes;
    options.cpuSeconds = checker.cpuSeconds;
    std::string error;
    auto child = contour::launch::ChildProcess::start(checker.program, workdir, error, options);
    if (!child) return verdict(500, "The image could not be checked: " + error);

    const posix::FileDescriptor out = child->takeStdout();
    const auto deadline = Clock::now() + checker.wallTime;
    std::string output;
    std::optional<contour::launch::ExitStatus> exit;
    while (!(exit = child->poll())) {
        if (readable(stopFd)) {
            child->signal(SIGKILL);
            return verdict(503, "The viewer is shutting down.");  // the destructor reaps it
        }
        if (Clock::now() >= deadline) {
            child->signal(SIGKILL);
            return verdict(415, "Checking the image takes too long; it was refused.");
        }
        waitForNews(child->exitFd(), out.get(), stopFd, std::chrono::milliseconds(200));
        drain(out.get(), output);
    }
    drain(out.get(), output);
    if (exit->signaled) return verdict(415, overLimitMessage(checker, *exit));
    return readVerdict(output);
}

}  // namespace contour::viewer
