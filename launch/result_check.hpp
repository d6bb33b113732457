// When a result counts as this run's. A marker alone proves nothing: an
// earlier run's image may still stand under the result's name, a save may have
// failed, or something else may hold the name. So before a run the front end
// records which file stands under each result name, and a result counts only
// when its marker has appeared and its name holds a regular file that was not
// there before the run (the programs rename each finished image into place)
// and that is whole (as long as its header says).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "handoff_protocol.hpp"

namespace contour::launch {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The files standing under a program's result names before a run.
class ResultBaseline {
public:
    ResultBaseline() = default;
    static ResultBaseline record(const std::filesystem::path& workdir,
                                 const protocol::ProgramInfo& program);

    // True when result `index` of the program is a file written since the
    // baseline was recorded, and whole.
    bool counts(const std::filesystem::path& workdir, const protocol::ProgramInfo& program,
                std::size_t index) const;

private:
    std::vector<std::optional<FileIdentity>> before_;
};

// True for a regular file (not a link) whose length is the file size that its
// BMP header declares.
bool isWholeBmp(const std::filesystem::path& file, FileIdentity* identity = nullptr);

}  // namespace contour::launch
