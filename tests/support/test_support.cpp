// Implementation of the shared test helpers.
#include "test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "image_codecs.hpp"

// Gives tests scoped changes to process state, child programs with captured output, and small
// image files. The guard types make their change in the constructor and undo it in the destructor.
// A StartedProgram keeps its child's output in a TempDir of its own, and wait() reaps the child
// before it reads the two capture files back. Both run functions are built on it, one of them with
// inotify watches set before the start. The size limit, its signal handler and the current
// directory belong to the whole process, so they affect other threads too.
extern char** environ;

namespace testsupport {

// If the limit cannot be read or set, applied() stays false and the destructor restores nothing,
// so a test has to check it before counting on failed writes.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    // Ignored before the limit drops, since a write over the limit would otherwise end the process
    // by the signal's default action.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_;
    // Only the soft limit is lowered. With the hard limit untouched, an unprivileged process may
    // raise the soft one again in the destructor.
    small.rlim_cur = bytes;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    if (!applied_) ::signal(SIGXFSZ, previousHandler_);
}

FileSizeLimit::~FileSizeLimit() {
    if (!applied_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousHandler_);
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "contour-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; afterwards
    // `pattern` holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // A destructor must not throw, hence the error_code overloads throughout. Each entry gets its
    // rights before increment() descends into it, so a folder without read permission can still be
    // entered.
    std::error_code ignored;
    // Tests may leave read-only folders behind; give the owner rights back first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator yields only what lies below path_. The folder itself needs write permission
    // too, or its entries could not be unlinked.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

// The old directory is read before the body changes it. If the change throws, no destructor runs,
// and none is needed.
ScopedCwd::ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

StartedProgram::StartedProgram(const std::string& program, const fs::path& workdir) {
    const std::string outFile = (captures_.path() / "out").string();
    const std::string errFile = (captures_.path() / "err").string();

    // File actions run in the child in the order they are added: the capture files are opened
    // first, and only then does the directory change.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The exec comes after this change, so a relative `program` path is resolved against
    // `workdir`.
    posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());

    // The program starts as a front end would start it, with no signal
    // blocked or ignored, whatever the test runner does with its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, terminating;
    sigemptyset(&none);
    sigemptyset(&terminating);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&terminating, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Ignored signals stay ignored across exec, so clearing the mask alone would not be enough.
    posix_spawnattr_setsigdefault(&attributes, &terminating);
    // Without these flags posix_spawn disregards both signal sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string programCopy = program;
    char* argv[] = {programCopy.data(), nullptr};
    pid_t pid = 0;
    const int spawnError =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error instead of setting errno. On failure pid_ stays -1, which
    // turns sendSignal(), wait() and the destructor into no-ops.
    if (spawnError != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return;
    }
    pid_ = pid;
}

StartedProgram::~StartedProgram() {
    // Covers a child that never started and one already reaped by wait(). The test matters,
    // because kill() with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void StartedProgram::sendSignal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
}

// Polls instead of blocking, so that the deadline can be checked between looks at the child.
ProgramRun StartedProgram::wait(std::chrono::milliseconds limit) {
    ProgramRun run;
    if (pid_ <= 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) break;
        if (ended < 0 && errno != EINTR) {
            ADD_FAILURE() << "cannot wait for the program";
            return run;
        }
        // Kills once, then keeps looping until waitpid has reaped the child, so no zombie is left
        // and the output files are final when read.
        if (std::chrono::steady_clock::now() >= deadline && !run.timedOut) {
            run.timedOut = true;
            ::kill(pid_, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The kernel may reuse a reaped pid, so it must not be signalled again.
    pid_ = -1;
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    // The test's own SIGKILL is not reported as the program's signal: a run killed at the limit
    // has exitStatus -1, signal 0 and timedOut set.
    if (WIFSIGNALED(status) && !run.timedOut) run.signal = WTERMSIG(status);
    run.out = readFile(captures_.path() / "out");
    run.err = readFile(captures_.path() / "err");
    return run;
}

ProgramRun runProgram(const std::string& program, const fs::path& workdir,
                      std::chrono::milliseconds limit) {
    StartedProgram started(program, workdir);
    return started.wait(limit);
}

ProgramRun runProgramRecordingWrites(const std::string& program, const fs::path& workdir,
                                     const std::string& folder,
                                     std::vector<std::string>& writes) {
    // Non-blocking, so that the read loop below ends when the queue is empty instead of waiting
    // for more events.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watcher, 0);
    const int workdirWatch =
        ::inotify_add_watch(watcher, workdir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    const int folderWatch =
        ::inotify_add_watch(watcher, (workdir / folder).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    EXPECT_GE(workdirWatch, 0);
    EXPECT_GE(folderWatch, 0);

    // Events from both watches gather in one kernel queue during the run, which keeps their order
    // across the two directories.
    ProgramRun run = runProgram(program, workdir);

    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(watcher, buffer, sizeof buffer);
        if (got <= 0) break;
        // One read can return several events of different lengths. With a 16-byte header and a
        // name padded to 16 bytes, the next event starts 32 bytes further on.
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->len > 0 && event->name[0] != '.') {
                const std::string name = event->name;
                // With folder "results", a file a.bmp is recorded as "results/a.bmp" there and as
                // "a.bmp" in the working directory.
                writes.push_back(event->wd == folderWatch ? folder + "/" + name : name);
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watcher);
    return run;
}

// A failed ASSERT returns from this function only; the calling test runs on with the failure
// recorded.
void writeFile(const fs::path& file, const std::string& contents) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << contents;
    ASSERT_TRUE(stream.good()) << "cannot write " << file;
}

// A missing file and an empty one both give an empty string.
std::string readFile(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

bool saveImageFile(const fs::path& file, const cv::Mat& image) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    std::vector<unsigned char> bytes;
    // Encoding comes before the file is opened, so a failure here leaves an existing file
    // untouched. For "a.b.png" the extension passed on is ".png".
    if (dot == std::string::npos || !codecs::encodeImage(name.substr(dot), image, bytes)) return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Small writes may still sit in the stream's buffer; flushing brings a full disk or a size
    // limit to light here.
    return static_cast<bool>(out.flush());
}

void writeImage(const fs::path& file, const cv::Mat& image) {
    ASSERT_TRUE(testsupport::saveImageFile(file.string(), image)) << "cannot write " << file;
}

cv::Mat readImage(const fs::path& file) {
    return codecs::readImage(file.string(), cv::IMREAD_UNCHANGED);
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    if (a.empty()) return true;
    cv::Mat difference;
    // countNonZero takes one channel only, so channels are unfolded into columns: a 4 x 5 image of
    // three channels is compared as 4 x 15.
    cv::compare(a.reshape(1), b.reshape(1), difference, cv::CMP_NE);
    return cv::countNonZero(difference) == 0;
}

cv::Mat randomImage(int rows, int cols, int type, unsigned seed) {
    cv::Mat image(rows, cols, type);
    std::mt19937 generator(seed);
    // The standard fixes the generator's sequence but not the distribution's, so a seed repeats
    // its image only with the same standard library.
    std::uniform_int_distribution<int> byte(0, 255);
    // A newly allocated Mat is continuous, so one pointer reaches all rows: 2 x 3 pixels of
    // CV_8UC3 are 18 bytes.
    auto* bytes = image.ptr<unsigned char>(0);
    const std::size_t count = image.total() * image.elemSize();
    for (std::size_t k = 0; k < count; ++k) bytes[k] = static_cast<unsigned char>(byte(generator));
    return image;
}

namespace {

// Lowest byte first: 2835 (0x0B13) in four bytes becomes 13 0B 00 00.
void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

}  // namespace

void writePaletteBmp(const fs::path& file, const cv::Mat& indices,
                     const std::vector<cv::Vec3b>& palette) {
    ASSERT_EQ(indices.type(), CV_8UC1);
    const auto width = static_cast<std::uint32_t>(indices.cols);
    const auto height = static_cast<std::uint32_t>(indices.rows);
    // BMP rows are padded to a multiple of four bytes: width 5 gives 8, width 4 stays 4.
    const std::uint32_t stride = (width + 3) / 4 * 4;
    const auto colours = static_cast<std::uint32_t>(palette.size());
    // File header, info header, then four bytes per colour: two colours put the pixels at 62, and
    // a 5 x 3 image then makes a file of 62 + 24 = 86 bytes.
    const std::uint32_t pixelOffset = 14 + 40 + 4 * colours;
    const std::uint32_t fileSize = pixelOffset + stride * height;

    std::string bmp = "BM";
    appendLittleEndian(bmp, fileSize, 4);
    appendLittleEndian(bmp, 0, 4);
    appendLittleEndian(bmp, pixelOffset, 4);
    appendLittleEndian(bmp, 40, 4);  // header size
    appendLittleEndian(bmp, width, 4);
    appendLittleEndian(bmp, height, 4);  // positive: bottom row first
    appendLittleEndian(bmp, 1, 2);       // planes
    appendLittleEndian(bmp, 8, 2);       // bits per pixel
    appendLittleEndian(bmp, 0, 4);       // no compression
    appendLittleEndian(bmp, stride * height, 4);
    appendLittleEndian(bmp, 2835, 4);
    appendLittleEndian(bmp, 2835, 4);
    appendLittleEndian(bmp, colours, 4);
    appendLittleEndian(bmp, 0, 4);
    // Vec3b already has the blue, green, red order of a BMP palette entry, whose fourth byte is
    // reserved.
    for (const cv::Vec3b& colour : palette) {
        bmp.push_back(static_cast<char>(colour[0]));
        bmp.push_back(static_cast<char>(colour[1]));
        bmp.push_back(static_cast<char>(colour[2]));
        bmp.push_back('\0');
    }
    for (int row = indices.rows - 1; row >= 0; --row) {
        const auto* index = indices.ptr<unsigned char>(row);
        bmp.append(reinterpret_cast<const char*>(index), width);
        bmp.append(stride - width, '\0');
    }
    writeFile(file, bmp);
}

std::vector<std::string> listDir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory iteration has no specified order, so tests comparing lists depend on this sort.
    std::sort(names.begin(), names.end());
    return names;
}

// Single quotes keep the shell from expanding the two paths, so neither may contain a single quote
// itself. The && chain creates the marker only after the copy and the rename have succeeded. The
// image name is taken inside $folder, the marker path relative to the script's current directory.
std::string standInPrelude(const std::string& folder, const fs::path& resultBmp) {
    // Its own PATH: a test may run the front end with a PATH of its making.
    return "#!/bin/sh\n"
           "PATH=/usr/bin:/bin\n"
           "folder='" + folder + "'\n"
           "bmp='" + resultBmp.string() + "'\n"
           "mkdir -p \"$folder\"\n"
           "result() { cp \"$bmp\" \"$folder/.partial\" && "
           "mv \"$folder/.partial\" \"$folder/$1\" && : > \"$2\"; }\n";
}

// to_string prints the channels as numbers; streaming an unsigned char would print a character.
std::string bgrText(const cv::Vec3b& colour) {
    return "bgr(" + std::to_string(colour[0]) + ", " + std::to_string(colour[1]) + ", " +
           std::to_string(colour[2]) + ")";
}

}  // namespace testsupport
