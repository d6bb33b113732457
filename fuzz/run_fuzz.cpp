// Fuzz target: a whole run of each program with arbitrary bytes as the query
// image file. The decoder is OpenCV's; whatever it returns (nothing, an
// exception, an image of any size and depth), the programs' side must either
// refuse the image with a reported failure or finish every result and marker,
// and every hit must lie in the scanned interior. The run follows the same
// calls that the two programs' mains make, in the same order.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>

#include "analogy_core.hpp"
#include "fuzz_support.hpp"
#include "level_maps.hpp"

namespace {

namespace fs = std::filesystem;
using namespace analogy;
using fuzzing::require;

fs::path scratch;

// Images above this many pixels are loaded and checked but not matched: the
// matcher's cost grows with the area and bigger images reach no other code.
// The fuzzing scripts also lower OpenCV's own pixel limit, so that decoders
// refuse large headers before allocating.
constexpr long kMaxMatchedPixels = 128L * 128L;

std::size_t bmpFileSize(int width, int height) {
    return 54 + (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4 * static_cast<std::size_t>(height);
}

void handOff(const fs::path& image) {
    std::ofstream src(kHandOffFile, std::ios::binary | std::ios::trunc);
    src << image.string() << '\n';
    require(src.good(), "cannot write src");
}

// The start shared by both programs. Returns the query, or nothing when the
// image was refused, which must then have been reported.
std::optional<QueryImage> startRun(RunReport& report, const std::string& folder,
                                   const fs::path& image) {
    handOff(image);
    const auto QUERY_IMAGE = acceptRequest(report, folder);
    require(QUERY_IMAGE.has_value() && *QUERY_IMAGE == image.string(), "hand-off lost the path");
    require(!report.failed(), "the scratch directory refused the result folder");
    auto query = loadQuery(report, *QUERY_IMAGE);
    if (!query) {
        require(report.failed(), "an image was refused without a message");
        return std::nullopt;
    }
    require(!report.failed(), "a loaded image was reported as a failure");
    const QueryImage& q = *query;
    require(q.srcL.type() == CV_8UC3, "the query is not 8-bit three-channel");
    require(q.Width == q.srcL.cols && q.Height == q.srcL.rows, "size differs from the image");
    require(q.Width > 0 && q.Height > 0, "an empty image was accepted");
    require(q.TabL_Y.width() == q.Width && q.TabL_Y.height() == q.Height, "plane size");
    for (int i = 0; i < q.Height; ++i)
        for (int j = 0; j < q.Width; ++j)
            require(q.TabL_Y[i][j] >= 0 && q.TabL_Y[i][j] <= 255, "grey value out of range");
    return query;
}

void requireSaved(const RunReport& report, const std::string& file, const std::string& marker,
                  const QueryImage& query) {
    require(!report.failed(), "a save or a marker failed in a writable directory");
    require(fs::file_size(file) == bmpFileSize(query.Width, query.Height), "result size");
    require(fs::is_regular_file(marker) && fs::file_size(marker) == 0, "marker");
}

void runLevels(const fs::path& image) {
    constexpr int size = 1;
    const std::string folder = "Result Contour detection 4 Levels Without Masque";
    RunReport report("contour_levels");
    auto query = startRun(report, folder, image);
    if (!query || static_cast<long>(query->Width) * query->Height > kMaxMatchedPixels) return;
    const int Width = query->Width;
    const int Height = query->Height;

    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(Height, Width);
    Plane<int> DiffGA(Height, Width);
    Plane<int> Marqued(Height, Width, 0);
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
        matchPattern(PatternNumber, query->TabL_Y, Height, Width, bank, size, DiffSA, DiffGA,
                     [&](int i, int j) {
                         require(i >= size && i < Height - size && j >= size && j < Width - size,
                                 "hit outside the scanned interior");
                         ++Marqued[i][j];
                     });
    for (int i = 0; i < Height; ++i)
        for (int j = 0; j < Width; ++j)
            require(Marqued[i][j] >= 0 && Marqued[i][j] <= NumberOfPatterns, "vote count");

    for (int level = levels::NumberOfLevels; level >= 1; --level) {
        levels::paintLevelMap(Marqued, level, query->srcL);
        const std::string file = resultPath(folder, "ContoursL" + std::to_string(level) + ".bmp");
        const std::string marker = "pass" + std::to_string(level);
        saveThenMark(report, file, query->srcL, marker);
        requireSaved(report, file, marker, *query);
    }
}

void runPatterns(const fs::path& image) {
    constexpr int size = 2;
    const std::string folder = "Result Contour detection ALL Levels Without Masque";
    RunReport report("contour_patterns");
    auto query = startRun(report, folder, image);
    if (!query || static_cast<long>(query->Width) * query->Height > kMaxMatchedPixels) return;
    const int Width = query->Width;
    const int Height = query->Height;

    const PatternBank bank = initPatternBank();
    Plane<int> DiffSA(Height, Width);
    Plane<int> DiffGA(Height, Width);
    const cv::Mat unpainted = query->srcL.clone();
    cv::Mat& srcL = query->srcL;
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber) {
        matchPattern(PatternNumber, query->TabL_Y, Height, Width, bank, size, DiffSA, DiffGA,
                     [&](int i, int j) {
                         require(i >= size && i < Height - size && j >= size && j < Width - size,
                                 "hit outside the scanned interior");
                         markContourPixel(srcL, i, j);
                     });
        const std::string file = resultPath(folder, "HRB" + std::to_string(PatternNumber + 1) + ".bmp");
        const std::string marker = "pass" + std::to_string(PatternNumber + 1);
        saveThenMark(report, file, srcL, marker);
        requireSaved(report, file, marker, *query);
        unpainted.copyTo(srcL);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quietOpenCV();
    scratch = fuzzing::enterScratchDirectory("fuzz-run");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::clearDirectory(scratch);
    const fs::path image = scratch / "query image";
    {
        std::ofstream file(image, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(file.good(), "cannot write the query image");
    }
    runLevels(image);
    runPatterns(image);
    return 0;
}
