// What the fault tests need beyond the shared helpers: a description of each
// program's outputs, a record of the user's files before a run to prove none
// was lost, running a program as an unprivileged user, and mounting a small
// tmpfs where the test runs as root.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace faults {

namespace fs = std::filesystem;

struct Program {
    std::string name;
    std::string binary;
    std::string folder;
    std::vector<std::string> results;  // result file names, in order of writing
    std::vector<std::string> markers;  // marker names, in order of creation
    std::string banner;                // all that the program prints on standard output
};

const Program& contourLevels();
const Program& contourPatterns();

// A program parameter as GoogleTest prints it ("contour_levels", not an
// address) and as test names end with it.
void PrintTo(const Program* program, std::ostream* os);
std::string programName(const testing::TestParamInfo<const Program*>& param);

// Every regular file under a directory, by path relative to it, with its bytes.
using FileSnapshot = std::map<std::string, std::string>;
FileSnapshot snapshotFiles(const fs::path& dir);

// The size in bytes of a 24-bit BMP of the given size: headers and rows padded
// to four bytes.
std::size_t bmpFileSize(int width, int height);

// Lines of a program's standard error, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

// Runs `program` in `workdir` under the given user and group. Returns nothing
// when this process cannot switch to them (not root, or no capability).
std::optional<testsupport::ProgramRun> runProgramAs(uid_t uid, gid_t gid,
                                                    const std::string& program,
                                                    const fs::path& workdir);

// A tmpfs mounted over a directory for the lifetime of the object.
class ScopedTmpfs {
public:
    // Mounts a tmpfs with the given options (e.g. "size=200k"); a refused
    // mount leaves the object unmounted with error() set to the errno.
    ScopedTmpfs(const fs::path& at, const std::string& options);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool mounted() const { return error_ == 0; }
    int error() const { return error_; }

    // Remounts read-only; returns the errno of a refusal, or 0.
    int remountReadOnly();

private:
    fs::path at_;
    int error_ = 0;
};

}  // namespace faults
