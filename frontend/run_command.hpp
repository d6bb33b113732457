// The `levels` and `patterns` subcommands of `contour`. Each receives the
// words from the subcommand's name on (argv[0] is the name) and returns the
// exit status.
#pragma once

namespace contour::frontend {

int levelsCommand(int argc, char** argv);
int patternsCommand(int argc, char** argv);

}  // namespace contour::frontend
