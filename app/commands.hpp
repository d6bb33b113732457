// The subcommands of `contour` and their dispatch. A new subcommand is one
// more entry in the table in commands.cpp: a name, a one-line summary for
// `contour --help`, and a function that receives the words from the
// subcommand's name on (argv[0] is the subcommand's name).
#pragma once

#include <string_view>

namespace contour::app {

using SubcommandFunction = int (*)(int argc, char** argv);

struct Subcommand {
    std::string_view name;
    std::string_view summary;
    SubcommandFunction run;
};

// Entry point of `contour`: --help, --version, or a subcommand.
int dispatch(int argc, char** argv);

}  // namespace contour::app
