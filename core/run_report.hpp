// What a program tells its user. The exchange with the front end is silent by
// design, but a run that could not do its work says so: one line on standard
// error naming the file and the reason, and a non-zero exit status, so that a
// failure is never mistaken for a finished run.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace analogy {

class RunReport {
public:
    explicit RunReport(std::string program) : program_(std::move(program)) {}

    // Prints "<program>: <message>" on standard error and marks the run failed.
    void fail(const std::string& message);

    bool failed() const { return failed_; }
    int exitStatus() const { return failed_ ? 1 : 0; }

private:
    std::string program_;
    bool failed_ = false;
};

// Keeps OpenCV's own log quiet, so that standard error carries only the
// program's messages.
void quietOpenCV();

// Saves an 8-bit image; the format follows the file name's ending. Returns
// false when the file could not be written completely.
bool saveResultImage(const std::string& path, const cv::Mat& image);

// Saves a result image and then creates its marker, reporting each failure.
// The marker is created even when the save failed, so that a front end that
// waits for it is never left waiting.
void saveThenMark(RunReport& report, const std::string& imagePath, const cv::Mat& image,
                  const std::string& marker);

}  // namespace analogy
