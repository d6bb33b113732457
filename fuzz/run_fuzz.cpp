// Fuzz target: a whole run of each program with arbitrary bytes as the query
// image file, through the very functions that the programs' mains call. The
// decoder is OpenCV's; whatever it returns (nothing, an exception, an image
// of any size and depth), a run must either refuse the image with status 1
// and leave no result or marker, or finish every result and marker with
// status 0; and every result must be what the reference matcher gives.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "analogy_core.hpp"
#include "reference.hpp"
#include "fuzz_support.hpp"
#include "level_rows.hpp"
#include "levels_run.hpp"
#include "patterns_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace analogy;
using fuzzing::require;

fs::path scratch;

// Results of images above this many pixels are checked for their size only:
// the reference matcher's cost grows with the area and bigger images reach
// no other code. The fuzzing scripts also lower OpenCV's own pixel limit, so
// that decoders refuse large headers before allocating.
constexpr long kMaxComparedPixels = 128L * 128L;

const std::string& kLevelsFolder = kLevelsResultFolder;
const std::string& kPatternsFolder = kPatternsResultFolder;

std::size_t bmpFileSize(int width, int height) {
    return 54 +
           (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4 * static_cast<std::size_t>(height);
}

void handOff(const fs::path& image) {
    std::ofstream src(kHandOffFile, std::ios::binary | std::ios::trunc);
    src << image.string() << '\n';
    require(src.good(), "cannot write src");
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A refused image: status 1, "src" gone, the result folder there and empty,
// no marker.
void requireRefused(int status, const std::string& folder) {
    require(status == 1, "a refused image did not end with status 1");
    require(!fs::exists(kHandOffFile), "src was not deleted");
    require(fs::is_directory(folder) && fs::is_empty(folder), "results for a refused image");
    for (int n = 1; n <= NumberOfPatterns; ++n)
        require(!fs::exists("pass" + std::to_string(n)), "a marker for a refused image");
}

// A finished run: status 0 and every result of the query's size, each with
// its empty marker.
void requireFinished(int status, const std::string& folder, const std::vector<std::string>& files,
                     const std::vector<std::string>& markers, const cv::Mat& query) {
    require(status == 0, "a loadable image did not end with status 0");
    for (const std::string& file : files)
        require(fs::file_size(folder + "/" + file) == bmpFileSize(query.cols, query.rows),
                "a result of the wrong size");
    for (const std::string& marker : markers)
        require(fs::is_regular_file(marker) && fs::file_size(marker) == 0, "a missing marker");
}

cv::Mat readResult(const std::string& folder, const std::string& file) {
    return cv::imread(folder + "/" + file, cv::IMREAD_UNCHANGED);
}

void checkLevels(const fs::path& image, const cv::Mat& query) {
    handOff(image);
    const int status = levels::runContourLevels();
    if (query.empty()) return requireRefused(status, kLevelsFolder);

    std::vector<std::string> files, markers;
    for (int level = levels::NumberOfLevels; level >= 1; --level) {
        files.push_back(levelMapFile(level));
        markers.push_back(passMarker(level));
    }
    requireFinished(status, kLevelsFolder, files, markers, query);
    if (static_cast<long>(query.cols) * query.rows > kMaxComparedPixels) return;

    const Plane<int> TabL_Y = luminancePlane(query);
    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(query.rows, query.cols), DiffGA(query.rows, query.cols);
    Plane<int> Marqued(query.rows, query.cols, 0);
    for (int p = 0; p < NumberOfPatterns; ++p)
        matchPattern(p, TabL_Y, query.rows, query.cols, bank, 1, DiffSA, DiffGA,
                     [&](int i, int j) { ++Marqued[i][j]; });
    cv::Mat expected = query.clone();
    for (int level = 1; level <= levels::NumberOfLevels; ++level) {
        levels::paintLevelMap(Marqued, level, expected);
        require(sameBytes(readResult(kLevelsFolder, levelMapFile(level)),
                          expected),
                "a level map differs from the reference votes");
    }
}

void checkPatterns(const fs::path& image, const cv::Mat& query) {
    handOff(image);
    const int status = patterns::runContourPatterns();
    std::fflush(stdout);
    if (query.empty()) return requireRefused(status, kPatternsFolder);

    std::vector<std::string> files, markers;
    for (int p = 0; p < NumberOfPatterns; ++p) {
        files.push_back(patternImageFile(p));
        markers.push_back(passMarker(p + 1));
    }
    requireFinished(status, kPatternsFolder, files, markers, query);
    if (static_cast<long>(query.cols) * query.rows > kMaxComparedPixels) return;

    const Plane<int> TabL_Y = luminancePlane(query);
    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(query.rows, query.cols), DiffGA(query.rows, query.cols);
    for (int p = 0; p < NumberOfPatterns; ++p) {
        cv::Mat expected = query.clone();
        matchPattern(p, TabL_Y, query.rows, query.cols, bank, 2, DiffSA, DiffGA,
                     [&](int i, int j) { markContourPixel(expected, i, j); });
        require(sameBytes(readResult(kPatternsFolder, files[p]), expected),
                "a pattern image differs from the reference hits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quietOpenCV();
    scratch = fuzzing::enterScratchDirectory("fuzz-run");
    // The banner of contour_patterns would fill the fuzzer's output: findings
    // keep the real standard output, the programs get /dev/null.
    fuzzing::findingsStream() = ::fdopen(::dup(STDOUT_FILENO), "w");
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path image = scratch / "query image";
    for (auto* check : {checkLevels, checkPatterns}) {
        fuzzing::clearDirectory(scratch);
        {
            std::ofstream file(image, std::ios::binary);
            file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            require(file.good(), "cannot write the query image");
        }
        check(image, loadColourImage(image.string()));
    }
    return 0;
}
