// Test helpers: a temporary working directory per test, running one of the
// programs in it as the front end would, and small image makers.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "handoff_protocol.hpp"
#include "test_paths.hpp"

namespace testsupport {

namespace fs = std::filesystem;

// A result's colour as OpenCV's pixel of it (blue, green, red).
inline cv::Vec3b pixelOf(const protocol::BgrColour& colour) { return {colour.blue, colour.green, colour.red}; }

// A full disk, as this process sees it: writes past `bytes` into any file
// fail with EFBIG (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write
// fails rather than the process dying). Both are put back when this goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool applied() const { return applied_; }

private:
    struct rlimit saved_ {};
    void (*previousHandler_)(int) = nullptr;
    bool applied_ = false;
};

// A fresh, empty directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Makes `dir` the current directory for the lifetime of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path previous_;
};

struct ProgramRun {
    int exitStatus = -1;   // exit status, or -1 when the program did not exit normally
    int signal = 0;        // the signal that ended it, if any
    bool timedOut = false; // killed by the test for running past its time limit
    std::string out;       // standard output
    std::string err;       // standard error
};

// Long enough for any run of the tests on a loaded machine or under a
// sanitizer; it only turns a hang into a failure.
inline constexpr std::chrono::seconds kRunTimeLimit{300};

// A program started with `workdir` as its current directory and no
// arguments, its standard input /dev/null and its output captured.
class StartedProgram {
public:
    StartedProgram(const std::string& program, const fs::path& workdir);
    ~StartedProgram();  // kills and reaps a program still running
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t pid() const { return pid_; }

    // Sends signal `number` to the program.
    void sendSignal(int number) const;

    // Waits for the end of the program; past `limit` it is killed and the
    // run marked timedOut.
    ProgramRun wait(std::chrono::milliseconds limit = kRunTimeLimit);

private:
    TempDir captures_;
    pid_t pid_ = -1;
};

// Runs `program` with `workdir` as its current directory and no arguments.
// A run longer than `limit` is killed and marked timedOut.
ProgramRun runProgram(const std::string& program, const fs::path& workdir,
                      std::chrono::milliseconds limit = kRunTimeLimit);

// Runs `program` like runProgram and records, in order, every file in
// `workdir` and in its existing subfolder `folder` that is complete under its
// name: closed after writing, or moved there whole (as results are, from a
// temporary file). Hidden names, the programs' temporary files, are left out.
// This is the order in which a front end sees results and markers complete.
ProgramRun runProgramRecordingWrites(const std::string& program, const fs::path& workdir,
                                     const std::string& folder,
                                     std::vector<std::string>& writes);

void writeFile(const fs::path& file, const std::string& contents);
std::string readFile(const fs::path& file);

// The image encoded as its file name's extension says, as cv::imwrite
// writes it; false when it cannot be encoded or written.
bool saveImageFile(const fs::path& file, const cv::Mat& image);
// The same, failing the test when it cannot.
void writeImage(const fs::path& file, const cv::Mat& image);

// Reads a result image as OpenCV returns it (unchanged channels and depth).
cv::Mat readImage(const fs::path& file);

// True when both images have the same size, type and bytes.
bool sameImage(const cv::Mat& a, const cv::Mat& b);

// A deterministic image of uniformly random bytes.
cv::Mat randomImage(int rows, int cols, int type, unsigned seed);

// Writes an 8-bit palette BMP: `indices` is a one-channel 8-bit image of
// palette indices, `palette` the colours (blue, green, red) they stand for.
void writePaletteBmp(const fs::path& file, const cv::Mat& indices,
                     const std::vector<cv::Vec3b>& palette);

// The start of a stand-in program, a shell script that the front ends run in
// place of a real one: it defines `result IMAGE MARKER`, which writes a result
// as the programs do (a copy of the whole BMP `resultBmp` made under a
// temporary name in `folder`, renamed into place) and then creates the marker;
// $folder and $bmp name the two.
std::string standInPrelude(const std::string& folder, const fs::path& resultBmp);

// Files in `dir` (names only, not recursive), sorted.
std::vector<std::string> listDir(const fs::path& dir);

// A colour as a test case shows it, "bgr(200, 0, 100)": the channel order
// spelt out, since a reader's first guess is red, green, blue.
std::string bgrText(const cv::Vec3b& colour);

}  // namespace testsupport
