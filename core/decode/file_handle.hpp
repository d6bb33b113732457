// A C stream closed when its owner goes: the decoders' libraries read from
// FILE pointers.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace analogy {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The file at `path` opened for binary reading; empty when it cannot be.
inline FileHandle openForReading(const std::string& path) {
    return FileHandle(std::fopen(path.c_str(), "rb"));
}

}  // namespace analogy
