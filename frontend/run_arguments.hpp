// The command line of `contour levels` and `contour patterns`:
//   IMAGE [--workdir DIR]                        one run, in DIR (default: here)
//   IMAGE|FOLDER... -o|--out DIR [-j|--jobs N]   a batch, one directory per image
// and, for either form, what to keep and how to report it: --format, --only,
// -r|--recursive, --follow-links, --skip-done, --json, -q|--quiet; and for a
// batch, --shard K/N to run one shard of it, --list to print its images
// without running them and --flat to keep its results directly in DIR.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch_shard.hpp"
#include "handoff_protocol.hpp"
#include "result_format.hpp"

namespace contour::frontend {

struct RunArguments {
    bool help = false;
    std::vector<std::filesystem::path> images;  // files or folders
    std::optional<std::filesystem::path> workdir;
    std::optional<std::filesystem::path> outDir;
    std::optional<std::size_t> jobs;
    launch::ResultFormat format = launch::ResultFormat::Bmp;
    std::set<int> only;  // result numbers to keep; empty: all
    bool recursive = false;
    bool followLinks = false;  // in folders, links that lead outside the folders given too
    bool skipDone = false;
    bool json = false;
    bool quiet = false;          // the programs' own lines hidden, but for warnings
    std::optional<Shard> shard;  // only this shard of the batch; none: the whole batch
    bool list = false;           // print the images (of the shard) instead of running them
    bool flat = false;           // the results directly in outDir, the working directories hidden

    bool isBatch() const { return outDir.has_value(); }
};

struct ParsedRunArguments {
    std::optional<RunArguments> arguments;
    std::string error;  // set when arguments is empty
};

// Parses the words after the subcommand of `program` with the parser every
// subcommand shares (see cli/options.hpp), and checks them against the
// program (its result numbers, the formats its results allow).
ParsedRunArguments parseRunArguments(const std::vector<std::string>& words,
                                     const protocol::ProgramInfo& program);

}  // namespace contour::frontend
