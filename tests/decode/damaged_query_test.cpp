// A query image that is damaged but can still be decoded (a JPEG cut short
// inside its pixel data, which libjpeg fills in as cv::imread does): the
// row decoder keeps what libjpeg said, and each program, on either route
// (row decoder or cv::imread), tells it in one warning line naming the
// file, succeeds, and writes exactly the results of cv::imread's image.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "encoded_files.hpp"
#include "handoff_protocol.hpp"
#include "image_codecs.hpp"
#include "image_loading.hpp"
#include "test_support.hpp"

namespace {

using namespace decodetest;
namespace fs = std::filesystem;

Bytes wholeJpeg(bool progressive) {
    JpegSpec spec;
    spec.width = 160, spec.height = 120, spec.progressive = progressive;
    return encodeJpeg(spec);
}

// ---- the row decoder ------------------------------------------------------

struct WarningCase {
    std::string name;
    Bytes (*make)();
    std::string warning;  // what the decoder must say; empty: nothing
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class JpegRowWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(JpegRowWarning, IsLibjpegsFirstWarningOnceTheRowsAreRead) {
    const testsupport::TempDir dir;
    const std::string path = (dir.path() / "query").string();
    writeBytes(path, GetParam().make());
    analogy::DecoderChoice choice = analogy::chooseDecoder(path);
    ASSERT_EQ(choice.route, analogy::DecodeRoute::Rows) << choice.reason;
    const analogy::LoadedImage rows = analogy::readAllRows(*choice.rows);
    ASSERT_FALSE(rows.bgr.empty()) << rows.error;
    EXPECT_EQ(choice.rows->warning(), GetParam().warning);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegRowWarning,
    ::testing::Values(
        WarningCase{"Whole", [] { return wholeJpeg(false); }, ""},
        WarningCase{"CutToAThird",
                    [] {
                        const Bytes whole = wholeJpeg(false);
                        return cut(whole, whole.size() / 3);
                    },
                    "Premature end of JPEG file"},
        WarningCase{"ProgressiveCutToAThird",
                    [] {
                        const Bytes whole = wholeJpeg(true);
                        return cut(whole, whole.size() / 3);
                    },
                    "Premature end of JPEG file"},
        WarningCase{"WithoutEndMarker",
                    [] {
                        const Bytes whole = wholeJpeg(false);
                        return cut(whole, whole.size() - 2);
                    },
                    "Premature end of JPEG file"}),
    [](const ::testing::TestParamInfo<WarningCase>& tested) { return tested.param.name; });

// ---- the programs -----------------------------------------------------------

// A JPEG cut to a third, as the row decoder reads it, or with an EXIF
// orientation that turns it, which sends it to cv::imread; libjpeg says the
// same under OpenCV.
struct CutFile {
    const char* name;
    bool turned;
};

void PrintTo(const CutFile& file, std::ostream* os) { *os << file.name; }

class DamagedQuery
    : public ::testing::TestWithParam<std::tuple<const protocol::ProgramInfo*, CutFile>> {
protected:
    const protocol::ProgramInfo& program() const { return *std::get<0>(GetParam()); }

    std::string binary() const {
        return &program() == &protocol::levelsProgram() ? CONTOUR_LEVELS_BIN : CONTOUR_PATTERNS_BIN;
    }

    Bytes cutJpeg() const {
        Bytes whole = wholeJpeg(false);
        if (std::get<1>(GetParam()).turned) whole = withExifOrientation(whole, 6, ByteOrder::Big);
        return cut(whole, whole.size() / 3);
    }

    // Runs the program on `image` in `workdir`.
    testsupport::ProgramRun run(const fs::path& workdir, const fs::path& image) const {
        fs::create_directories(workdir);
        testsupport::writeFile(workdir / "src", image.string() + "\n");
        return testsupport::runProgram(binary(), workdir);
    }

    testsupport::TempDir root;
};

TEST_P(DamagedQuery, WarnsNamingTheFileAndWritesImreadsResults) {
    const fs::path damagedFile = root.path() / "cut.jpg";
    writeBytes(damagedFile.string(), cutJpeg());
    // The same pixels as cv::imread gives them, losslessly.
    const fs::path decoded = root.path() / "decoded.png";
    testsupport::writeImage(decoded, codecs::readImage(damagedFile.string(), cv::IMREAD_COLOR));

    const testsupport::ProgramRun damaged = run(root.path() / "damaged", damagedFile);
    ASSERT_FALSE(damaged.timedOut);
    EXPECT_EQ(damaged.exitStatus, 0) << damaged.err;
    EXPECT_EQ(damaged.err, program().executable + ": warning: '" + damagedFile.string() +
                               "': Premature end of JPEG file\n");

    const testsupport::ProgramRun sound = run(root.path() / "sound", decoded);
    ASSERT_EQ(sound.exitStatus, 0) << sound.err;
    EXPECT_EQ(sound.err, "");
    for (const auto& result : program().results) {
        const fs::path file = fs::path(program().resultFolder) / result.image;
        EXPECT_EQ(testsupport::readFile(root.path() / "damaged" / file),
                  testsupport::readFile(root.path() / "sound" / file))
            << file;
        EXPECT_TRUE(fs::exists(root.path() / "damaged" / result.marker)) << result.marker;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DamagedQuery,
    ::testing::Combine(::testing::Values(&protocol::levelsProgram(), &protocol::patternsProgram()),
                       ::testing::Values(CutFile{"rows", false}, CutFile{"imread", true})),
    [](const ::testing::TestParamInfo<std::tuple<const protocol::ProgramInfo*, CutFile>>& tested) {
        return std::get<0>(tested.param)->command + "_" + std::get<1>(tested.param).name;
    });

}  // namespace
