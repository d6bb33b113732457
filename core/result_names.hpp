// The names that the two programs give their results: the result folders,
// the image files and the marker files. The programs, the `contour` front end
// and the viewer all build their names from here, so a front end can never
// wait for a file that a program does not write.
#pragma once

#include <string>

namespace analogy {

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

}  // namespace analogy
