// `contour --json`: one JSON object per line on standard output, and nothing
// else there, so that a script reads a batch line by line:
//   {"event":"start","program":"levels","images":2,"format":"png","only":[2]}
//   {"event":"result","image":"a.jpg","workdir":"/out/a","path":"/out/a/.../ContoursL2.png","level":2}
//   {"event":"result",...,"pair":4,"dark":0,"light":128}      (patterns)
//   {"event":"notice","image":"a.jpg","workdir":"/out/a","message":"..."}
//   {"event":"image","image":"a.jpg","workdir":"/out/a","status":"done","exit":0,"results":1,"expected":1}
//   {"event":"image",...,"status":"failed","exit":1,...,"reason":"contour_levels failed ..."}
//   {"event":"image",...,"status":"skipped","exit":0}
//   {"event":"summary","images":2,"done":2,"skipped":1,"failed":0,"exit":0}
// "status" is "done", "skipped", "failed" or "interrupted". The programs' own
// output and `contour`'s messages go to standard error as without --json.
#pragma once

#include <array>
#include <cstdio>
#include <set>
#include <vector>

#include "batch_reporter.hpp"
#include "result_format.hpp"
#include "result_stream.hpp"

namespace contour::frontend {

struct JsonSettings {
    const protocol::ProgramInfo* program = nullptr;
    ResultFormat format = ResultFormat::Bmp;
    std::set<int> only;
    std::vector<BatchImageInfo> images;
    std::size_t resultsPerImage = 0;
    // The dark and light level of each pair, by pair number - 1.
    std::array<int, protocol::NumberOfPatterns> dark{}, light{};
};

class JsonReporter : public BatchReporter {
public:
    JsonReporter(JsonSettings settings, std::FILE* out, std::FILE* err, const launch::StopSwitch* stop);

    // The "start" line.
    void begin();

    void resultReady(std::size_t image, std::size_t index,
                     const std::filesystem::path& path) override;
    void resultMissing(std::size_t image, std::size_t index,
                       const std::filesystem::path& path) override;
    void programOutput(std::size_t image, launch::OutputStream stream, const std::string& line) override;
    void finished(std::size_t image, const launch::RunOutcome& outcome) override;
    void notice(std::size_t image, const std::string& text) override;

    void skipped(std::size_t image) override;
    void error(const std::string& text) override;
    void close() override {}
    void summary(const BatchSummary& summary) override;

private:
    std::string imageFields(std::size_t image) const;
    std::string resultFields(std::size_t index) const;

    JsonSettings settings_;
    ResultStream out_;
    std::FILE* err_;
    std::vector<std::size_t> resultsDone_;
};

}  // namespace contour::frontend
