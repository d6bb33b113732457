// How the viewer answers for a file that contour::launch::openPlainFile or a check
// built on it refused, and how a library that wants a file name reads a
// file already opened and checked.
#pragma once

#include <string>

#include "result_check.hpp"

namespace contour::viewer {

// 404 when nothing stands under the name any more; 409 when something
// other than the file the viewer expects does (a link, a FIFO, a file whose
// header does not match it).
inline int refusalStatus(const contour::launch::CheckedFile& refused) {
    return refused.problem == contour::launch::FileProblem::Missing ? 404 : 409;
}

// "ContoursL4.bmp cannot be shown: it is a symbolic link."
inline std::string refusalMessage(const std::string& name, const contour::launch::CheckedFile& refused) {
    return name + " cannot be shown: " + refused.refusal + ".";
}

// A name under which the file that `opened` holds is opened again, whatever
// stands under its own name by now (Linux's /proc/self/fd), for decoders
// that take a name only.
inline std::string descriptorPath(const contour::launch::CheckedFile& opened) {
    return "/proc/self/fd/" + std::to_string(opened.file.get());
}

}  // namespace contour::viewer
