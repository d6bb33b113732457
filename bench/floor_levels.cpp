// floor_levels: what contour_levels costs without any matching. It takes the
// same hand-off, loads the query image and its luminance plane the same way
// and writes the same four files and markers with the same calls, but every
// map is plain white. The program benchmark measures contour_levels against
// it.
#include <algorithm>
#include <array>
#include <string>

#include "analogy_core.hpp"
#include "level_maps.hpp"

using namespace analogy;

int main() {
    constexpr int NumberOfLevels = levels::NumberOfLevels;
    const std::string ResultFolder = "Result Contour detection 4 Levels Without Masque";
    std::array<std::string, NumberOfLevels> IMAGE_RESULT;
    for (int level = 1; level <= NumberOfLevels; ++level)
        IMAGE_RESULT[level - 1] =
            resultPath(ResultFolder, "ContoursL" + std::to_string(level) + ".bmp");

    quietOpenCV();
    RunReport report("floor_levels");
    const auto QUERY_IMAGE = acceptRequest(report, ResultFolder);
    if (!QUERY_IMAGE) return report.exitStatus();
    auto query = loadCompactQuery(report, *QUERY_IMAGE);
    if (!query) return report.exitStatus();

    // No pixel has a vote: every map is white, made by the same row maker
    // from a plane of empty contour ranges in the luminance plane's memory.
    Plane<ContourRange> noVotes = std::move(query->luminance);
    std::fill_n(noVotes.data(), static_cast<std::size_t>(query->Width) * query->Height,
                ContourRange{0});
    query->srcL.release();
    for (int level = NumberOfLevels; level >= 1; --level)
        saveRowsThenMark(report, IMAGE_RESULT[level - 1], query->Width, query->Height,
                         levels::levelMapRows(noVotes, level), "pass" + std::to_string(level));
    return report.exitStatus();
}
