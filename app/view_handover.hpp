// `contour view`: runs contour_view, found beside `contour`, in this process.
#pragma once

namespace contour::app {

// Replaces this process with contour_view given the words from "view" on;
// returns only when it cannot be started (with status 3, after a message).
int handOverToViewer(int argc, char** argv);

}  // namespace contour::app
