// contour_view: the viewer's own executable, which `contour view` hands over
// to. Its words are those of `contour` from "view" on. The viewer also starts
// it as its upload checker (`view --check-upload UPLOAD DESTINATION`), so
// that a hostile file is decoded in a process of its own under limits.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <exception>
#include <string_view>

#include "exit_status.hpp"
#include "query_image.hpp"
#include "upload_check.hpp"
#include "view_command.hpp"

namespace {

// The viewer sets the checker's limits after starting it and then closes its
// standard input; nothing of the upload is read before that. Only the end of
// the input counts: an interrupted or would-block read waits again.
void waitForLimits() {
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) return;
        if (n > 0 || errno == EINTR) continue;
        if (errno != EAGAIN) return;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        ::poll(&input, 1, -1);
    }
}

int checkUpload(const char* upload, const char* destination) {
    waitForLimits();
    const contour::viewer::QueryCheck check = contour::viewer::checkAndStoreQuery(upload, destination);
    const std::string line = contour::viewer::verdictLine(check.ok, check.width, check.height, check.error);
    std::fputs(line.c_str(), stdout);
    return check.ok ? contour::launch::exit_status::kSuccess : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "view") {
        std::fputs("contour_view is started by `contour view`; run that instead\n", stderr);
        return contour::launch::exit_status::kUsage;
    }
    try {
        if (argc == 5 && std::string_view(argv[2]) == "--check-upload")
            return checkUpload(argv[3], argv[4]);
        return contour::viewer::viewCommand(argc - 1, argv + 1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "contour view: %s\n", error.what());
        return contour::launch::exit_status::kNotStarted;
    }
}
