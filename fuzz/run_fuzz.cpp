// Fuzz target: a whole run of each program with arbitrary bytes as the query
// image file. The decoder is OpenCV's; whatever it returns (nothing, an
// exception, an image of any size and depth), the programs' side must either
// refuse the image with a reported failure or finish every result and marker,
// and every result must be what the reference matcher gives. The run follows
// the same calls that the two programs' mains make, in the same order.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "analogy_core.hpp"
#include "fuzz_support.hpp"
#include "level_maps.hpp"
#include "painted_pixels.hpp"
#include "pattern_painter.hpp"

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
    return 54 +
           (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4 * static_cast<std::size_t>(height);
}

void handOff(const fs::path& image) {
    std::ofstream src(kHandOffFile, std::ios::binary | std::ios::trunc);
    src << image.string() << '\n';
    require(src.good(), "cannot write src");
}

// The start shared by both programs. Returns the query, or nothing when the
// image was refused, which must then have been reported.
std::optional<CompactQuery> startRun(RunReport& report, const std::string& folder,
                                     const fs::path& image) {
    handOff(image);
    const auto QUERY_IMAGE = acceptRequest(report, folder);
    require(QUERY_IMAGE.has_value() && *QUERY_IMAGE == image.string(), "hand-off lost the path");
    require(!report.failed(), "the scratch directory refused the result folder");
    auto query = loadCompactQuery(report, *QUERY_IMAGE);
    if (!query) {
        require(report.failed(), "an image was refused without a message");
        return std::nullopt;
    }
    require(!report.failed(), "a loaded image was reported as a failure");
    const CompactQuery& q = *query;
    require(q.srcL.type() == CV_8UC3, "the query is not 8-bit three-channel");
    require(q.Width == q.srcL.cols && q.Height == q.srcL.rows, "size differs from the image");
    require(q.Width > 0 && q.Height > 0, "an empty image was accepted");
    require(q.luminance.width() == q.Width && q.luminance.height() == q.Height, "plane size");
    return query;
}

bool tooLargeToMatch(const CompactQuery& query) {
    return static_cast<long>(query.Width) * query.Height > kMaxMatchedPixels;
}

// The reference hits of one pattern painted red on the unpainted image, as
// the result image of that pattern must show them.
cv::Mat referencePatternImage(const cv::Mat& unpainted, const Plane<int>& TabL_Y, int PatternNumber,
                              int size) {
    cv::Mat painted = unpainted.clone();
    Plane<int> DiffSA(TabL_Y.height(), TabL_Y.width());
    Plane<int> DiffGA(TabL_Y.height(), TabL_Y.width());
    matchPattern(PatternNumber, TabL_Y, TabL_Y.height(), TabL_Y.width(), initPatternBank(), size,
                 DiffSA, DiffGA, [&](int i, int j) {
                     require(i >= size && i < TabL_Y.height() - size && j >= size &&
                                 j < TabL_Y.width() - size,
                             "hit outside the scanned interior");
                     markContourPixel(painted, i, j);
                 });
    return painted;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

void requireSaved(const RunReport& report, const std::string& file, const std::string& marker,
                  const CompactQuery& query) {
    require(!report.failed(), "a save or a marker failed in a writable directory");
    require(fs::file_size(file) == bmpFileSize(query.Width, query.Height), "result size");
    require(fs::is_regular_file(marker) && fs::file_size(marker) == 0, "marker");
}

// contour_levels' calls; each map is also compared with the one painted
// from the reference matcher's votes.
void runLevels(const fs::path& image) {
    constexpr int size = 1;
    const std::string folder = "Result Contour detection 4 Levels Without Masque";
    RunReport report("contour_levels");
    auto query = startRun(report, folder, image);
    if (!query || tooLargeToMatch(*query)) return;
    const int Width = query->Width;
    const int Height = query->Height;
    const Plane<int> TabL_Y = luminancePlane(query->srcL);

    const PatternBank bank = initPatternBank();
    const Plane<ContourRange> ranges = toContourRanges(std::move(query->luminance), size, bank);

    Plane<int> DiffSA(Height, Width);
    Plane<int> DiffGA(Height, Width);
    Plane<int> Marqued(Height, Width, 0);
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
        matchPattern(PatternNumber, TabL_Y, Height, Width, bank, size, DiffSA, DiffGA,
                     [&](int i, int j) { ++Marqued[i][j]; });

    cv::Mat expected = query->srcL.clone();
    for (int level = levels::NumberOfLevels; level >= 1; --level) {
        levels::paintLevelMapFromRanges(ranges, level, query->srcL);
        levels::paintLevelMap(Marqued, level, expected);
        require(sameBytes(query->srcL, expected), "level map differs from the reference votes");
        const std::string file = resultPath(folder, "ContoursL" + std::to_string(level) + ".bmp");
        const std::string marker = "pass" + std::to_string(level);
        saveThenMark(report, file, query->srcL, marker);
        requireSaved(report, file, marker, *query);
    }
}

// contour_patterns' calls; each image is also compared with the reference
// matcher's hits painted on the unpainted image.
void runPatterns(const fs::path& image) {
    constexpr int size = 2;
    const std::string folder = "Result Contour detection ALL Levels Without Masque";
    RunReport report("contour_patterns");
    auto query = startRun(report, folder, image);
    if (!query || tooLargeToMatch(*query)) return;
    const Plane<int> TabL_Y = luminancePlane(query->srcL);
    const cv::Mat unpainted = query->srcL.clone();

    const PatternBank bank = initPatternBank();
    std::optional<patterns::PaintedPixels> painted;
    {
        const Plane<ContourRange> ranges = toContourRanges(std::move(query->luminance), size, bank);
        painted.emplace(query->srcL, ranges);
    }
    cv::Mat& srcL = query->srcL;
    patterns::PatternPainter painter(srcL, *painted);
    for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber) {
        painter.paint(PatternNumber);
        require(sameBytes(srcL, referencePatternImage(unpainted, TabL_Y, PatternNumber, size)),
                "pattern image differs from the reference hits");
        const std::string file =
            resultPath(folder, "HRB" + std::to_string(PatternNumber + 1) + ".bmp");
        const std::string marker = "pass" + std::to_string(PatternNumber + 1);
        saveThenMark(report, file, srcL, marker);
        requireSaved(report, file, marker, *query);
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
