// Naming and withdrawing a working directory's done record.
#include "done_record.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "display_text.hpp"

namespace contour::launch {

std::string doneRecordName(const protocol::ProgramInfo& program) {
    return "contour-" + program.command + ".done";
}

bool withdrawDoneRecord(const std::filesystem::path& workdir, const protocol::ProgramInfo& program,
                        std::string& error) {
    const std::filesystem::path record = workdir / doneRecordName(program);
    // unlink removes a link itself, never what it points to.
    if (::unlink(record.c_str()) == 0 || errno == ENOENT) return true;
    error = "cannot withdraw the done record " + quotedPath(record) + ": " + std::strerror(errno);
    return false;
}

}  // namespace contour::launch
