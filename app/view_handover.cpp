// `contour view` hands the process over to contour_view, the executable that
// holds the viewer, so that `contour` itself starts without the HTTP library
// and what it pulls in. The viewer is taken from beside `contour` only: a
// viewer found elsewhere could belong to another installation.
#include "view_handover.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exit_status.hpp"
#include "program_lookup.hpp"

namespace contour::app {

namespace {

constexpr const char* kViewerProgram = "contour_view";

}  // namespace

int handOverToViewer(int argc, char** argv) {
    const auto dir = launch::ownDirectory();
    if (!dir) {
        std::fprintf(stderr, "contour: cannot start the viewer: cannot tell where contour is installed\n");
        return launch::exit_status::kNotStarted;
    }
    const std::string viewer = (*dir / kViewerProgram).string();
    // Named "contour" as it was started: `ps` and the lock's holder read
    // "contour view".
    std::string name = "contour";
    std::vector<char*> words{name.data()};
    for (int i = 0; i < argc; ++i) words.push_back(argv[i]);  // from "view" on
    words.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(viewer.c_str(), words.data());
    std::fprintf(stderr, "contour: cannot start the viewer '%s': %s\n", viewer.c_str(), std::strerror(errno));
    return launch::exit_status::kNotStarted;
}

}  // namespace contour::app
