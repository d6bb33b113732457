// Fuzz target: the hand-off file "src" holding arbitrary bytes. Reading it
// must give the bytes up to the first line feed, without one carriage return
// right before it and cut to PATH_MAX bytes, delete "src", and never fail on
// a regular file.
#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "query_handoff.hpp"

namespace {

std::filesystem::path scratch;

// The query path as the hand-off defines it, worked out here independently.
std::string expectedLine(const std::string& bytes) {
    std::string line;
    for (const char c : bytes) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        line.push_back(c);
    }
    return line;
}

std::string expectedPath(const std::string& bytes) {
    std::string line = expectedLine(bytes);
    if (line.size() > PATH_MAX) line.resize(PATH_MAX);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = fuzzing::enterScratchDirectory("fuzz-handoff");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream src(analogy::kHandOffFile, std::ios::binary | std::ios::trunc);
        src.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        fuzzing::require(src.good(), "cannot write src");
    }
    const analogy::HandOff handOff = analogy::readQueryPath();
    fuzzing::require(handOff.status == analogy::HandOffStatus::Read, "a regular src was not read");
    fuzzing::require(handOff.QUERY_IMAGE == expectedPath(bytes), "wrong query path from src");
    fuzzing::require(analogy::firstLineOfHandOff(bytes) == handOff.QUERY_IMAGE,
                     "parsing the contents disagrees with reading the file");
    fuzzing::require(!std::filesystem::exists(analogy::kHandOffFile), "src was not deleted");

    // With no "src" left, a second read finds no request.
    fuzzing::require(analogy::readQueryPath().status == analogy::HandOffStatus::Missing,
                     "a missing src was not seen as no request");
    return 0;
}
