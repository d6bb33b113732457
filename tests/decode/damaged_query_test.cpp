// A query image that is damaged but can still be decoded (a JPEG cut short
// inside its pixel data, which libjpeg fills in as cv::imread does): the
// row decoder keeps what libjpeg said, and each program tells it in one
// warning line naming the file, succeeds, and writes exactly the results of
// cv::imread's image.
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

class DamagedQuery : public ::testing::TestWithParam<const protocol::ProgramInfo*> {
protected:
    std::string binary() const {
        return GetParam() == &protocol::levelsProgram() ? CONTOUR_LEVELS_BIN : CONTOUR_PATTERNS_BIN;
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
    const protocol::ProgramInfo& program = *GetParam();
    const Bytes whole = wholeJpeg(false);
    const fs::path cutJpeg = root.path() / "cut.jpg";
    writeBytes(cutJpeg.string(), cut(whole, whole.size() / 3));
    // The same pixels as cv::imread gives them, losslessly.
    const fs::path decoded = root.path() / "decoded.png";
    testsupport::writeImage(decoded, codecs::readImage(cutJpeg.string(), cv::IMREAD_COLOR));

    const testsupport::ProgramRun damaged = run(root.path() / "damaged", cutJpeg);
    ASSERT_FALSE(damaged.timedOut);
    EXPECT_EQ(damaged.exitStatus, 0) << damaged.err;
    EXPECT_EQ(damaged.err, program.executable + ": warning: '" + cutJpeg.string() +
                               "': Premature end of JPEG file\n");

    const testsupport::ProgramRun sound = run(root.path() / "sound", decoded);
    ASSERT_EQ(sound.exitStatus, 0) << sound.err;
    EXPECT_EQ(sound.err, "");
    for (const auto& result : program.results) {
        const fs::path file = fs::path(program.resultFolder) / result.image;
        EXPECT_EQ(testsupport::readFile(root.path() / "damaged" / file),
                  testsupport::readFile(root.path() / "sound" / file))
            << file;
        EXPECT_TRUE(fs::exists(root.path() / "damaged" / result.marker)) << result.marker;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, DamagedQuery,
                         ::testing::Values(&protocol::levelsProgram(), &protocol::patternsProgram()),
                         [](const ::testing::TestParamInfo<const protocol::ProgramInfo*>& tested) {
                             return tested.param->command;
                         });

}  // namespace
