// Shared by the fuzz targets: a private scratch working directory that the
// process moves into once, because the hand-off and the result folder are
// relative to the working directory, and a check that ends the run loudly.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

// Where findings are printed: standard output unless a target has moved it
// (the whole-run target sends the programs' own output elsewhere).
inline std::FILE*& findingsStream() {
    static std::FILE* stream = stdout;
    return stream;
}

// Any broken expectation is a finding: print it and abort, so that libFuzzer
// saves the input that caused it. The message goes to standard output by
// default, which stays open when the fuzzing scripts close standard error to
// hide the programs' own messages about refused inputs.
inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(findingsStream(), "fuzz check failed: %s\n", what);
    std::fflush(findingsStream());
    std::abort();
}

// Creates a fresh directory under the temporary folder and makes it the
// working directory for the rest of the process.
inline std::filesystem::path enterScratchDirectory(const char* name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    require(::mkdtemp(pattern.data()) != nullptr, "cannot create a scratch directory");
    std::filesystem::current_path(pattern);
    return pattern;
}

// Empties the working directory between inputs.
inline void clearDirectory(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove_all(entry.path());
}

}  // namespace fuzzing
