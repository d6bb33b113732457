// A working directory in which a test plays the front end: it leaves an image
// and "src", runs one of the programs, and looks at what the run left.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "analogy_core.hpp"
#include "reference.hpp"
#include "test_support.hpp"

namespace programtest {

namespace fs = std::filesystem;
using namespace testsupport;

class ProgramFixture : public ::testing::Test {
protected:
    TempDir work;

    fs::path at(const std::string& name) const { return work.path() / name; }

    // Writes `image` as `name` in the working directory and hands it over.
    std::string handOffImage(const cv::Mat& image, const std::string& name = "query.png") {
        writeImage(at(name), image);
        writeFile(at("src"), at(name).string() + "\n");
        return at(name).string();
    }
};

// "24x31" for a run on an image of 24 rows and 31 columns.
inline std::string sizeName(const ::testing::TestParamInfo<std::tuple<int, int>>& size) {
    const auto [rows, cols] = size.param;
    return std::to_string(rows) + "x" + std::to_string(cols);
}

// For every pixel, how many patterns the core's matcher finds a contour at,
// with the given border.
inline analogy::Plane<int> referenceVotes(const cv::Mat& colour, int size) {
    const analogy::Plane<int> TabL_Y = analogy::luminancePlane(colour);
    const analogy::PatternBank bank = analogy::initPatternBank();
    analogy::Plane<int> DiffSA(colour.rows, colour.cols), DiffGA(colour.rows, colour.cols);
    analogy::Plane<int> votes(colour.rows, colour.cols, 0);
    for (int p = 0; p < analogy::NumberOfPatterns; ++p)
        analogy::matchPattern(p, TabL_Y, colour.rows, colour.cols, bank, size, DiffSA, DiffGA,
                              [&votes](int i, int j) { ++votes[i][j]; });
    return votes;
}

// The contour pixels of one pattern, as the core's matcher reports them.
inline std::vector<std::pair<int, int>> referenceHits(const cv::Mat& colour, int PatternNumber,
                                                      int size) {
    const analogy::Plane<int> TabL_Y = analogy::luminancePlane(colour);
    const analogy::PatternBank bank = analogy::initPatternBank();
    analogy::Plane<int> DiffSA(colour.rows, colour.cols), DiffGA(colour.rows, colour.cols);
    std::vector<std::pair<int, int>> hits;
    analogy::matchPattern(PatternNumber, TabL_Y, colour.rows, colour.cols, bank, size, DiffSA,
                          DiffGA, [&hits](int i, int j) { hits.emplace_back(i, j); });
    return hits;
}

// Bits per pixel recorded in a BMP file's header.
inline int bmpBitsPerPixel(const fs::path& file) {
    const std::string bytes = readFile(file);
    if (bytes.size() < 30 || bytes.compare(0, 2, "BM") != 0) return -1;
    return static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29]) << 8;
}

// An image with some structure (blocks of the bank's levels, a gradient and
// noise), so that every pattern finds contours somewhere.
inline cv::Mat structuredImage(int rows, int cols, unsigned seed) {
    cv::Mat image = randomImage(rows, cols, CV_8UC3, seed);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            auto& pixel = image.at<cv::Vec3b>(i, j);
            if ((i / 4 + j / 5) % 3 == 0) pixel = cv::Vec3b::all(static_cast<uchar>(32 * ((i + j) % 8)));
            else if ((i / 3) % 2 == 0) pixel = cv::Vec3b::all(static_cast<uchar>((j * 255) / std::max(1, cols - 1)));
        }
    return image;
}

}  // namespace programtest
