// `contour --json`: one JSON object per line on standard output, and nothing
// else there, so that a script reads a batch line by line. The events and
// their members are documented in docs/json.md; "schema" in the start event
// names that document's version. Every line is strict UTF-8; a name that is
// not keeps its exact bytes in a "<member>_bytes" member (base64). The
// programs' own lines and `contour`'s messages go to standard error as
// without --json.
#pragma once

#include <array>
#include <cstdio>
#include <set>
#include <vector>

#include "batch_reporter.hpp"
#include "program_lines.hpp"
#include "result_format.hpp"
#include "result_stream.hpp"

namespace contour::frontend {

struct JsonSettings {
    const protocol::ProgramInfo* program = nullptr;
    launch::ResultFormat format = launch::ResultFormat::Bmp;
    std::set<int> only;
    std::vector<BatchImageInfo> images;
    std::size_t resultsPerImage = 0;
    bool quiet = false;  // hide the programs' lines but their warnings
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
    ProgramLines programLines_;
    std::vector<std::size_t> resultsDone_;
    std::vector<std::vector<std::string>> warnings_;  // per image, in the order told
};

}  // namespace contour::frontend
