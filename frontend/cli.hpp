// The command line of `contour levels` and `contour patterns`:
//   IMAGE [--workdir DIR]              one run, in DIR (default: here)
//   IMAGE... --out DIR [--jobs N]      a batch, one directory per image
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace contour {

struct RunArguments {
    bool help = false;
    std::vector<std::filesystem::path> images;
    std::optional<std::filesystem::path> workdir;
    std::optional<std::filesystem::path> outDir;
    std::optional<std::size_t> jobs;

    bool isBatch() const { return outDir.has_value(); }
};

struct ParsedRunArguments {
    std::optional<RunArguments> arguments;
    std::string error;  // set when arguments is empty
};

// Parses the words after the subcommand with the parser every subcommand
// shares (see cli/options.hpp).
ParsedRunArguments parseRunArguments(const std::vector<std::string>& words);

}  // namespace contour
