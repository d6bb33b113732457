// Both programs refuse, before writing anything, a query image that cannot
// end well: a header whose results no BMP can hold, and a progressive JPEG
// with more scans than the limit, on the row route and on cv::imread's route.
// The refusal is the unloadable image's line with the reason added; no
// result, no marker, no temporary file.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "decode_limits.hpp"
#include "encoded_files.hpp"
#include "test_support.hpp"

namespace {

using namespace decodetest;
namespace fs = std::filesystem;

struct RefusalCase {
    const char* name;
    Bytes (*make)();
    const char* reasonPart;  // a part of the reason the message must give
};

void PrintTo(const RefusalCase& refusal, std::ostream* os) { *os << refusal.name; }

Bytes progressiveWithTooManyScans(bool turned) {
    JpegSpec spec;
    spec.width = 16, spec.height = 16, spec.progressive = true;
    Bytes jpeg = encodeJpeg(spec);
    // EXIF orientation 6 sends the file to cv::imread.
    if (turned) jpeg = withExifOrientation(jpeg, 6, ByteOrder::Big);
    return withRepeatedLastScan(jpeg, analogy::kMaxJpegScans + 1);
}

std::vector<RefusalCase> refusalCases() {
    return {
        // 54 + 30000 * 3 * 30000 bytes, past 2^31 - 1.
        {"png_30000x30000", [] { return withPngSize(encodePng({}), 30000, 30000); },
         "30000 x 30000 pixels: its result would be a BMP file of 2700000054 bytes"},
        {"jpeg_too_many_scans_rows", [] { return progressiveWithTooManyScans(false); }, "scans"},
        {"jpeg_too_many_scans_imread", [] { return progressiveWithTooManyScans(true); }, "scans"},
    };
}

struct ProgramCase {
    const char* program;
    const char* binary;
};

void PrintTo(const ProgramCase& program, std::ostream* os) { *os << program.program; }

class ProgramRefusal
    : public ::testing::TestWithParam<std::tuple<RefusalCase, ProgramCase>> {};

TEST_P(ProgramRefusal, RefusedWithItsReasonAndNothingWritten) {
    const auto& [refusal, program] = GetParam();
    const testsupport::TempDir work;
    const fs::path image = work.path() / "query.jpg";
    writeBytes(image.string(), refusal.make());
    testsupport::writeFile(work.path() / "src", image.string() + "\n");

    const testsupport::ProgramRun run = testsupport::runProgram(program.binary, work.path());
    EXPECT_EQ(run.exitStatus, 1);
    const std::string start =
        std::string(program.program) + ": cannot load query image '" + image.string() + "': ";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(refusal.reasonPart), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Only the query image and the (empty) result folder are left.
    for (const std::string& name : testsupport::listDir(work.path()))
        EXPECT_TRUE(name == "query.jpg" || fs::is_directory(work.path() / name)) << name;
    for (const auto& entry : fs::recursive_directory_iterator(work.path()))
        EXPECT_FALSE(entry.is_regular_file() && entry.path() != image) << entry.path();
}

std::string refusalCaseName(
    const ::testing::TestParamInfo<std::tuple<RefusalCase, ProgramCase>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).program;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProgramRefusal,
    ::testing::Combine(::testing::ValuesIn(refusalCases()),
                       ::testing::Values(ProgramCase{"contour_levels", CONTOUR_LEVELS_BIN},
                                         ProgramCase{"contour_patterns", CONTOUR_PATTERNS_BIN})),
    refusalCaseName);

}  // namespace
