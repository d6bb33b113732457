// The fault table: each program is run in a working directory set up with one
// thing wrong (the hand-off file, the query image, or the file system), and
// must end with a clear message naming the file and the reason, the documented
// exit status, no signal, and every file of the user's exactly as it was.
// Images in the unusual formats that OpenCV can still decode (16-bit, alpha,
// palette, grey) must give a complete run.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_codecs.hpp"
#include "crafted_files.hpp"
#include "fault_support.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using faults::Program;
using testsupport::ProgramRun;
using testsupport::TempDir;

const std::string kUserNotes = "notes the user keeps next to the photographs\n";

// A working directory as a person leaves it: the front end's "src", the
// photograph, and files of the user's own that no run may touch.
struct Workdir {
    TempDir root;
    fs::path dir = root.path() / "work";
    fs::path image = dir / "holiday photo.png";

    Workdir() {
        fs::create_directory(dir);
        testsupport::writeFile(dir / "notes.txt", kUserNotes);
        fs::create_directory(dir / "album");
        testsupport::writeFile(dir / "album" / "older.jpg", "bytes of an older picture");
    }
    void handOff(const std::string& contents) const {
        testsupport::writeFile(dir / "src", contents);
    }
    void handOffImage() const { handOff(image.string() + "\n"); }
};

std::string reasonText(int error) { return std::strerror(error); }

std::string encoded(const std::string& extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(codecs::encodeImage(extension, image, bytes)) << "cannot encode " << extension;
    return {bytes.begin(), bytes.end()};
}

// A photograph-like test image: smooth shapes with edges, so that every
// pattern has contour pixels to find.
cv::Mat sceneImage(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::rectangle(image, {cols / 4, rows / 4}, {cols * 3 / 4, rows * 3 / 4},
                  cv::Scalar(220, 210, 200), cv::FILLED);
    cv::circle(image, {cols / 2, rows / 2}, std::min(rows, cols) / 5, cv::Scalar(10, 20, 30),
               cv::FILLED);
    return image;
}

// ---------------------------------------------------------------------------
// The checks that every row shares.

// Every line on standard error is the program's own, "<program>: ...".
void expectOnlyOwnMessages(const Program& program, const ProgramRun& run) {
    for (const auto& line : faults::linesOf(run.err))
        EXPECT_EQ(line.rfind(program.name + ": ", 0), 0u) << "foreign line: " << line;
}

bool hasLine(const ProgramRun& run, const std::string& line) {
    for (const auto& l : faults::linesOf(run.err))
        if (l == line) return true;
    return false;
}

bool hasLineStartingWith(const ProgramRun& run, const std::string& start) {
    for (const auto& l : faults::linesOf(run.err))
        if (l.rfind(start, 0) == 0) return true;
    return false;
}

// Every file that was there before the run is still there, byte for byte,
// unless it is one the program is meant to write (a result or a marker) or
// "src", whose fate each row states.
void expectNothingLost(const Program& program, const faults::FileSnapshot& before,
                       const fs::path& dir) {
    for (const auto& [name, bytes] : before) {
        if (name == "src") continue;
        bool output = false;
        for (const auto& marker : program.markers) output = output || name == marker;
        for (const auto& result : program.results)
            output = output || name == (fs::path(program.folder) / result).string();
        if (output) continue;
        ASSERT_TRUE(fs::exists(dir / name)) << name << " was lost";
        EXPECT_EQ(testsupport::readFile(dir / name), bytes) << name << " was changed";
    }
}

// A result image that is there is complete: the exact size of a 24-bit BMP of
// the query's size, and decodable to that size.
void expectCompleteResult(const fs::path& file, const cv::Size& size) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file << " is missing";
    EXPECT_EQ(fs::file_size(file), faults::bmpFileSize(size.width, size.height))
        << file << " is not a whole 24-bit BMP";
    const cv::Mat result = testsupport::readImage(file);
    ASSERT_FALSE(result.empty()) << file << " cannot be decoded";
    EXPECT_EQ(result.type(), CV_8UC3) << file;
    EXPECT_EQ(result.size(), size) << file;
}

// Every pixel of a per-pattern result is either the query's own colour as the
// decoder gives it or contour red; every pixel of a level map is one of the
// map colours. This shows that the program saw the file's real colours.
void expectResultColours(const Program& program, const fs::path& file, const cv::Mat& expectedBgr) {
    const cv::Mat result = testsupport::readImage(file);
    if (result.size() != expectedBgr.size() || result.type() != CV_8UC3) return;  // reported above
    const cv::Vec3b red(0, 0, 255), white(255, 255, 255), black(0, 0, 0), violet(200, 0, 100);
    int wrong = 0;
    for (int i = 0; i < result.rows; ++i)
        for (int j = 0; j < result.cols; ++j) {
            const cv::Vec3b pixel = result.at<cv::Vec3b>(i, j);
            const bool fits = program.name == "contour_patterns"
                                  ? pixel == expectedBgr.at<cv::Vec3b>(i, j) || pixel == red
                                  : pixel == white || pixel == black || pixel == violet;
            wrong += fits ? 0 : 1;
        }
    EXPECT_EQ(wrong, 0) << file << " has pixels of neither the query nor the result colours";
}

// ---------------------------------------------------------------------------
// The table of faults in the request and the query image.

enum class Outcome {
    NoRequest,  // status 0, silent, nothing created
    Refused,    // status 1, one message, no result image and no marker
    Complete,   // status 0, silent, every result image and marker
};

enum class HandOffAfter { Deleted, Kept };
enum class FolderAfter { Created, Absent };

struct Arranged {
    // The one line after "<program>: " for a refused run, or after
    // "<program>: warning: " for a complete run on a damaged image.
    std::string message;
    cv::Mat expectedBgr;  // the query as the decoder gives it, for a complete run
    bool needsUnprivilegedRun = false;
};

struct FaultRow {
    std::string name;
    Outcome outcome;
    HandOffAfter handOffAfter;
    FolderAfter folderAfter;
    std::function<Arranged(const Workdir&)> arrange;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

Arranged unloadable(const Workdir& work) {
    work.handOffImage();
    return {"cannot load query image '" + work.image.string() + "'", {}, false};
}

Arranged imageFile(const Workdir& work, const std::string& bytes) {
    testsupport::writeFile(work.image, bytes);
    return unloadable(work);
}

// An image cut after `keep` of its bytes.
std::string cut(const std::string& bytes, std::size_t keep) { return bytes.substr(0, keep); }

Arranged decodable(const Workdir& work, const std::string& bytes, const cv::Mat& expectedBgr) {
    testsupport::writeFile(work.image, bytes);
    work.handOffImage();
    return {"", expectedBgr, false};
}

const cv::Size kQuerySize(23, 17);  // odd and not square, with interior pixels for both borders

// Every row's run takes well under a second; a run that blocks on a FIFO or
// reads without end is stopped here and fails its row.
constexpr std::chrono::seconds kFaultRunLimit{20};

std::vector<FaultRow> faultRows() {
    using O = Outcome;
    using H = HandOffAfter;
    using F = FolderAfter;
    const cv::Mat scene = sceneImage(kQuerySize.height, kQuerySize.width);
    return {
        // No request at all: a front end may start a program just to see it run.
        {"NoHandOff", O::NoRequest, H::Deleted, F::Absent,
         [](const Workdir&) { return Arranged{"", {}, false}; }},
        {"HandOffIsADirectory", O::Refused, H::Kept, F::Absent,
         [](const Workdir& work) {
             fs::create_directory(work.dir / "src");
             testsupport::writeFile(work.dir / "src" / "inside", "kept");
             return Arranged{"cannot read hand-off file 'src': " + reasonText(EISDIR), {}, false};
         }},
        {"HandOffUnreadable", O::Refused, H::Kept, F::Absent,
         [](const Workdir& work) {
             work.handOffImage();
             fs::permissions(work.dir / "src", fs::perms::none);
             // The unprivileged run needs to enter and write the working directory.
             fs::permissions(work.root.path(), fs::perms::all);
             fs::permissions(work.dir, fs::perms::all);
             return Arranged{"cannot read hand-off file 'src': " + reasonText(EACCES), {}, true};
         }},
        // Neither a FIFO nor a device is ever read from: a FIFO would hold
        // the open for ever, /dev/zero would never end a line.
        {"HandOffIsAFifo", O::Refused, H::Kept, F::Absent,
         [](const Workdir& work) {
             EXPECT_EQ(::mkfifo((work.dir / "src").c_str(), 0644), 0) << reasonText(errno);
             return Arranged{"cannot read hand-off file 'src': not a regular file", {}, false};
         }},
        {"HandOffIsADevice", O::Refused, H::Kept, F::Absent,
         [](const Workdir& work) {
             fs::create_symlink("/dev/zero", work.dir / "src");
             return Arranged{"cannot read hand-off file 'src': not a regular file", {}, false};
         }},
        // A first line far longer than any path is not read to its end: it
        // is refused as the image it cannot name, shown cut to PATH_MAX bytes.
        {"HandOffOfFortyMegabytesWithoutLineFeed", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) {
             work.handOff(std::string(std::size_t{40} << 20, 'p'));
             return Arranged{"cannot load query image '" + std::string(PATH_MAX, 'p') + "'", {},
                             false};
         }},
        {"ImageIsAFifo", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) {
             EXPECT_EQ(::mkfifo(work.image.c_str(), 0644), 0) << reasonText(errno);
             return unloadable(work);
         }},
        {"ImageIsADevice", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) {
             work.handOff("/dev/zero\n");
             return Arranged{"cannot load query image '/dev/zero'", {}, false};
         }},
        {"HandOffEmpty", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) {
             work.handOff("");
             return Arranged{"cannot load query image ''", {}, false};
         }},
        {"ImageDeletedBeforeTheLoad", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) { return unloadable(work); }},
        {"ImageReplacedByGarbage", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) {
             const cv::Mat noise = testsupport::randomImage(1, 4096, CV_8UC1, 7);
             return imageFile(work, std::string(noise.ptr<char>(0), 4096));
         }},
        {"ImageIsADirectory", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) {
             fs::create_directory(work.image);
             return unloadable(work);
         }},
        {"ZeroByteImage", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) { return imageFile(work, ""); }},
        {"TruncatedPng", O::Refused, H::Deleted, F::Created,
         [scene](const Workdir& work) {
             const std::string png = encoded(".png", scene);
             return imageFile(work, cut(png, png.size() / 2));
         }},
        {"JpegCutInItsHeader", O::Refused, H::Deleted, F::Created,
         [scene](const Workdir& work) {
             return imageFile(work, cut(encoded(".jpg", scene), 100));
         }},
        // libjpeg completes a cut scan with grey and warns; OpenCV hands back a
        // whole image, and the run works on what the decoder gives, telling
        // what libjpeg said.
        {"JpegCutInItsScan", O::Complete, H::Deleted, F::Created,
         [scene](const Workdir& work) {
             const std::string jpeg = encoded(".jpg", scene);
             const std::string kept = cut(jpeg, jpeg.size() * 3 / 4);
             testsupport::writeFile(work.image, kept);
             Arranged arranged =
                 decodable(work, kept, codecs::readImage(work.image.string(), cv::IMREAD_COLOR));
             arranged.message = "'" + work.image.string() + "': Premature end of JPEG file";
             return arranged;
         }},
        // Refused from the header, before any pixel, with the size that is
        // beyond the limit.
        {"PngHeaderClaimingTenGigapixels", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) {
             Arranged arranged = imageFile(work, crafted::pngClaiming(100000, 100000));
             arranged.message += ": the image is 100000 x 100000 = 10000000000 pixels, more than "
                                 "the decoder's limit of 1073741824";
             return arranged;
         }},
        {"BmpHeaderClaimingTenGigapixels", O::Refused, H::Deleted, F::Created,
         [](const Workdir& work) { return imageFile(work, crafted::bmpClaiming(100000, 100000)); }},
        {"SixteenBitPng", O::Complete, H::Deleted, F::Created,
         [scene](const Workdir& work) {
             // v * 257 reduces to v whether the decoder drops the low byte or rounds.
             cv::Mat deep;
             scene.convertTo(deep, CV_16UC3, 257.0);
             return decodable(work, encoded(".png", deep), scene);
         }},
        {"PngWithAlpha", O::Complete, H::Deleted, F::Created,
         [scene](const Workdir& work) {
             cv::Mat withAlpha;
             cv::cvtColor(scene, withAlpha, cv::COLOR_BGR2BGRA);
             for (int i = 0; i < withAlpha.rows; ++i)  // varying transparency, ignored by the load
                 for (int j = 0; j < withAlpha.cols; ++j)
                     withAlpha.at<cv::Vec4b>(i, j)[3] = static_cast<unsigned char>(11 * (i + j));
             return decodable(work, encoded(".png", withAlpha), scene);
         }},
        {"PaletteBmp", O::Complete, H::Deleted, F::Created,
         [](const Workdir& work) {
             const std::vector<crafted::Bgr> palette = {
                 {30, 60, 200}, {250, 240, 230}, {5, 5, 5}, {0, 180, 90}};
             const int width = kQuerySize.width, height = kQuerySize.height;
             std::vector<std::uint8_t> indices;
             cv::Mat expected(height, width, CV_8UC3);
             for (int i = 0; i < height; ++i)
                 for (int j = 0; j < width; ++j) {
                     const auto index = static_cast<std::uint8_t>((i / 5 + j / 6) % 4);
                     indices.push_back(index);
                     const auto& c = palette[index];
                     expected.at<cv::Vec3b>(i, j) = cv::Vec3b(c.b, c.g, c.r);
                 }
             return decodable(work, crafted::paletteBmp(width, height, palette, indices), expected);
         }},
        {"GreyPng", O::Complete, H::Deleted, F::Created,
         [scene](const Workdir& work) {
             cv::Mat grey, expected;
             cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
             cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
             return decodable(work, encoded(".png", grey), expected);
         }},
        {"GreyPgm", O::Complete, H::Deleted, F::Created,
         [scene](const Workdir& work) {
             cv::Mat grey, expected;
             cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
             cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
             return decodable(work, encoded(".pgm", grey), expected);
         }},
    };
}

class FaultTable : public testing::TestWithParam<std::tuple<FaultRow, const Program*>> {};

TEST_P(FaultTable, EndsCleanlyWithTheDocumentedStatusAndLosesNothing) {
    const auto& [row, program] = GetParam();
    const Workdir work;
    const Arranged arranged = row.arrange(work);
    const faults::FileSnapshot before = faults::snapshotFiles(work.dir);
    const bool imageWasThere = fs::exists(work.image);
    const std::string imageBytes =
        fs::is_regular_file(work.image) ? testsupport::readFile(work.image) : std::string();

    std::optional<ProgramRun> maybeRun;
    if (arranged.needsUnprivilegedRun && ::geteuid() == 0) {
        maybeRun = faults::runProgramAs(65534, 65534, program->binary, work.dir);
        if (!maybeRun) {
            GTEST_SKIP() << "running as root, and cannot switch to an unprivileged user";
        }
    } else {
        maybeRun = testsupport::runProgram(program->binary, work.dir, kFaultRunLimit);
    }
    const ProgramRun& run = *maybeRun;

    ASSERT_FALSE(run.timedOut) << "the run hung";
    EXPECT_EQ(run.signal, 0) << run.err;
    // Whatever happens, standard output holds the banner of contour_patterns
    // and nothing else.
    EXPECT_EQ(run.out, program->banner);
    expectOnlyOwnMessages(*program, run);
    if (row.outcome == Outcome::Refused) {
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, program->name + ": " + arranged.message + "\n");
    } else {
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, arranged.message.empty()
                               ? ""
                               : program->name + ": warning: " + arranged.message + "\n");
    }

    if (row.handOffAfter == HandOffAfter::Kept) {
        ASSERT_TRUE(fs::exists(work.dir / "src")) << "the hand-off was lost";
        if (fs::is_regular_file(work.dir / "src")) {
            EXPECT_EQ(testsupport::readFile(work.dir / "src"), before.at("src"));
        }
    } else {
        EXPECT_FALSE(fs::exists(work.dir / "src"));
    }
    EXPECT_EQ(fs::is_directory(work.dir / program->folder),
              row.folderAfter == FolderAfter::Created);

    expectNothingLost(*program, before, work.dir);
    EXPECT_EQ(fs::exists(work.image), imageWasThere);
    if (fs::is_regular_file(work.image)) {
        EXPECT_EQ(testsupport::readFile(work.image), imageBytes);
    }

    for (std::size_t k = 0; k < program->results.size(); ++k) {
        const fs::path result = work.dir / program->folder / program->results[k];
        const fs::path marker = work.dir / program->markers[k];
        if (row.outcome != Outcome::Complete) {
            EXPECT_FALSE(fs::exists(result)) << result;
            EXPECT_FALSE(fs::exists(marker)) << marker;
            continue;
        }
        expectCompleteResult(result, arranged.expectedBgr.size());
        expectResultColours(*program, result, arranged.expectedBgr);
        ASSERT_TRUE(fs::is_regular_file(marker)) << marker;
        EXPECT_EQ(fs::file_size(marker), 0u) << marker;
    }
}

std::string rowName(const testing::TestParamInfo<FaultTable::ParamType>& info) {
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param)->name;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable,
                         testing::Combine(testing::ValuesIn(faultRows()),
                                          testing::Values(&faults::contourLevels(),
                                                          &faults::contourPatterns())),
                         rowName);

// The crafted headers must reach the decoder's pixel limit, not fail earlier on
// a malformed header: otherwise the rows above would not test the refusal.
TEST(CraftedHeaders, ReachTheDecodersPixelLimit) {
    const TempDir dir;
    for (const auto& [name, bytes] :
         {std::pair{"claim.png", crafted::pngClaiming(100000, 100000)},
          std::pair{"claim.bmp", crafted::bmpClaiming(100000, 100000)}}) {
        testsupport::writeFile(dir.path() / name, bytes);
        EXPECT_THROW(codecs::readImage((dir.path() / name).string(), cv::IMREAD_COLOR), cv::Exception)
            << name;
    }
}

// ---------------------------------------------------------------------------
// Faults of the file system around a run that has a good image.

class FileSystemFault : public testing::TestWithParam<const Program*> {
protected:
    Workdir work;
    faults::FileSnapshot before;

    // Puts a good photograph in place and hands it off.
    void handOffScene(const fs::path& image, cv::Size size) {
        testsupport::writeImage(image, sceneImage(size.height, size.width));
        testsupport::writeFile(work.dir / "src", image.string() + "\n");
    }

    ProgramRun runAndTakeSnapshotFirst() {
        before = faults::snapshotFiles(work.dir);
        return testsupport::runProgram(GetParam()->binary, work.dir);
    }

    fs::path resultFile(std::size_t k) const {
        return work.dir / GetParam()->folder / GetParam()->results[k];
    }
    std::string resultPathInMessages(std::size_t k) const {
        return GetParam()->folder + "/" + GetParam()->results[k];
    }
};

// A file the user keeps under the result folder's name: the run reports that
// it cannot create the folder and each image it cannot write, still creates
// every marker so that a waiting front end is released, and leaves the file.
TEST_P(FileSystemFault, ResultFolderNameTakenByAFile) {
    const Program& program = *GetParam();
    testsupport::writeFile(work.dir / program.folder, "a file of the user's, not a folder\n");
    handOffScene(work.image, kQuerySize);
    const ProgramRun run = runAndTakeSnapshotFirst();

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, program.banner);
    expectOnlyOwnMessages(program, run);
    EXPECT_TRUE(hasLine(run, program.name + ": cannot create result folder '" + program.folder +
                                 "': " + reasonText(EEXIST)))
        << run.err;
    for (std::size_t k = 0; k < program.results.size(); ++k) {
        EXPECT_TRUE(hasLineStartingWith(
            run, program.name + ": cannot write result image '" + resultPathInMessages(k) + "'"))
            << run.err;
        EXPECT_TRUE(fs::is_regular_file(work.dir / program.markers[k])) << program.markers[k];
    }
    EXPECT_EQ(faults::linesOf(run.err).size(), 1 + program.results.size()) << run.err;
    EXPECT_FALSE(fs::exists(work.dir / "src"));
    expectNothingLost(program, before, work.dir);
}

// A directory of the user's under the first marker's name: that marker is
// reported, the directory and what it holds stay, and the run finishes.
TEST_P(FileSystemFault, MarkerNameTakenByADirectory) {
    const Program& program = *GetParam();
    const std::string blocked = program.markers.front();
    fs::create_directory(work.dir / blocked);
    testsupport::writeFile(work.dir / blocked / "kept.txt", kUserNotes);
    handOffScene(work.image, kQuerySize);
    const ProgramRun run = runAndTakeSnapshotFirst();

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, program.name + ": cannot create marker '" + blocked +
                           "': " + reasonText(EISDIR) + "\n");
    for (std::size_t k = 0; k < program.results.size(); ++k) {
        expectCompleteResult(resultFile(k), kQuerySize);
        if (program.markers[k] != blocked) {
            EXPECT_TRUE(fs::is_regular_file(work.dir / program.markers[k])) << program.markers[k];
        }
    }
    EXPECT_TRUE(fs::is_directory(work.dir / blocked));
    expectNothingLost(program, before, work.dir);
}

// A working directory that cannot be written: "src" cannot be deleted and
// stays, and the folder, every image and every marker are reported.
TEST_P(FileSystemFault, WorkingDirectoryNotWritable) {
    const Program& program = *GetParam();
    std::optional<faults::ScopedTmpfs> mount;
    if (::geteuid() == 0) {
        // Permission bits do not stop root: a read-only mount does.
        mount.emplace(work.dir, "size=4m,mode=0755");
        if (!mount->mounted()) {
            GTEST_SKIP() << "running as root and cannot mount a tmpfs: "
                         << reasonText(mount->error());
        }
    }
    testsupport::writeFile(work.dir / "notes.txt", kUserNotes);
    handOffScene(work.image, kQuerySize);
    if (mount) {
        if (const int error = mount->remountReadOnly(); error != 0) {
            GTEST_SKIP() << "cannot remount the tmpfs read-only: " << reasonText(error);
        }
    } else {
        fs::permissions(work.dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    errno = 0;
    const bool probeCreated = std::ofstream(work.dir / "probe").is_open();
    const int reason = errno;
    ASSERT_FALSE(probeCreated) << "the working directory is still writable";

    const ProgramRun run = runAndTakeSnapshotFirst();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, program.banner);
    expectOnlyOwnMessages(program, run);
    EXPECT_TRUE(hasLine(run, program.name + ": cannot create result folder '" + program.folder +
                                 "': " + reasonText(reason)))
        << run.err;
    for (std::size_t k = 0; k < program.results.size(); ++k) {
        EXPECT_TRUE(hasLineStartingWith(
            run, program.name + ": cannot write result image '" + resultPathInMessages(k) + "'"))
            << run.err;
        EXPECT_TRUE(hasLine(run, program.name + ": cannot create marker '" + program.markers[k] +
                                     "': " + reasonText(reason)))
            << run.err;
    }
    ASSERT_TRUE(fs::exists(work.dir / "src")) << "the hand-off was lost";
    EXPECT_EQ(testsupport::readFile(work.dir / "src"), before.at("src"));
    expectNothingLost(program, before, work.dir);
}

// The disk fills up part way through the saves. Every image that the run does
// not report is whole; at least one is reported for lack of space; no image
// is left half written; markers are created or reported.
TEST_P(FileSystemFault, DiskFillsUpDuringTheSaves) {
    const Program& program = *GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    const cv::Size size(120, 100);
    const std::size_t page = 4096;
    const std::size_t pagesPerImage =
        (faults::bmpFileSize(size.width, size.height) + page - 1) / page;
    // Room for half the results and half of the next one.
    const std::size_t pages = pagesPerImage * (program.results.size() / 2) + pagesPerImage / 2;
    faults::ScopedTmpfs mount(work.dir,
                              "size=" + std::to_string(pages * page / 1024) + "k,mode=0755");
    if (!mount.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << reasonText(mount.error());
    }
    testsupport::writeFile(work.dir / "notes.txt", kUserNotes);
    // The photograph lives outside the small disk, as on a separate drive.
    const fs::path image = work.root.path() / "photo.png";
    handOffScene(image, size);
    const std::string imageBytes = testsupport::readFile(image);

    const ProgramRun run = runAndTakeSnapshotFirst();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 1) << "a full disk went unreported";
    expectOnlyOwnMessages(program, run);
    // Which image meets the full disk first depends on how the file system
    // counts its blocks; one of them must be reported for lack of space.
    bool spaceReported = false;
    for (std::size_t k = 0; k < program.results.size(); ++k)
        spaceReported =
            spaceReported || hasLine(run, program.name + ": cannot write result image '" +
                                              resultPathInMessages(k) + "': " + reasonText(ENOSPC));
    EXPECT_TRUE(spaceReported) << "no image was reported for lack of space\n" << run.err;
    for (std::size_t k = 0; k < program.results.size(); ++k) {
        const bool reported = hasLineStartingWith(
            run, program.name + ": cannot write result image '" + resultPathInMessages(k) + "'");
        if (!reported) {
            expectCompleteResult(resultFile(k), size);
        } else {
            EXPECT_FALSE(fs::exists(resultFile(k))) << "a half-written image was left behind";
        }
        const bool markerReported = hasLineStartingWith(
            run, program.name + ": cannot create marker '" + program.markers[k] + "'");
        EXPECT_TRUE(markerReported || fs::is_regular_file(work.dir / program.markers[k]))
            << program.markers[k];
    }
    EXPECT_EQ(testsupport::readFile(image), imageBytes);
    expectNothingLost(program, before, work.dir);
}

INSTANTIATE_TEST_SUITE_P(Programs, FileSystemFault,
                         testing::Values(&faults::contourLevels(), &faults::contourPatterns()),
                         faults::programName);

}  // namespace
