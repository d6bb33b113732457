// Finds the contour programs the viewer starts: in a directory named by the
// user, else beside the viewer's own executable (where an installation puts
// them), else on PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace viewer {

// `binDir`, when given, is the only place searched.
std::optional<std::filesystem::path> locateProgram(
    const std::string& name, const std::optional<std::filesystem::path>& binDir);

}  // namespace viewer
