// Program lookup for the front end.
#include "program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace contour::launch {

namespace fs = std::filesystem;

std::optional<fs::path> ownDirectory() {
    std::error_code error;
    // The link names the executable itself, whatever argv[0] or the current directory say.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) return std::nullopt;
    return self.parent_path();
}

bool isRunnableFile(const fs::path& file) {
    struct stat info {};
    // stat follows links, so a link to a program counts. The S_ISREG test is needed because a
    // directory with search permission also passes X_OK.
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(file.c_str(), X_OK) == 0;
}

std::optional<fs::path> searchPathList(const std::string& name, const std::string& pathList) {
    std::size_t start = 0;
    // The `<=` keeps a trailing empty entry: for "/bin:" (size 5) the first pass ends at 4, start
    // becomes 5, and a second pass tries the current directory before start reaches 6. An empty
    // list likewise gives one pass.
    while (start <= pathList.size()) {
        std::size_t end = pathList.find(':', start);
        if (end == std::string::npos) end = pathList.size();
        const std::string entry = pathList.substr(start, end - start);
        const fs::path candidate = (entry.empty() ? fs::path(".") : fs::path(entry)) / name;
        // Made absolute because an entry may be relative, and such a result would change meaning
        // with the working directory.
        if (isRunnableFile(candidate)) return fs::absolute(candidate);
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<fs::path> findProgram(const std::string& name) {
    if (const auto dir = ownDirectory()) {
        const fs::path beside = *dir / name;
        if (isRunnableFile(beside)) return beside;
    }
    // An empty PATH is stopped here, since searchPathList would take it as one empty entry and
    // look in the current directory.
    if (const char* path = std::getenv("PATH"); path != nullptr && *path != '\0')
        return searchPathList(name, path);
    return std::nullopt;
}

std::optional<fs::path> findProgramIn(const std::string& name,
                                      const std::optional<fs::path>& binDir) {
    if (!binDir) return findProgram(name);
    const fs::path candidate = *binDir / name;
    // A directory the user named is binding: a program missing there is not looked for elsewhere.
    if (!isRunnableFile(candidate)) return std::nullopt;
    std::error_code error;
    fs::path absolute = fs::absolute(candidate, error);
    if (error) return std::nullopt;
    return absolute;
}

}  // namespace contour::launch
