// The limits a child process can be started under: in place before the child
// reads its standard input to the end, as the limited child promises to, and
// absent from children started without them.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "test_support.hpp"

namespace {

using namespace testsupport;

// Everything the child writes to standard output until it closes it (a
// pseudo-terminal then reads as an error, a pipe as its end).
std::string outputOf(contour::launch::ChildProcess& child) {
    const posix::FileDescriptor out = child.takeStdout();
    std::string text;
    for (;;) {
        pollfd ready{out.get(), POLLIN, 0};
        if (::poll(&ready, 1, 60'000) <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (!(n < 0 && (errno == EAGAIN || errno == EINTR)))
            break;
    }
    while (!child.poll()) ::usleep(1000);
    return text;
}

// The shell prints its limits once its standard input has ended: in KiB of
// address space and seconds of processor time.
constexpr const char* kPrintLimits = "cat > /dev/null; ulimit -v; ulimit -t";

TEST(ChildProcess, LimitsAreInPlaceBeforeTheChildsInputEnds) {
    TempDir dir;
    contour::launch::ChildOptions options;
    options.arguments = {"-c", kPrintLimits};
    options.addressSpaceBytes = 512ULL << 20;
    options.cpuSeconds = 7;
    std::string error;
    auto child = contour::launch::ChildProcess::start("/bin/sh", dir.path(), error, options);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(outputOf(*child), "524288\n7\n");
}

// A limited child's input must block until the gate closes: on an empty
// non-blocking pipe a read fails at once, and a child that takes that for the
// end starts its work before its limits are set (whenever the machine is busy
// enough for the child to read before the front end closes the gate).
TEST(ChildProcess, ALimitedChildsInputBlocksUntilTheGateCloses) {
    TempDir dir;
    contour::launch::ChildOptions options;
    options.arguments = {"-c", "sed -n 's/^flags:[[:space:]]*//p' /proc/self/fdinfo/0"};
    options.cpuSeconds = 7;
    std::string error;
    auto child = contour::launch::ChildProcess::start("/bin/sh", dir.path(), error, options);
    ASSERT_TRUE(child) << error;
    const std::string flags = outputOf(*child);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(std::stoul(flags, nullptr, 8) & O_NONBLOCK, 0u) << "flags " << flags;
}

TEST(ChildProcess, AChildWithoutLimitsHasNone) {
    TempDir dir;
    contour::launch::ChildOptions options;
    options.arguments = {"-c", kPrintLimits};
    std::string error;
    auto child = contour::launch::ChildProcess::start("/bin/sh", dir.path(), error, options);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(outputOf(*child), "unlimited\nunlimited\n");
}

}  // namespace
