// The exchange between a front end and the two programs, as data: the name
// of the hand-off file, the result folders, the image files and the markers
// that announce them, in the order in which each program writes them. The
// programs, the launch layer, both front ends and the tests take every name
// from here, so a front end can never wait for a file that a program does not
// write.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace protocol {

// The one-line file that carries the query image's path to a program.
inline constexpr const char* kHandOffFile = "src";

// How many results each program writes: one image per grey-level pair, or one
// map per vote level.
inline constexpr int NumberOfPatterns = 14;
inline constexpr int NumberOfLevels = 4;

// How far from each image edge a pixel must lie for the matcher to judge it:
// contour_levels leaves a border of one pixel, contour_patterns of two.
inline constexpr int kLevelsBorder = 1;
inline constexpr int kPatternsBorder = 2;

// The grey-level pair of each pattern, in pattern order: its dark level GA
// and its light level SA. The programs build their pattern bank from it; the
// front ends name each pair image by it.
struct LevelPair {
    int GA;
    int SA;
};
inline constexpr std::array<LevelPair, NumberOfPatterns> kPairTable = {{
    {0, 32}, {0, 64}, {0, 96}, {0, 128}, {0, 160}, {0, 192}, {0, 224},
    {64, 192}, {64, 224}, {96, 224}, {128, 224}, {160, 224}, {192, 224}, {208, 240},
}};

// The colours of the level maps, blue, green, red as the BMP stores them: a
// pixel is white below the map's level and black from it on, except that the
// level-1 map paints a single vote violet. A level map holds these and no
// other colour, which the front ends' PNG conversion counts on.
struct BgrColour {
    unsigned char blue, green, red;
    bool operator==(const BgrColour&) const = default;
};
inline constexpr BgrColour kLevelWhite{255, 255, 255};
inline constexpr BgrColour kLevelBlack{0, 0, 0};
inline constexpr BgrColour kLevelViolet{200, 0, 100};

// The colours the map of `level` (1..4) may hold, white first.
inline std::vector<BgrColour> levelMapColours(int level) {
    if (level == 1) return {kLevelWhite, kLevelBlack, kLevelViolet};
    return {kLevelWhite, kLevelBlack};
}

inline const std::string kLevelsResultFolder = "Result Contour detection 4 Levels Without Masque";
inline const std::string kPatternsResultFolder =
    "Result Contour detection ALL Levels Without Masque";

// The map of vote level `level` (1..4): "ContoursL4.bmp" for level 4.
inline std::string levelMapFile(int level) { return "ContoursL" + std::to_string(level) + ".bmp"; }

// The image of pattern `PatternNumber` (0..13), numbered from 1: "HRB1.bmp".
inline std::string patternImageFile(int PatternNumber) {
    return "HRB" + std::to_string(PatternNumber + 1) + ".bmp";
}

// Marker `number` in the working directory: "pass1". contour_levels creates
// the marker of a map under the map's level, contour_patterns under the
// image's number.
inline std::string passMarker(int number) { return "pass" + std::to_string(number); }

struct ResultFile {
    std::string marker;  // empty file in the working directory, e.g. "pass4"
    std::string image;   // file name inside the result folder, e.g. "ContoursL4.bmp"
    int number = 0;      // the vote level (1..4) or the pair's number (1..14)
};

// What a front end knows of one program.
struct ProgramInfo {
    std::string command;              // subcommand of `contour`, e.g. "levels"
    std::string executable;           // e.g. "contour_levels"
    std::string resultFolder;         // folder inside the working directory
    std::vector<ResultFile> results;  // in the order in which they appear
    int border = 0;                   // pixels left unjudged at each edge
};

inline const ProgramInfo& levelsProgram() {
    static const ProgramInfo info = [] {
        ProgramInfo made{"levels", "contour_levels", kLevelsResultFolder, {}, kLevelsBorder};
        // The maps are written from the strictest level down.
        for (int level = NumberOfLevels; level >= 1; --level)
            made.results.push_back({passMarker(level), levelMapFile(level), level});
        return made;
    }();
    return info;
}

inline const ProgramInfo& patternsProgram() {
    static const ProgramInfo info = [] {
        ProgramInfo made{"patterns", "contour_patterns", kPatternsResultFolder, {}, kPatternsBorder};
        for (int PatternNumber = 0; PatternNumber < NumberOfPatterns; ++PatternNumber)
            made.results.push_back(
                {passMarker(PatternNumber + 1), patternImageFile(PatternNumber), PatternNumber + 1});
        return made;
    }();
    return info;
}

}  // namespace protocol
