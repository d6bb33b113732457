// A batch of `contour levels` run by a stand-in contour_levels: a shell
// script that writes results as the program does, without reading the image.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace frontendtest {

namespace fs = std::filesystem;

inline const std::string kLevelsFolder = "Result Contour detection 4 Levels Without Masque";

// Writes all four results, as contour_levels does on success.
inline const std::string kAllResults = "for l in 4 3 2 1; do result ContoursL$l.bmp pass$l; done";

// A copy of `contour` beside a stand-in contour_levels. The stand-in reads
// the image's path from "src" into $image, removes "src", then runs `body`
// in the working directory.
class StandInBatch : public ::testing::Test {
protected:
    // The results it writes are copies of a random image of `rows` x `cols`.
    fs::path install(const std::string& body, int rows = 5, int cols = 7) {
        const fs::path bin = root.path() / "bin";
        fs::create_directories(bin);
        fs::copy_file(CONTOUR_BIN, bin / "contour", fs::copy_options::overwrite_existing);
        testsupport::writeImage(bin / "whole.bmp", testsupport::randomImage(rows, cols, CV_8UC3, 3));
        const fs::path script = bin / "contour_levels";
        testsupport::writeFile(script, testsupport::standInPrelude(kLevelsFolder, bin / "whole.bmp") +
                                           "image=$(cat src); rm -f src\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
        return bin / "contour";
    }

    // An image file the stand-ins never read, under `name` in photos/.
    std::string photo(const std::string& name) {
        const fs::path file = root.path() / "photos" / name;
        fs::create_directories(file.parent_path());
        testsupport::writeFile(file, "stand-ins do not read it");
        return file.string();
    }

    // A real PNG of `cols` x `rows` (all black) under `name` in photos/: its
    // header tells its size; the stand-ins still never read it.
    std::string photoOfSize(const std::string& name, int cols, int rows) {
        const fs::path file = root.path() / "photos" / name;
        fs::create_directories(file.parent_path());
        testsupport::writeImage(file, cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(0)));
        return file.string();
    }

    testsupport::TempDir root;
};

// The environment that lets a copy of `contour` find the build tree's codec
// module (needed by --format tiff, webp and jpg).
inline std::string codecModuleEnvironment() {
    const fs::path module = fs::path(CONTOUR_BIN).parent_path().parent_path() / "lib" / "contour" /
                            "libcontour_codecs.so";
    return "CONTOUR_CODECS_MODULE=" + module.string();
}

}  // namespace frontendtest
