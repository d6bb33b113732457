// What a program tells its user. The exchange with the front end is silent by
// design, but a run that could not do its work says so: one line on standard
// error naming the file and the reason, and a non-zero exit status, so that a
// failure is never mistaken for a finished run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace analogy {

class RunReport {
public:
    explicit RunReport(std::string program) : program_(std::move(program)) {}

    // Prints "<program>: <message>" on standard error and marks the run failed.
    void fail(const std::string& message);

    // Prints "<program>: warning: <message>" on standard error; the run goes on.
    void warn(const std::string& message);

    bool failed() const { return failed_; }
    int exitStatus() const { return failed_ ? 1 : 0; }

private:
    std::string program_;
    bool failed_ = false;
};

// Keeps OpenCV's own log quiet, so that standard error carries only the
// program's messages.
void quietOpenCV();

// The start of every run: takes the query path from "src", makes sure the
// result folder exists and removes from it the temporary files of
// `resultFiles` that a killed run left. Returns nothing when the run ends
// here: with status 0 when there was no request, with a reported failure when
// "src" could not be read.
std::optional<std::string> acceptRequest(RunReport& report, const std::string& resultFolder,
                                         const std::vector<std::string>& resultFiles);

// Reports the outcome of one result's save (errno holding the reason of a
// failed one) and then creates its marker, reporting a marker that cannot be
// created. The marker is created even when the save failed, so that a front
// end that waits for it is never left waiting.
void reportSaveThenMark(RunReport& report, bool saved, const std::string& imagePath,
                        const std::string& marker);

}  // namespace analogy
