// Program lookup for the viewer: the user's --bin-dir alone when given, else
// the same search as `contour` itself (beside the executable, then PATH).
#include "program_locator.hpp"

#include "program_lookup.hpp"

namespace viewer {

namespace fs = std::filesystem;

std::optional<fs::path> locateProgram(const std::string& name,
                                      const std::optional<fs::path>& binDir) {
    if (!binDir) return contour::findProgram(name);
    const fs::path candidate = *binDir / name;
    if (!contour::isRunnableFile(candidate)) return std::nullopt;
    std::error_code error;
    return fs::absolute(candidate, error);
}

}  // namespace viewer
