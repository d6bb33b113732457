// Which runs load OpenCV's image codecs. PNG and JPEG queries, BMP results,
// --help, --version and wrong command lines must start without them; a
// TIFF query or results kept as PNG must load them. What a process loaded is
// read from the dynamic loader's own trace (LD_DEBUG=files), which every
// process started by `contour` inherits, so the programs are covered too.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "command_runner.hpp"
#include "handoff_protocol.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kCodecsLibrary = "libopencv_imgcodecs";
const std::string kModuleVariable = "CONTOUR_CODECS_MODULE";

struct TracedRun {
    CommandResult result;
    std::size_t processes = 0;  // processes that left a trace
    bool loadedCodecs = false;
};

// Runs argv in `cwd` under the loader's trace of the files it loads.
TracedRun runTraced(const std::vector<std::string>& argv, const fs::path& cwd,
                    std::vector<std::string> environment = {}) {
    const TempDir traces;
    environment.push_back("LD_DEBUG=files");
    environment.push_back("LD_DEBUG_OUTPUT=" + (traces.path() / "trace").string());
    TracedRun traced;
    traced.result = frontendtest::runCommand(argv, cwd, environment);
    for (const auto& entry : fs::directory_iterator(traces.path())) {
        ++traced.processes;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        if (text.str().find(kCodecsLibrary) != std::string::npos) traced.loadedCodecs = true;
    }
    return traced;
}

// A small photograph-like scene saved in `name`'s format, the same pixels
// whatever the (lossless) format.
fs::path writeScene(const fs::path& dir, const std::string& name) {
    const fs::path file = dir / name;
    testsupport::writeImage(file, testsupport::randomImage(40, 56, CV_8UC3, 7));
    return file;
}

struct LoadingCase {
    std::string name;
    std::vector<std::string> arguments;  // after `contour`; IMAGE stands for the query
    std::string image;                   // file name of the query, if any
    int exitStatus;
    bool loadsCodecs;
    std::size_t processes;  // `contour` alone, or with its program
};

void PrintTo(const LoadingCase& c, std::ostream* os) { *os << c.name; }

class CodecLoading : public testing::TestWithParam<LoadingCase> {};

TEST_P(CodecLoading, HappensOnlyWhenAFileNeedsTheCodecs) {
    const LoadingCase& c = GetParam();
    const TempDir root;
    std::vector<std::string> argv{CONTOUR_BIN};
    for (const auto& argument : c.arguments)
        argv.push_back(argument == "IMAGE" ? writeScene(root.path(), c.image).string() : argument);

    const TracedRun run = runTraced(argv, root.path());
    EXPECT_EQ(run.result.exitStatus, c.exitStatus) << run.result.err;
    EXPECT_EQ(run.processes, c.processes) << "the trace must cover every process";
    EXPECT_EQ(run.loadedCodecs, c.loadsCodecs);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CodecLoading,
    testing::Values(
        LoadingCase{"Version", {"--version"}, "", 0, false, 1},
        LoadingCase{"Help", {"--help"}, "", 0, false, 1},
        LoadingCase{"WrongOption", {"levels", "--no-such-option"}, "", 2, false, 1},
        LoadingCase{"LevelsOnPng", {"levels", "IMAGE", "--workdir", "w"}, "scene.png", 0, false, 2},
        LoadingCase{"PatternsOnJpeg", {"patterns", "IMAGE", "--workdir", "w"}, "scene.jpg", 0, false, 2},
        LoadingCase{"BmpFormatAsked", {"levels", "IMAGE", "--workdir", "w", "--format", "bmp"},
                    "scene.jpg", 0, false, 2},
        LoadingCase{"LevelsOnTiff", {"levels", "IMAGE", "--workdir", "w"}, "scene.tiff", 0, true, 2},
        LoadingCase{"ResultsAsPng", {"levels", "IMAGE", "--workdir", "w", "--format", "png"},
                    "scene.png", 0, false, 2},
        LoadingCase{"ResultsAsTiff", {"levels", "IMAGE", "--workdir", "w", "--format", "tiff"},
                    "scene.png", 0, false, 2},
        LoadingCase{"ResultsAsWebp", {"levels", "IMAGE", "--workdir", "w", "--format", "webp"},
                    "scene.png", 0, false, 2},
        LoadingCase{"ResultsAsJpg", {"patterns", "IMAGE", "--workdir", "w", "--format", "jpg"},
                    "scene.png", 0, true, 2}),
    [](const testing::TestParamInfo<LoadingCase>& row) { return row.param.name; });

// A folder of PNG and JPEG files is sorted out without the codecs.
TEST(CodecLoadingInABatch, FolderOfPngAndJpegNeedsNoCodecs) {
    const TempDir root;
    fs::create_directory(root.path() / "photos");
    writeScene(root.path() / "photos", "a.png");
    writeScene(root.path() / "photos", "b.jpg");
    const TracedRun run = runTraced({CONTOUR_BIN, "levels", "photos", "--out", "out"}, root.path());
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_EQ(run.processes, 3u);
    EXPECT_FALSE(run.loadedCodecs);
}

// The same pixels give the same results whether they come through the row
// decoders (PNG) or through the codecs (TIFF).
TEST(CodecLoadingResults, TiffAndPngOfTheSamePixelsGiveTheSameBytes) {
    const TempDir root;
    for (const std::string format : {"png", "tiff"}) {
        const fs::path image = writeScene(root.path(), "scene." + format);
        const CommandResult run = frontendtest::runCommand(
            {CONTOUR_BIN, "levels", image.string(), "--workdir", format}, root.path());
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    for (int level = 1; level <= protocol::NumberOfLevels; ++level) {
        const fs::path result = fs::path(protocol::kLevelsResultFolder) / protocol::levelMapFile(level);
        EXPECT_EQ(testsupport::readFile(root.path() / "png" / result),
                  testsupport::readFile(root.path() / "tiff" / result))
            << result;
    }
}

// ---- A module that cannot be loaded or is refused -------------------------

struct BrokenModule {
    std::string name;
    std::string contents;  // written to the named file; empty: nothing written
    std::string variable;  // CONTOUR_CODECS_MODULE; empty: the file in the test's folder
    std::string named;     // what the message must name; empty: that file
    std::string searchPath;  // LD_LIBRARY_PATH, when the case needs one
};

void PrintTo(const BrokenModule& c, std::ostream* os) { *os << c.name; }

// The build's own module, which a search path could lead a bare name to.
const fs::path kBuildModuleFolder =
    fs::path(CONTOUR_BIN).parent_path().parent_path() / "lib" / "contour";

class MissingCodecs : public testing::TestWithParam<BrokenModule> {
protected:
    TempDir root;
    fs::path module() const { return root.path() / "libcontour_codecs.so"; }
    std::string named() const {
        return GetParam().named.empty() ? module().string() : GetParam().named;
    }
    std::vector<std::string> environment() const {
        if (!GetParam().contents.empty()) testsupport::writeFile(module(), GetParam().contents);
        std::vector<std::string> variables{
            kModuleVariable + "=" +
            (GetParam().variable.empty() ? module().string() : GetParam().variable)};
        if (!GetParam().searchPath.empty())
            variables.push_back("LD_LIBRARY_PATH=" + GetParam().searchPath);
        return variables;
    }
};

// The program fails as for an unreadable image, naming the module; no marker.
TEST_P(MissingCodecs, ProgramOnTiffFailsNamingTheModule) {
    const fs::path image = writeScene(root.path(), "scene.tiff");
    testsupport::writeFile(root.path() / "src", image.string() + "\n");
    const CommandResult run = frontendtest::runCommand({CONTOUR_LEVELS_BIN}, root.path(), environment());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(named()), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root.path() / protocol::passMarker(1)));
    EXPECT_FALSE(fs::exists(root.path() / "src")) << "the request is answered";
}

// A PNG never needs the codecs: the run is as without the variable.
TEST_P(MissingCodecs, ProgramOnPngDoesNotNeedThem) {
    const fs::path image = writeScene(root.path(), "scene.png");
    testsupport::writeFile(root.path() / "src", image.string() + "\n");
    const CommandResult run = frontendtest::runCommand({CONTOUR_LEVELS_BIN}, root.path(), environment());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(fs::exists(root.path() / protocol::passMarker(1)));
}

// `contour --format jpg` does not start at all; nothing is written.
TEST_P(MissingCodecs, ContourRefusesAFormatItCannotWrite) {
    const fs::path image = writeScene(root.path(), "scene.png");
    const CommandResult run = frontendtest::runCommand(
        {CONTOUR_BIN, "patterns", image.string(), "--workdir", "w", "--format", "jpg"}, root.path(),
        environment());
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_NE(run.err.find(named()), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root.path() / "w"));
}

// PNG, TIFF and WebP results are written by the front end's own encoders.
TEST_P(MissingCodecs, LosslessResultsNeedThemNot) {
    const fs::path image = writeScene(root.path(), "scene.png");
    for (const std::string format : {"png", "tiff", "webp"}) {
        const CommandResult run = frontendtest::runCommand(
            {CONTOUR_BIN, "levels", image.string(), "--workdir", format, "--format", format}, root.path(),
            environment());
        EXPECT_EQ(run.exitStatus, 0) << format << ": " << run.err;
        EXPECT_TRUE(fs::exists(root.path() / format / protocol::kLevelsResultFolder / ("ContoursL1." + format)));
    }
}

// A bare name is refused even where the loader's search path holds the
// build's own module; a module built elsewhere, even of this version, is
// refused for its identity.
INSTANTIATE_TEST_SUITE_P(
    Modules, MissingCodecs,
    testing::Values(
        BrokenModule{"Absent", "", "", "", ""},
        BrokenModule{"NotALibrary", "not a shared object\n", "", "", ""},
        BrokenModule{"BareNameOnTheSearchPath", "", "libcontour_codecs.so",
                     "must be the path of the image codec module (OpenCV's image codecs), not "
                     "the bare name 'libcontour_codecs.so'",
                     kBuildModuleFolder.string()},
        BrokenModule{"AnotherBuild", "", CONTOUR_FOREIGN_CODECS_MODULE,
                     "'" CONTOUR_FOREIGN_CODECS_MODULE
                     "' is not the image codec module (OpenCV's image codecs) of this build",
                     ""}),
    [](const testing::TestParamInfo<BrokenModule>& row) { return row.param.name; });

}  // namespace
