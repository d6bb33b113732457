// contour_view: the viewer's own executable, which `contour view` hands over
// to. Its words are those of `contour` from "view" on.
#include <cstdio>
#include <exception>
#include <string_view>

#include "exit_status.hpp"
#include "view_command.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "view") {
        std::fputs("contour_view is started by `contour view`; run that instead\n", stderr);
        return contour::exit_status::kUsage;
    }
    try {
        return viewer::viewCommand(argc - 1, argv + 1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "contour view: %s\n", error.what());
        return contour::exit_status::kNotStarted;
    }
}
