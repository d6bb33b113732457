// Implementation of the fault-test helpers.
#include "fault_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

// Describes the two programs under test as lists of file names and runs a program as another user
// with its output captured in files. For such a run, a forked child gives up its privileges,
// redirects its streams and executes an already opened binary, while the parent waits and reads
// the captures back. The snapshot, size and line helpers supply values for the tests to compare,
// and a scoped tmpfs gives them a disk they can fill or make read-only.
extern char** environ;

namespace faults {

namespace {

// Exit statuses of the forked child before it becomes the program.
constexpr int kCannotSwitchUser = 125;
// Also covers a failed redirection or chdir; it reaches the caller as an ordinary exit status.
constexpr int kCannotExec = 127;

std::vector<std::string> numbered(const std::string& prefix, const std::string& suffix, int first,
                                  int last) {
    std::vector<std::string> names;
    const int step = first <= last ? 1 : -1;
    // The end test follows the push, so both ends are included: 4 to 1 gives pass4, pass3, pass2,
    // pass1, and equal ends give one name.
    for (int n = first;; n += step) {
        names.push_back(prefix + std::to_string(n) + suffix);
        if (n == last) break;
    }
    return names;
}

}  // namespace

const Program& contourLevels() {
    // Built on the first call, so it is ready even for test registration during static
    // initialisation, and its address stays valid for parameters that point to it.
    static const Program program{"contour_levels", CONTOUR_LEVELS_BIN,
                                 "Result Contour detection 4 Levels Without Masque",
                                 numbered("ContoursL", ".bmp", 4, 1), numbered("pass", "", 4, 1),
                                 ""};
    return program;
}

const Program& contourPatterns() {
    static const Program program{"contour_patterns", CONTOUR_PATTERNS_BIN,
                                 "Result Contour detection ALL Levels Without Masque",
                                 numbered("HRB", ".bmp", 1, 14), numbered("pass", "", 1, 14),
                                 " Contour detection using Image Analogy applied to the query image LRB \n"
                                 "14 patterns are used and 14 images (HRB1, HRB2, ..., HRB14) will be "
                                 "computed \n"
                                 "each one for the associated pattern \n"};
    return program;
}

void PrintTo(const Program* program, std::ostream* os) { *os << program->name; }

std::string programName(const testing::TestParamInfo<const Program*>& param) {
    return param.param->name;
}

FileSnapshot snapshotFiles(const fs::path& dir) {
    FileSnapshot files;
    // FIFOs and devices, also behind symlinks, are skipped: reading them could block or never end.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = testsupport::readFile(entry.path());
    return files;
}

std::size_t bmpFileSize(int width, int height) {
    // Width 23 needs 69 bytes, padded to 72; with 17 rows the file has 54 + 1224 = 1278 bytes.
    const auto stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    return 14 + 40 + stride * static_cast<std::size_t>(height);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::optional<testsupport::ProgramRun> runProgramAs(uid_t uid, gid_t gid,
                                                    const std::string& program,
                                                    const fs::path& workdir) {
    testsupport::TempDir captures;
    const fs::path outFile = captures.path() / "out";
    const fs::path errFile = captures.path() / "err";
    // Close-on-exec drops these descriptors at exec, but the dup2 copies on 0, 1 and 2 do not
    // inherit the flag and survive.
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Opened while still privileged and started from the descriptor, so that
    // the run does not depend on the unprivileged user reaching the build
    // tree (a checkout under a private folder would refuse it).
    const int binary = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0 || binary < 0) {
        ADD_FAILURE() << "cannot open the capture files or the program";
        return std::nullopt;
    }

    const pid_t pid = ::fork();
    // Groups go first and the user last, because after setuid the child may no longer change its
    // groups.
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(kCannotSwitchUser);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(workdir.c_str()) != 0)
            ::_exit(kCannotExec);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::fexecve(binary, argv, environ);
        ::_exit(kCannotExec);
    }
    ::close(out);
    ::close(err);
    ::close(in);
    ::close(binary);
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork";
        return std::nullopt;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    testsupport::ProgramRun run;
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = testsupport::readFile(outFile);
    run.err = testsupport::readFile(errFile);
    // The program could itself exit with 125, so the status counts as a failed switch only when
    // nothing was printed.
    if (run.exitStatus == kCannotSwitchUser && run.out.empty() && run.err.empty())
        return std::nullopt;
    return run;
}

ScopedTmpfs::ScopedTmpfs(const fs::path& at, const std::string& options) : at_(at) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        error_ = errno;
}

int ScopedTmpfs::remountReadOnly() {
    // A remount replaces the mount flags, so nosuid and nodev are repeated to keep them.
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                nullptr) != 0)
        return errno;
    return 0;
}

ScopedTmpfs::~ScopedTmpfs() {
    // Without a mount of its own, unmounting could detach something else at that path.
    if (!mounted()) return;
    // Detached, so that a file still open somewhere cannot keep the mount alive.
    ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace faults
