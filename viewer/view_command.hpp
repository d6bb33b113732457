// `contour view`: serves the result viewer page on the loopback interface
// until interrupted.
#pragma once

namespace contour::viewer {

// argv[0] is "view"; the options follow: [--port N] [--workdir DIR]
// [--bin-dir DIR]. Returns the process exit status.
int viewCommand(int argc, char** argv);

}  // namespace contour::viewer
