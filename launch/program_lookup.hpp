// Finding the programs that the front ends start: in a directory the user
// names, else beside the `contour` executable (an installed or built tree keeps
// them together), else on PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace contour::launch {

// Directory holding the running executable, if the system can tell.
std::optional<std::filesystem::path> ownDirectory();

// True for a regular file that this user may execute.
bool isRunnableFile(const std::filesystem::path& file);

// Searches `name` in the directories of a PATH-style list; an empty entry
// stands for the current directory, as in the shell.
std::optional<std::filesystem::path> searchPathList(const std::string& name,
                                                    const std::string& pathList);

// The program `name` beside this executable, else on PATH.
std::optional<std::filesystem::path> findProgram(const std::string& name);

// With `binDir`, the program in that directory only; without, findProgram.
std::optional<std::filesystem::path> findProgramIn(
    const std::string& name, const std::optional<std::filesystem::path>& binDir);

}  // namespace contour::launch
