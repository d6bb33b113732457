// Spawning the programs. posix_spawn rather than fork: the front end may run
// several programs at once and must not duplicate its own state, and the
// working directory is set for the child alone.
#include "child_process.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace contour::launch {

namespace {

struct Pipe {
    posix::FileDescriptor read, write;
};

std::optional<Pipe> makeBlockingPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{posix::FileDescriptor(ends[0]), posix::FileDescriptor(ends[1])};
}

// An output channel: our end is polled, never waited on.
std::optional<Pipe> makePipe() {
    auto p = makeBlockingPipe();
    if (p) ::fcntl(p->read.get(), F_SETFL, ::fcntl(p->read.get(), F_GETFL) | O_NONBLOCK);
    return p;
}

// The program's standard output goes to a pseudo-terminal where one can be
// had: the C library then flushes it line by line, so that a banner printed
// at the start of a run arrives at the start and not when the program
// exits, as it would through a pipe. Raw mode keeps the bytes as written.
std::optional<Pipe> makeTerminalChannel() {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::nullopt;
    Pipe channel{posix::FileDescriptor(master), posix::FileDescriptor(slave)};
    termios settings{};
    if (::tcgetattr(slave, &settings) != 0) return std::nullopt;
    ::cfmakeraw(&settings);
    if (::tcsetattr(slave, TCSANOW, &settings) != 0) return std::nullopt;
    for (const int fd : {master, slave}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return channel;
}

posix::FileDescriptor openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return posix::FileDescriptor(static_cast<int>(fd));
#else
    (void)pid;
#endif
    return posix::FileDescriptor();
}

// RAII holders for the spawn attribute objects.
struct SpawnActions {
    posix_spawn_file_actions_t value;
    SpawnActions() { posix_spawn_file_actions_init(&value); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The child starts with default signal handling and an empty mask, whatever
// the front end has set up for itself.
void resetSignals(SpawnAttributes& attributes) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes.value, &all);
    posix_spawnattr_setsigmask(&attributes.value, &none);
    posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

bool hasLimits(const ChildOptions& options) {
    return options.addressSpaceBytes.has_value() || options.cpuSeconds.has_value();
}

bool applyLimit(pid_t pid, __rlimit_resource resource, const std::optional<rlim_t>& value) {
    if (!value) return true;
    const rlimit limit{*value, *value};
    return ::prlimit(pid, resource, &limit, nullptr) == 0;
}

bool applyLimits(pid_t pid, const ChildOptions& options) {
    return applyLimit(pid, RLIMIT_AS, options.addressSpaceBytes) &&
           applyLimit(pid, RLIMIT_CPU, options.cpuSeconds);
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                const std::filesystem::path& workdir,
                                                std::string& error, const ChildOptions& options) {
    auto out = makeTerminalChannel();
    if (!out) out = makePipe();
    auto err = makePipe();
    // The gate a limited child waits on: closed once its limits are set. Its
    // read end stays blocking, since it becomes the child's standard input: a
    // child that met an empty non-blocking pipe would take it for the end and
    // start its work before the limits are set.
    std::optional<Pipe> gate;
    if (hasLimits(options)) gate = makeBlockingPipe();
    if (!out || !err || (hasLimits(options) && !gate)) {
        error = std::string("cannot create pipes: ") + std::strerror(errno);
        return std::nullopt;
    }
    SpawnActions actions;
    if (gate)
        posix_spawn_file_actions_adddup2(&actions.value, gate->read.get(), 0);
    else
        posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.value, out->write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions.value, err->write.get(), 2);
    posix_spawn_file_actions_addchdir_np(&actions.value, workdir.c_str());
    SpawnAttributes attributes;
    resetSignals(attributes);

    std::vector<std::string> words{program.filename().string()};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, program.c_str(), &actions.value,
                                         &attributes.value, argv.data(), environ);
    if (spawnError != 0) {
        error = "cannot start '" + program.string() + "': " + std::strerror(spawnError);
        return std::nullopt;
    }
    ChildProcess child;
    child.pid_ = pid;
    child.reaped_ = false;
    child.out_ = std::move(out->read);
    child.err_ = std::move(err->read);
    child.pidfd_ = openPidFd(pid);
    if (gate && !applyLimits(pid, options)) {
        error = std::string("cannot limit '") + program.string() + "': " + std::strerror(errno);
        child.signal(SIGKILL);
        return std::nullopt;  // the destructor reaps it
    }
    return child;  // the gate closes here, and the limited child may start
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      exit_(other.exit_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      pidfd_(std::move(other.pidfd_)) {}

ChildProcess::~ChildProcess() {
    // A child still running when its owner goes (an exception on the way
    // out) is stopped and reaped rather than left behind.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<ExitStatus> ChildProcess::poll() {
    if (reaped_) return exit_;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    reaped_ = true;
    pidfd_.reset();
    if (got < 0)
        exit_ = ExitStatus{false, 127};
    else if (WIFSIGNALED(status))
        exit_ = ExitStatus{true, WTERMSIG(status)};
    else
        exit_ = ExitStatus{false, WEXITSTATUS(status)};
    return exit_;
}

void ChildProcess::signal(int signalNumber) const {
    if (!reaped_ && pid_ > 0) ::kill(pid_, signalNumber);
}

}  // namespace contour::launch
