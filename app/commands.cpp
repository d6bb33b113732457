// Dispatch of `contour`'s subcommands, and its general help and version.
#include "commands.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "exit_status.hpp"
#include "run_command.hpp"
#ifdef CONTOUR_WITH_VIEWER
#include "view_handover.hpp"
#endif

namespace contour::app {

namespace {

// `contour --help` lists the subcommands in this order. A subcommand from
// another library is one more line here and one more library linked to
// contour in app/CMakeLists.txt.
constexpr Subcommand kSubcommands[] = {
    Subcommand{"levels", "contour maps by vote level (ContoursL4.bmp .. ContoursL1.bmp)",
               frontend::levelsCommand},
    Subcommand{"patterns", "one red-marked image per grey-level pattern (HRB1.bmp .. HRB14.bmp)",
               frontend::patternsCommand},
#ifdef CONTOUR_WITH_VIEWER
    Subcommand{"view", "a local web page to upload an image, run either program and watch the results",
               handOverToViewer},
#endif
};

void printGeneralHelp(std::FILE* stream) {
    std::fputs(
        "Usage: contour levels|patterns IMAGE [--workdir DIR] [OPTION...]\n"
        "       contour levels|patterns IMAGE|FOLDER... -o|--out DIR [-j|--jobs N] [OPTION...]\n"
#ifdef CONTOUR_WITH_VIEWER
        "       contour view [--port N] [--workdir DIR] [--bin-dir DIR]\n"
#endif
        "       contour COMMAND --help\n"
        "       contour --help | --version\n"
        "\n"
        "Finds the contours of a photograph by image analogy, running contour_levels or\n"
        "contour_patterns on IMAGE and following their results as they appear.\n"
        "OPTIONs: --format png|tiff|webp|jpg|bmp, --only LIST, -r|--recursive,\n"
        "--skip-done, --json, -q|--quiet.\n"
        "\n"
        "Commands:\n",
        stream);
    for (const auto& command : kSubcommands)
        std::fprintf(stream, "  %-10s %s\n", std::string(command.name).c_str(),
                     std::string(command.summary).c_str());
    std::fputs(
        "\n"
        "Run `contour COMMAND --help` for the options of a command.\n",
        stream);
}

int dispatchWords(int argc, char** argv) {
    if (argc < 2) {
        printGeneralHelp(stderr);
        return launch::exit_status::kUsage;
    }
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        printGeneralHelp(stdout);
        return launch::exit_status::kSuccess;
    }
    if (first == "--version") {
        std::printf("contour %s\n", CONTOUR_VERSION);
        return launch::exit_status::kSuccess;
    }
    for (const auto& command : kSubcommands)
        if (command.name == first) return command.run(argc - 1, argv + 1);
    std::fprintf(stderr, "contour: unknown command '%s'\nRun 'contour --help' for the commands.\n",
                 argv[1]);
    return launch::exit_status::kUsage;
}

}  // namespace

int dispatch(int argc, char** argv) {
    // What the system refuses unexpectedly (no current directory any more,
    // no memory) ends the command with a message rather than an abort; a
    // program still running is stopped by its owner on the way out.
    try {
        return dispatchWords(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "contour: %s\n", error.what());
        return launch::exit_status::kNotStarted;
    }
}

}  // namespace contour::app
