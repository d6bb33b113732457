// Standard output as `contour` uses it: for results only, flushed as each
// line is complete so that a script sees a result the moment it is final. A
// write that fails because nobody reads any more (EPIPE) asks the runs to stop,
// once, with SIGPIPE as the reason; nothing more is written after it.
#pragma once

#include <cstdio>
#include <string>

#include "stop_switch.hpp"

namespace contour::frontend {

class ResultStream {
public:
    ResultStream(std::FILE* out, const launch::StopSwitch* stop) : out_(out), stop_(stop) {}

    // Writes `text` as it is and flushes.
    void write(const std::string& text);
    void writeLine(const std::string& line) { write(line + "\n"); }

    bool closed() const { return closed_; }
    std::FILE* file() const { return out_; }

private:
    std::FILE* out_;
    const launch::StopSwitch* stop_;
    bool closed_ = false;
};

}  // namespace contour::frontend
