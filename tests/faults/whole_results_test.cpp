// Results whole or absent. Both programs are interrupted by a signal at
// several moments of a run on a large image, killed outright and run again,
// and run with links and other runs' temporary files in the way of their
// outputs. Whatever happens, a file under a result name is a whole BMP (the
// earlier run's, or the new one), no temporary file stays, nothing is
// written through a link, and a run ended by a signal dies by that signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_codecs.hpp"
#include "fault_support.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using faults::Program;
using testsupport::ProgramRun;
using testsupport::StartedProgram;
using testsupport::TempDir;

const cv::Size kLargeSize(3000, 2000);
const cv::Size kEarlierSize(40, 30);
const cv::Size kSmallSize(64, 48);

// How long a test waits for a moment of a run to come: it only turns a run
// that never gets there into a failure.
constexpr std::chrono::seconds kMomentLimit{60};

// A photograph-like scene with edges everywhere, so that the matcher has
// work in every band and every pattern has contour pixels.
cv::Mat sceneImage(cv::Size size) {
    cv::Mat image(size, CV_8UC3);
    for (int i = 0; i < size.height; ++i)
        for (int j = 0; j < size.width; ++j)
            image.at<cv::Vec3b>(i, j) = cv::Vec3b(static_cast<unsigned char>((i / 7 * 13) % 256),
                                                  static_cast<unsigned char>((j / 5 * 29) % 256),
                                                  static_cast<unsigned char>(((i + j) / 3) % 256));
    cv::circle(image, {size.width / 2, size.height / 2}, std::min(size.width, size.height) / 3,
               cv::Scalar(240, 240, 240), cv::FILLED);
    return image;
}

// The large query, written once for all tests of this program.
const fs::path& largeQuery() {
    static const TempDir dir;
    static const fs::path file = [] {
        const fs::path path = dir.path() / "large query.png";
        testsupport::writeImage(path, sceneImage(kLargeSize));
        return path;
    }();
    return file;
}

std::string bmpBytes(const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(codecs::encodeImage(".bmp", image, bytes));
    return {bytes.begin(), bytes.end()};
}

std::uint32_t littleEndianAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(k)]);
    return value;
}

// A whole 24-bit BMP of `size`: the size in its header is the file's size,
// which is that of every row there.
void expectWholeBmp(const fs::path& file, cv::Size size) {
    const std::string bytes = testsupport::readFile(file);
    ASSERT_GE(bytes.size(), 54u) << file << " is cut inside its header";
    EXPECT_EQ(bytes.substr(0, 2), "BM") << file;
    EXPECT_EQ(littleEndianAt(bytes, 2), bytes.size()) << file << " is not as long as its header says";
    EXPECT_EQ(bytes.size(), faults::bmpFileSize(size.width, size.height)) << file;
}

bool isHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::vector<std::string> hiddenFilesIn(const fs::path& folder) {
    std::vector<std::string> hidden;
    for (const auto& name : testsupport::listDir(folder))
        if (isHidden(name)) hidden.push_back(name);
    return hidden;
}

// Reports files created in the working directory, and files created or
// opened in the result folder (where a save begins), as they happen.
class OutputWatch {
public:
    OutputWatch(const fs::path& workdir, const fs::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        workdirWatch_ = ::inotify_add_watch(fd_, workdir.c_str(), IN_CREATE);
        folderWatch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_OPEN);
        EXPECT_GE(workdirWatch_, 0);
        EXPECT_GE(folderWatch_, 0);
    }
    ~OutputWatch() { ::close(fd_); }
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

    using Wanted = std::function<bool(bool inFolder, const std::string& name)>;

    // Waits until a file that `wanted` picks is created (or opened, in the
    // result folder); false when none is within `limit`.
    bool waitFor(const Wanted& wanted, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            alignas(inotify_event) char buffer[16 * 1024];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0 && wanted(event->wd == folderWatch_, event->name)) return true;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
    }

private:
    int fd_;
    int workdirWatch_ = -1;
    int folderWatch_ = -1;
};

// A working directory holding an earlier run's results (small whole BMPs)
// and a request for a new run.
struct InterruptedWorkdir {
    TempDir root;
    fs::path dir = root.path();
    const Program& program;
    std::string earlierResult = bmpBytes(testsupport::randomImage(
        kEarlierSize.height, kEarlierSize.width, CV_8UC3, 17));

    explicit InterruptedWorkdir(const Program& which) : program(which) {
        fs::create_directory(folder());
        for (const auto& result : program.results)
            testsupport::writeFile(folder() / result, earlierResult);
    }
    fs::path folder() const { return dir / program.folder; }
    void handOff(const fs::path& image) const {
        testsupport::writeFile(dir / "src", image.string() + "\n");
    }

    // Every file under a result name is the earlier run's, untouched, or a
    // whole image of the new run; a marker's image is always the new one.
    void expectResultsWholeOrEarlier(cv::Size newSize) const {
        for (std::size_t k = 0; k < program.results.size(); ++k) {
            const fs::path result = folder() / program.results[k];
            ASSERT_TRUE(fs::is_regular_file(result)) << result << " is gone";
            const bool markerThere = fs::exists(dir / program.markers[k]);
            if (!markerThere && testsupport::readFile(result) == earlierResult) continue;
            expectWholeBmp(result, newSize);
        }
    }
};

// ---------------------------------------------------------------------------
// A signal at several moments of a run.

enum class Moment {
    FirstSave,           // the first save has begun, the matcher still at work
    FirstMarker,         // one result is done, the next about to be written
    HalfTheMarkers,      // half the results are done
};

struct Interruption {
    int signal;
    Moment moment;
};

std::string interruptionName(const Interruption& interruption) {
    const std::string signal = interruption.signal == SIGTERM  ? "Sigterm"
                               : interruption.signal == SIGINT ? "Sigint"
                                                               : "Sighup";
    switch (interruption.moment) {
        case Moment::FirstSave: return signal + "DuringTheFirstSave";
        case Moment::FirstMarker: return signal + "AfterTheFirstMarker";
        case Moment::HalfTheMarkers: return signal + "AfterHalfTheMarkers";
    }
    return signal;
}

OutputWatch::Wanted momentOf(Moment moment, const Program& program) {
    switch (moment) {
        case Moment::FirstSave:
            return [](bool inFolder, const std::string&) { return inFolder; };
        case Moment::FirstMarker:
            return [marker = program.markers.front()](bool inFolder, const std::string& name) {
                return !inFolder && name == marker;
            };
        case Moment::HalfTheMarkers:
            return [marker = program.markers[program.markers.size() / 2 - 1]](
                       bool inFolder, const std::string& name) {
                return !inFolder && name == marker;
            };
    }
    return {};
}

void PrintTo(const Interruption& interruption, std::ostream* os) {
    *os << interruptionName(interruption);
}

class SignalDuringARun
    : public testing::TestWithParam<std::tuple<Interruption, const Program*>> {};

TEST_P(SignalDuringARun, LeavesOnlyWholeResultsAndDiesByThatSignal) {
    const auto& [interruption, program] = GetParam();
    const InterruptedWorkdir work(*program);
    work.handOff(largeQuery());
    OutputWatch watch(work.dir, work.folder());

    StartedProgram started(program->binary, work.dir);
    ASSERT_TRUE(watch.waitFor(momentOf(interruption.moment, *program), kMomentLimit))
        << "the run never came to the moment of the signal";
    started.sendSignal(interruption.signal);
    const ProgramRun run = started.wait();

    ASSERT_FALSE(run.timedOut);
    // The markers of a run come together at its end, so a signal sent once
    // any of them exists may find the run already over: then it must be whole.
    const bool finishedFirst = interruption.moment != Moment::FirstSave && run.exitStatus == 0;
    if (finishedFirst) {
        for (const auto& marker : program->markers)
            EXPECT_TRUE(fs::exists(work.dir / marker)) << marker << " is missing from a finished run";
    } else {
        EXPECT_EQ(run.signal, interruption.signal)
            << "status " << run.exitStatus << ", standard error: " << run.err;
    }
    EXPECT_EQ(hiddenFilesIn(work.folder()), std::vector<std::string>{})
        << "a temporary file was left";
    work.expectResultsWholeOrEarlier(kLargeSize);
}

std::vector<Interruption> interruptions() {
    std::vector<Interruption> all;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        for (const Moment moment :
             {Moment::FirstSave, Moment::FirstMarker, Moment::HalfTheMarkers})
            all.push_back({signal, moment});
    return all;
}

std::string interruptionRowName(const testing::TestParamInfo<SignalDuringARun::ParamType>& info) {
    return interruptionName(std::get<0>(info.param)) + "_" + std::get<1>(info.param)->name;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringARun,
                         testing::Combine(testing::ValuesIn(interruptions()),
                                          testing::Values(&faults::contourLevels(),
                                                          &faults::contourPatterns())),
                         interruptionRowName);

// ---------------------------------------------------------------------------
// The cases that are the same for both programs.

class WholeResults : public testing::TestWithParam<const Program*> {};

// SIGKILL cannot be handled: the temporary file of the save under way stays,
// and the next run in that folder removes it.
TEST_P(WholeResults, TemporaryFileOfAKilledRunIsRemovedByTheNextRun) {
    const Program& program = *GetParam();
    const InterruptedWorkdir work(program);
    work.handOff(largeQuery());
    {
        OutputWatch watch(work.dir, work.folder());
        StartedProgram started(program.binary, work.dir);
        ASSERT_TRUE(watch.waitFor(momentOf(Moment::FirstSave, program), kMomentLimit));
        started.sendSignal(SIGKILL);
        EXPECT_EQ(started.wait().signal, SIGKILL);
    }
    work.expectResultsWholeOrEarlier(kLargeSize);
    // The first save waits for the matcher, so the kill nearly always finds
    // it under way; the rerun must clear whatever was left either way.
    const std::vector<std::string> left = hiddenFilesIn(work.folder());
    SCOPED_TRACE(std::to_string(left.size()) + " temporary file(s) left by the killed run");

    const fs::path small = work.dir / "small.png";
    testsupport::writeImage(small, sceneImage(kSmallSize));
    work.handOff(small);
    const ProgramRun rerun = testsupport::runProgram(program.binary, work.dir);
    EXPECT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_EQ(hiddenFilesIn(work.folder()), std::vector<std::string>{});
    for (const auto& result : program.results) expectWholeBmp(work.folder() / result, kSmallSize);
}

// A process id that no process has: a child's, once it has ended and been
// reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::string temporaryName(const std::string& result, pid_t writer, int serial) {
    return "." + result + "." + std::to_string(writer) + "-" + std::to_string(serial) + ".part";
}

// Only what a run that has ended left is removed: the file of a writer that
// still runs stays, whether it holds its lock or has not taken it yet, and
// so does every file that only looks like a temporary file.
TEST_P(WholeResults, NextRunRemovesOnlyTheTemporaryFilesOfEndedRuns) {
    const Program& program = *GetParam();
    const TempDir root;
    const fs::path folder = root.path() / program.folder;
    fs::create_directory(folder);
    const std::string& result = program.results.front();
    const pid_t ended = endedProcess();
    const std::string bytes = "a half-written image";

    const std::vector<std::string> abandoned = {temporaryName(result, ended, 0),
                                                temporaryName(program.results.back(), ended, 12)};
    const std::string lockedByALiveWriter = temporaryName(result, ended, 1);
    const std::string liveWriterNotYetLocked = temporaryName(result, ::getpid(), 2);
    const std::vector<std::string> lookAlikes = {
        "." + result + ".part",
        result + "." + std::to_string(ended) + "-3.part",
        temporaryName(result, ended, 4) + ".bak",
        "." + result + "." + std::to_string(ended) + "-04.part",
        temporaryName("someone else's.bmp", ended, 5),
        "notes.txt",
    };
    for (const auto& name : abandoned) testsupport::writeFile(folder / name, bytes);
    testsupport::writeFile(folder / lockedByALiveWriter, bytes);
    testsupport::writeFile(folder / liveWriterNotYetLocked, bytes);
    for (const auto& name : lookAlikes) testsupport::writeFile(folder / name, bytes);
    // A link under an abandoned name is not a file of a run: it stays, and
    // so does what it points to.
    testsupport::writeFile(root.path() / "outside.txt", bytes);
    const std::string linkName = temporaryName(result, ended, 6);
    fs::create_symlink(root.path() / "outside.txt", folder / linkName);

    const int lock = ::open((folder / lockedByALiveWriter).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    testsupport::writeImage(root.path() / "small.png", sceneImage(kSmallSize));
    testsupport::writeFile(root.path() / "src", (root.path() / "small.png").string() + "\n");
    const ProgramRun run = testsupport::runProgram(program.binary, root.path());
    ::close(lock);

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (const auto& name : abandoned) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto& name : lookAlikes) EXPECT_EQ(testsupport::readFile(folder / name), bytes) << name;
    EXPECT_EQ(testsupport::readFile(folder / lockedByALiveWriter), bytes);
    EXPECT_EQ(testsupport::readFile(folder / liveWriterNotYetLocked), bytes);
    EXPECT_TRUE(fs::is_symlink(folder / linkName));
    EXPECT_EQ(testsupport::readFile(root.path() / "outside.txt"), bytes);
    for (const auto& name : program.results) expectWholeBmp(folder / name, kSmallSize);
}

// Links in the way of results and markers are replaced, never written
// through: what they point to stays as it was, and the run completes.
TEST_P(WholeResults, LinksInTheWayAreReplacedAndTheirTargetsStay) {
    const Program& program = *GetParam();
    const TempDir root;
    const fs::path work = root.path() / "work", outside = root.path() / "outside";
    fs::create_directories(work / program.folder);
    fs::create_directory(outside);
    const std::string kept = "a file of the user's, outside the working directory\n";
    for (const char* name : {"result target", "hard-linked result", "marker target"})
        testsupport::writeFile(outside / name, kept);
    fs::create_directory(outside / "folder target");

    const fs::path folder = work / program.folder;
    fs::create_symlink(outside / "result target", folder / program.results[0]);
    fs::create_hard_link(outside / "hard-linked result", folder / program.results[1]);
    fs::create_symlink(outside / "nowhere", folder / program.results[2]);
    fs::create_symlink(outside / "marker target", work / program.markers[0]);
    fs::create_directory_symlink(outside / "folder target", work / program.markers[1]);
    fs::create_symlink(outside / "nowhere", work / program.markers[2]);

    testsupport::writeImage(root.path() / "query.png", sceneImage(kSmallSize));
    testsupport::writeFile(work / "src", (root.path() / "query.png").string() + "\n");
    const ProgramRun run = testsupport::runProgram(program.binary, work);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    for (const char* name : {"result target", "hard-linked result", "marker target"})
        EXPECT_EQ(testsupport::readFile(outside / name), kept) << name << " was written through";
    EXPECT_TRUE(fs::is_empty(outside / "folder target"));
    EXPECT_EQ(testsupport::listDir(outside),
              (std::vector<std::string>{"folder target", "hard-linked result", "marker target",
                                        "result target"}));
    for (std::size_t k = 0; k < program.results.size(); ++k) {
        const fs::path result = folder / program.results[k];
        EXPECT_FALSE(fs::is_symlink(result)) << result;
        expectWholeBmp(result, kSmallSize);
        const fs::path marker = work / program.markers[k];
        EXPECT_FALSE(fs::is_symlink(marker)) << marker;
        ASSERT_TRUE(fs::is_regular_file(marker)) << marker;
        EXPECT_EQ(fs::file_size(marker), 0u) << marker;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, WholeResults,
                         testing::Values(&faults::contourLevels(), &faults::contourPatterns()),
                         faults::programName);

}  // namespace
