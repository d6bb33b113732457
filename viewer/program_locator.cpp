// Program lookup; see program_locator.hpp for the order.
#include "program_locator.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace viewer {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> executableIn(const fs::path& dir, const std::string& name) {
    if (dir.empty()) return std::nullopt;
    const fs::path candidate = dir / name;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
        return fs::absolute(candidate, error);
    return std::nullopt;
}

fs::path ownDirectory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

std::optional<fs::path> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::istringstream entries(path);
    std::string entry;
    while (std::getline(entries, entry, ':'))
        if (auto found = executableIn(entry.empty() ? "." : entry, name)) return found;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> locateProgram(const std::string& name,
                                      const std::optional<fs::path>& binDir) {
    if (binDir) return executableIn(*binDir, name);
    if (auto beside = executableIn(ownDirectory(), name)) return beside;
    return onPath(name);
}

}  // namespace viewer
